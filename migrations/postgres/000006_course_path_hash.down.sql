DROP INDEX IF EXISTS idx_courses_json_path_md5;
ALTER TABLE courses DROP COLUMN IF EXISTS json_path_md5;
