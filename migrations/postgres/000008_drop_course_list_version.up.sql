-- The catalogue's version number (000005) is taken out: every course write
-- queued on its one row (50 concurrent writers did a third of their work),
-- to spare only the next pages of a search over the whole catalogue while
-- no course was written. Searches read their matches afresh each time.
-- The TRUNCATE triggers and recount_counters() stay, without the number.
-- Rerunnable.
CREATE OR REPLACE FUNCTION counters_after_truncate() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_TABLE_NAME = 'courses' THEN
    DELETE FROM course_counts;
  ELSE
    UPDATE audit_log_counts SET n = 0;
    DELETE FROM audit_log_day_counts;
  END IF;
  RETURN NULL;
END;
$$;

CREATE OR REPLACE PROCEDURE recount_counters() LANGUAGE plpgsql AS $$
BEGIN
  LOCK TABLE courses, audit_logs IN SHARE MODE;
  DELETE FROM course_counts;
  INSERT INTO course_counts (teacher_sn, state, n)
    SELECT teacher_sn, state, COUNT(*) FROM courses WHERE deleted_at IS NULL GROUP BY teacher_sn, state;
  DELETE FROM audit_log_counts;
  INSERT INTO audit_log_counts (id, n) SELECT 1, COUNT(*) FROM audit_logs WHERE deleted_at IS NULL;
  DELETE FROM audit_log_day_counts;
  INSERT INTO audit_log_day_counts (day, n)
    SELECT (created_at AT TIME ZONE 'UTC')::date, COUNT(*) FROM audit_logs
    WHERE deleted_at IS NULL AND created_at IS NOT NULL GROUP BY 1;
END;
$$;

DROP TRIGGER IF EXISTS courses_change_listed ON courses;
DROP TRIGGER IF EXISTS courses_change ON courses;
DROP FUNCTION IF EXISTS course_list_version_step();
DROP TABLE IF EXISTS course_list_version;
