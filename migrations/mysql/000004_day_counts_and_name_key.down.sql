SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_teacher_name`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_teacher_name');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP COLUMN `name_key`', 'DO 0')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'courses' AND column_name = 'name_key');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
DROP TRIGGER IF EXISTS `audit_logs_day_delete`;
DROP TRIGGER IF EXISTS `audit_logs_day_update`;
DROP TRIGGER IF EXISTS `audit_logs_day_insert`;
DROP TABLE IF EXISTS `audit_log_day_counts`;
