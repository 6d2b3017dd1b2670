DROP TRIGGER IF EXISTS `courses_change_delete`;
DROP TRIGGER IF EXISTS `courses_change_update`;
DROP TRIGGER IF EXISTS `courses_change_insert`;
DROP TABLE IF EXISTS `course_list_version`;
