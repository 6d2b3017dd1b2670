-- Back to one row per teacher and state: the single-row triggers and the
-- counts rebuilt from the rows. Rerunnable.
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

DELETE FROM `course_counts`;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `course_counts` DROP PRIMARY KEY, DROP COLUMN `shard`, ADD PRIMARY KEY (`teacher_sn`, `state`)', 'DO 0')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'course_counts' AND column_name = 'shard');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
CALL recount_counters();
