-- The MD5 of each course's description-file path, kept by the database
-- itself, with an index: the watcher asks which of the files it found the
-- catalogue holds by this key (then compares the paths themselves, byte for
-- byte) instead of reading every path or scanning the text column.
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD COLUMN `json_path_md5` CHAR(32) CHARACTER SET ascii COLLATE ascii_bin AS (MD5(`json_path`)) STORED', 'DO 0')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'courses' AND column_name = 'json_path_md5');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_json_path_md5` (`json_path_md5`)', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_json_path_md5');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
