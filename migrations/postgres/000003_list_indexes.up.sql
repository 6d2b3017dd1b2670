-- Indexes shaped like the lists' conditions and order, and the live row
-- counts the unfiltered lists answer from.
--
-- Partial indexes over the live rows (deleted_at unset), ending with id or
-- including it, so that a page's ids come from the index alone. The script
-- runs as one transaction, which CREATE INDEX CONCURRENTLY refuses: the
-- builds hold off writers (not readers) of the two tables until it ends.
-- The indexes they extend, (state) and (teacher_sn), go.
CREATE INDEX IF NOT EXISTS idx_courses_state_live ON courses (state, id) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_courses_state_started ON courses (state, started_at) INCLUDE (id)
  WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_courses_teacher_live ON courses (teacher_sn, state, id) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_courses_teacher_started ON courses (teacher_sn, state, started_at) INCLUDE (id)
  WHERE deleted_at IS NULL;
DROP INDEX IF EXISTS idx_courses_state;
DROP INDEX IF EXISTS idx_courses_teacher_sn;

CREATE INDEX IF NOT EXISTS idx_audit_logs_live ON audit_logs (id) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_audit_logs_live_created ON audit_logs (created_at) INCLUDE (id)
  WHERE deleted_at IS NULL;

-- Live courses per teacher and state, and live audit entries, kept in step
-- by triggers inside the writing transaction.
CREATE TABLE IF NOT EXISTS course_counts (
  teacher_sn TEXT NOT NULL,
  state INTEGER NOT NULL,
  n BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (teacher_sn, state)
);

CREATE TABLE IF NOT EXISTS audit_log_counts (
  id SMALLINT NOT NULL PRIMARY KEY,
  n BIGINT NOT NULL DEFAULT 0
);

CREATE OR REPLACE FUNCTION course_counts_step() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL THEN
    IF TG_OP = 'UPDATE' AND NEW.deleted_at IS NULL AND NEW.teacher_sn = OLD.teacher_sn
       AND NEW.state = OLD.state THEN
      RETURN NULL;
    END IF;
    UPDATE course_counts SET n = n - 1 WHERE teacher_sn = OLD.teacher_sn AND state = OLD.state;
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL THEN
    INSERT INTO course_counts AS c (teacher_sn, state, n) VALUES (NEW.teacher_sn, NEW.state, 1)
      ON CONFLICT (teacher_sn, state) DO UPDATE SET n = c.n + 1;
  END IF;
  RETURN NULL;
END;
$$;

CREATE OR REPLACE FUNCTION audit_log_counts_step() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  was_live BOOLEAN := TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL;
  is_live BOOLEAN := TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL;
BEGIN
  IF was_live <> is_live THEN
    INSERT INTO audit_log_counts AS c (id, n) VALUES (1, CASE WHEN is_live THEN 1 ELSE -1 END)
      ON CONFLICT (id) DO UPDATE SET n = c.n + EXCLUDED.n;
  END IF;
  RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS courses_count ON courses;
CREATE TRIGGER courses_count AFTER INSERT OR UPDATE OR DELETE ON courses
  FOR EACH ROW EXECUTE FUNCTION course_counts_step();
DROP TRIGGER IF EXISTS audit_logs_count ON audit_logs;
CREATE TRIGGER audit_logs_count AFTER INSERT OR UPDATE OR DELETE ON audit_logs
  FOR EACH ROW EXECUTE FUNCTION audit_log_counts_step();

-- The counts of the rows already there.
DELETE FROM course_counts;
INSERT INTO course_counts (teacher_sn, state, n)
  SELECT teacher_sn, state, COUNT(*) FROM courses WHERE deleted_at IS NULL GROUP BY teacher_sn, state;
DELETE FROM audit_log_counts;
INSERT INTO audit_log_counts (id, n) SELECT 1, COUNT(*) FROM audit_logs WHERE deleted_at IS NULL;
