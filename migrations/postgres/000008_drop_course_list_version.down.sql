-- Back to 000007: the version row and its triggers, and the truncate
-- triggers' function and recount_counters() moving it on.
CREATE TABLE IF NOT EXISTS course_list_version (
  id SMALLINT NOT NULL PRIMARY KEY,
  n BIGINT NOT NULL DEFAULT 0
);

INSERT INTO course_list_version (id, n) VALUES (1, 0) ON CONFLICT (id) DO NOTHING;

CREATE OR REPLACE FUNCTION course_list_version_step() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO course_list_version AS v (id, n) VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET n = v.n + 1;
  RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS courses_change ON courses;
CREATE TRIGGER courses_change AFTER INSERT OR DELETE ON courses
  FOR EACH ROW EXECUTE FUNCTION course_list_version_step();
DROP TRIGGER IF EXISTS courses_change_listed ON courses;
CREATE TRIGGER courses_change_listed AFTER UPDATE ON courses FOR EACH ROW
  WHEN (OLD.name IS DISTINCT FROM NEW.name OR OLD.teacher_sn IS DISTINCT FROM NEW.teacher_sn
        OR OLD.teacher_name IS DISTINCT FROM NEW.teacher_name OR OLD.space_name IS DISTINCT FROM NEW.space_name
        OR OLD.state IS DISTINCT FROM NEW.state OR OLD.started_at IS DISTINCT FROM NEW.started_at
        OR OLD.deleted_at IS DISTINCT FROM NEW.deleted_at OR OLD.id IS DISTINCT FROM NEW.id)
  EXECUTE FUNCTION course_list_version_step();

CREATE OR REPLACE FUNCTION counters_after_truncate() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_TABLE_NAME = 'courses' THEN
    INSERT INTO course_list_version AS v (id, n) VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET n = v.n + 1;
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
  INSERT INTO course_list_version AS v (id, n) VALUES (1, 1) ON CONFLICT (id) DO UPDATE SET n = v.n + 1;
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
