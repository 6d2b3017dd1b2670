DROP TRIGGER IF EXISTS courses_change_listed ON courses;
DROP TRIGGER IF EXISTS courses_change ON courses;
DROP FUNCTION IF EXISTS course_list_version_step();
DROP TABLE IF EXISTS course_list_version;
