-- Back to VARCHAR(191); fails on a value longer than that.

UPDATE `devices` SET `central_control_id` = '' WHERE `central_control_id` IS NULL;
ALTER TABLE `devices` MODIFY `central_control_id` VARCHAR(191) NOT NULL DEFAULT '';
UPDATE `records` SET `teacher_sn` = '' WHERE `teacher_sn` IS NULL;
ALTER TABLE `records` MODIFY `teacher_sn` VARCHAR(191) NOT NULL DEFAULT '';
UPDATE `courses` SET `device_id` = COALESCE(`device_id`, ''), `record_sn` = COALESCE(`record_sn`, '');
ALTER TABLE `courses` MODIFY `device_id` VARCHAR(191) NOT NULL DEFAULT '',
  MODIFY `record_sn` VARCHAR(191) NOT NULL DEFAULT '';
UPDATE `uploads` SET `fsid` = '' WHERE `fsid` IS NULL;
ALTER TABLE `uploads` MODIFY `fsid` VARCHAR(191) NOT NULL DEFAULT '';
UPDATE `audit_logs` SET `username` = COALESCE(`username`, ''), `ip` = COALESCE(`ip`, ''),
  `action` = COALESCE(`action`, '');
ALTER TABLE `audit_logs` MODIFY `username` VARCHAR(191) NOT NULL DEFAULT '',
  MODIFY `ip` VARCHAR(191) NOT NULL DEFAULT '', MODIFY `action` VARCHAR(191) NOT NULL DEFAULT '';
