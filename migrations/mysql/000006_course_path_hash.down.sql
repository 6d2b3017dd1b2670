SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_json_path_md5`', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_json_path_md5');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP COLUMN `json_path_md5`', 'DO 0')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'courses' AND column_name = 'json_path_md5');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
