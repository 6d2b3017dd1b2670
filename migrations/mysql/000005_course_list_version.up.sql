-- A number that grows with every change to what a course list's conditions
-- read (name, teacher, room, state, start, deletion), written by triggers
-- inside the writing transaction. A search's matches read at one number
-- stay the matches while the number is the same, so the program can keep
-- them for the next page. The number is taken before the course counts, so
-- transactions that write courses meet on it first.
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

-- Texts are compared as bytes: the column's collation finds "a" and "A ",
-- or "ss" and "ß", equal where a LIKE pattern tells them apart.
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
