-- Text columns that are in no key or index hold any length, as on
-- PostgreSQL: under strict mode a VARCHAR(191) refused longer values.
-- Nullable like the other LONGTEXT columns (MySQL allows no literal default
-- on a TEXT column); existing values are kept.

ALTER TABLE `devices` MODIFY `central_control_id` LONGTEXT;
ALTER TABLE `records` MODIFY `teacher_sn` LONGTEXT;
ALTER TABLE `courses` MODIFY `device_id` LONGTEXT, MODIFY `record_sn` LONGTEXT;
ALTER TABLE `uploads` MODIFY `fsid` LONGTEXT;
ALTER TABLE `audit_logs` MODIFY `username` LONGTEXT, MODIFY `ip` LONGTEXT, MODIFY `action` LONGTEXT;
