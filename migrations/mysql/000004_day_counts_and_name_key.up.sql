-- Live audit entries per day of their creation time, kept in step by
-- triggers, so that a range of dates is counted from its whole days here
-- and only its two partial edge days over the index. The day is the date
-- of the stored DATETIME, the wall-clock time the program wrote (MariaDB
-- keeps no zone); entries without a creation time are in no range and not
-- counted here.
CREATE TABLE IF NOT EXISTS `audit_log_day_counts` (
  `day` DATE NOT NULL,
  `n` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`day`)
) ENGINE=InnoDB;

DROP TRIGGER IF EXISTS `audit_logs_day_insert`;
CREATE TRIGGER `audit_logs_day_insert` AFTER INSERT ON `audit_logs` FOR EACH ROW
BEGIN
  IF NEW.deleted_at IS NULL AND NEW.created_at IS NOT NULL THEN
    INSERT INTO audit_log_day_counts (day, n) VALUES (DATE(NEW.created_at), 1) ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_day_update`;
CREATE TRIGGER `audit_logs_day_update` AFTER UPDATE ON `audit_logs` FOR EACH ROW
BEGIN
  IF NOT ((OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) AND DATE(OLD.created_at) <=> DATE(NEW.created_at)) THEN
    IF OLD.deleted_at IS NULL AND OLD.created_at IS NOT NULL THEN
      UPDATE audit_log_day_counts SET n = n - 1 WHERE day = DATE(OLD.created_at);
    END IF;
    IF NEW.deleted_at IS NULL AND NEW.created_at IS NOT NULL THEN
      INSERT INTO audit_log_day_counts (day, n) VALUES (DATE(NEW.created_at), 1) ON DUPLICATE KEY UPDATE n = n + 1;
    END IF;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_day_delete`;
CREATE TRIGGER `audit_logs_day_delete` AFTER DELETE ON `audit_logs` FOR EACH ROW
BEGIN
  IF OLD.deleted_at IS NULL AND OLD.created_at IS NOT NULL THEN
    UPDATE audit_log_day_counts SET n = n - 1 WHERE day = DATE(OLD.created_at);
  END IF;
END;

-- The days of the entries already there (the triggers count from now on;
-- migrations run before the server takes requests).
DELETE FROM `audit_log_day_counts`;
INSERT INTO `audit_log_day_counts` (day, n)
  SELECT DATE(created_at), COUNT(*) FROM `audit_logs` WHERE deleted_at IS NULL AND created_at IS NOT NULL
  GROUP BY DATE(created_at);

-- A teacher's list filtered by a part of the course name counts (and pages)
-- over an index holding the name, not over the rows, whose pages a
-- teacher's courses are spread over. The name is LONGTEXT, which no index
-- holds whole: name_key is the name when it has at most 255 characters
-- (else NULL; those few are read from the rows). Virtual: stored only in
-- the index.
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD COLUMN `name_key` VARCHAR(255) AS (IF(CHAR_LENGTH(`name`) <= 255, `name`, NULL)) VIRTUAL', 'DO 0')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'courses' AND column_name = 'name_key');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_teacher_name` (`teacher_sn`, `state`, `deleted_at`, `name_key`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_teacher_name');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
