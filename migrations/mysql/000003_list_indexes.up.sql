-- Indexes shaped like the lists' conditions and order, and the live row
-- counts the unfiltered lists answer from.
--
-- InnoDB ends every secondary index with the primary key, so an index on
-- (state, deleted_at) is read in id order for "state = ? AND deleted_at IS
-- NULL ORDER BY id DESC" and answers a page's ids without the rows. The
-- indexes they extend, (state) and (teacher_sn), go, and so does the one on
-- deleted_at alone: the optimizer intersected it with the list's index and
-- sorted the whole catalogue for a page of 20. Built in place without a
-- lock: readers and writers carry on meanwhile.
-- Each index is added (or dropped) only when it is missing (or there), so
-- the file applies again over tables that have them; MySQL has no ADD KEY
-- IF NOT EXISTS.
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_state_live` (`state`, `deleted_at`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_state_live');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_state_started` (`state`, `deleted_at`, `started_at`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_state_started');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_teacher_live` (`teacher_sn`, `state`, `deleted_at`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_teacher_live');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `courses` ADD KEY `idx_courses_teacher_started` (`teacher_sn`, `state`, `deleted_at`, `started_at`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_teacher_started');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_state`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_state');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_teacher_sn`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_teacher_sn');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `courses` DROP KEY `idx_courses_deleted_at`, ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'courses' AND index_name = 'idx_courses_deleted_at');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `audit_logs` ADD KEY `idx_audit_logs_live_created` (`deleted_at`, `created_at`), ALGORITHM=INPLACE, LOCK=NONE', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'audit_logs' AND index_name = 'idx_audit_logs_live_created');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;

-- Live courses (deleted_at unset) per teacher and state, and live audit
-- entries, kept in step by triggers inside the writing transaction.
CREATE TABLE IF NOT EXISTS `course_counts` (
  `teacher_sn` VARCHAR(191) NOT NULL,
  `state` INT NOT NULL,
  `n` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`teacher_sn`, `state`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `audit_log_counts` (
  `id` TINYINT NOT NULL,
  `n` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB;

DROP TRIGGER IF EXISTS `courses_count_insert`;
CREATE TRIGGER `courses_count_insert` AFTER INSERT ON `courses` FOR EACH ROW
BEGIN
  IF NEW.deleted_at IS NULL THEN
    INSERT INTO course_counts (teacher_sn, state, n) VALUES (NEW.teacher_sn, NEW.state, 1)
      ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `courses_count_update`;
CREATE TRIGGER `courses_count_update` AFTER UPDATE ON `courses` FOR EACH ROW
BEGIN
  IF NOT (OLD.teacher_sn <=> NEW.teacher_sn AND OLD.state <=> NEW.state
          AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL)) THEN
    IF OLD.deleted_at IS NULL THEN
      UPDATE course_counts SET n = n - 1 WHERE teacher_sn = OLD.teacher_sn AND state = OLD.state;
    END IF;
    IF NEW.deleted_at IS NULL THEN
      INSERT INTO course_counts (teacher_sn, state, n) VALUES (NEW.teacher_sn, NEW.state, 1)
        ON DUPLICATE KEY UPDATE n = n + 1;
    END IF;
  END IF;
END;

DROP TRIGGER IF EXISTS `courses_count_delete`;
CREATE TRIGGER `courses_count_delete` AFTER DELETE ON `courses` FOR EACH ROW
BEGIN
  IF OLD.deleted_at IS NULL THEN
    UPDATE course_counts SET n = n - 1 WHERE teacher_sn = OLD.teacher_sn AND state = OLD.state;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_count_insert`;
CREATE TRIGGER `audit_logs_count_insert` AFTER INSERT ON `audit_logs` FOR EACH ROW
BEGIN
  IF NEW.deleted_at IS NULL THEN
    INSERT INTO audit_log_counts (id, n) VALUES (1, 1) ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_count_update`;
CREATE TRIGGER `audit_logs_count_update` AFTER UPDATE ON `audit_logs` FOR EACH ROW
BEGIN
  IF (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL) THEN
    INSERT INTO audit_log_counts (id, n) VALUES (1, IF(NEW.deleted_at IS NULL, 1, -1))
      ON DUPLICATE KEY UPDATE n = n + IF(NEW.deleted_at IS NULL, 1, -1);
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_count_delete`;
CREATE TRIGGER `audit_logs_count_delete` AFTER DELETE ON `audit_logs` FOR EACH ROW
BEGIN
  IF OLD.deleted_at IS NULL THEN
    UPDATE audit_log_counts SET n = n - 1 WHERE id = 1;
  END IF;
END;

-- The counts of the rows already there (the triggers count from now on;
-- migrations run before the server takes requests).
REPLACE INTO `course_counts` (teacher_sn, state, n)
  SELECT teacher_sn, state, COUNT(*) FROM `courses` WHERE deleted_at IS NULL GROUP BY teacher_sn, state;
REPLACE INTO `audit_log_counts` (id, n) SELECT 1, COUNT(*) FROM `audit_logs` WHERE deleted_at IS NULL;
