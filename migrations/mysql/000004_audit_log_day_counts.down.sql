DROP TRIGGER IF EXISTS `audit_logs_day_delete`;
DROP TRIGGER IF EXISTS `audit_logs_day_update`;
DROP TRIGGER IF EXISTS `audit_logs_day_insert`;
DROP TABLE IF EXISTS `audit_log_day_counts`;
