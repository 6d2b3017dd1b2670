-- Back to 000007: the version row, its triggers (before the course counts'),
-- and recount_counters() moving it on.
CREATE TABLE IF NOT EXISTS `course_list_version` (
  `id` TINYINT NOT NULL,
  `n` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB;

INSERT IGNORE INTO `course_list_version` (id, n) VALUES (1, 0);

DROP TRIGGER IF EXISTS `courses_change_insert`;
CREATE TRIGGER `courses_change_insert` AFTER INSERT ON `courses` FOR EACH ROW PRECEDES `courses_count_insert`
BEGIN
  INSERT INTO course_list_version (id, n) VALUES (1, 1) ON DUPLICATE KEY UPDATE n = n + 1;
END;

DROP TRIGGER IF EXISTS `courses_change_update`;
CREATE TRIGGER `courses_change_update` AFTER UPDATE ON `courses` FOR EACH ROW PRECEDES `courses_count_update`
BEGIN
  IF NOT (BINARY OLD.name <=> BINARY NEW.name AND BINARY OLD.teacher_sn <=> BINARY NEW.teacher_sn
          AND BINARY OLD.teacher_name <=> BINARY NEW.teacher_name AND BINARY OLD.space_name <=> BINARY NEW.space_name
          AND OLD.state <=> NEW.state AND OLD.started_at <=> NEW.started_at AND OLD.deleted_at <=> NEW.deleted_at
          AND OLD.id <=> NEW.id) THEN
    INSERT INTO course_list_version (id, n) VALUES (1, 1) ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `courses_change_delete`;
CREATE TRIGGER `courses_change_delete` AFTER DELETE ON `courses` FOR EACH ROW PRECEDES `courses_count_delete`
BEGIN
  INSERT INTO course_list_version (id, n) VALUES (1, 1) ON DUPLICATE KEY UPDATE n = n + 1;
END;

DROP PROCEDURE IF EXISTS `recount_counters`;
CREATE PROCEDURE `recount_counters`()
MODIFIES SQL DATA
BEGIN
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;
  START TRANSACTION;
  INSERT INTO course_list_version (id, n) VALUES (1, 1) ON DUPLICATE KEY UPDATE n = n + 1;
  DELETE FROM course_counts;
  INSERT INTO course_counts (teacher_sn, state, n)
    SELECT teacher_sn, state, COUNT(*) FROM courses WHERE deleted_at IS NULL GROUP BY teacher_sn, state;
  DELETE FROM audit_log_counts;
  INSERT INTO audit_log_counts (id, n) SELECT 1, COUNT(*) FROM audit_logs WHERE deleted_at IS NULL;
  DELETE FROM audit_log_day_counts;
  INSERT INTO audit_log_day_counts (day, n)
    SELECT DATE(created_at), COUNT(*) FROM audit_logs WHERE deleted_at IS NULL AND created_at IS NOT NULL
    GROUP BY DATE(created_at);
  COMMIT;
END;
