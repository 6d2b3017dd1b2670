-- The MD5 of each course's description-file path, kept by the database
-- itself, with an index: the watcher asks which of the files it found the
-- catalogue holds by this key (then compares the paths themselves, byte for
-- byte) instead of reading every path or scanning the text column.
ALTER TABLE courses ADD COLUMN IF NOT EXISTS json_path_md5 CHAR(32) GENERATED ALWAYS AS (md5(json_path)) STORED;
CREATE INDEX IF NOT EXISTS idx_courses_json_path_md5 ON courses (json_path_md5);
