DROP TRIGGER IF EXISTS `audit_logs_count_delete`;
DROP TRIGGER IF EXISTS `audit_logs_count_update`;
DROP TRIGGER IF EXISTS `audit_logs_count_insert`;
DROP TRIGGER IF EXISTS `courses_count_delete`;
DROP TRIGGER IF EXISTS `courses_count_update`;
DROP TRIGGER IF EXISTS `courses_count_insert`;
DROP TABLE IF EXISTS `audit_log_counts`;
DROP TABLE IF EXISTS `course_counts`;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `audit_logs` DROP KEY `idx_audit_logs_live_created`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'audit_logs' AND index_name = 'idx_audit_logs_live_created');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_state` (`state`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_state');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_teacher_sn` (`teacher_sn`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_teacher_sn');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_deleted_at` (`deleted_at`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_deleted_at');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_teacher_started`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_teacher_started');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_teacher_live`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_teacher_live');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_state_started`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_state_started');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_state_live`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_state_live');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
