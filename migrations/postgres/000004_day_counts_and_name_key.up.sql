-- Live audit entries per day of their creation time, kept in step by a
-- trigger, so that a range of dates is counted from its whole days here and
-- only its two partial edge days over the index. Days are UTC days, whatever
-- the zone of the writing session; entries without a creation time are in
-- no range and not counted here.
CREATE TABLE IF NOT EXISTS audit_log_day_counts (
  day DATE NOT NULL PRIMARY KEY,
  n BIGINT NOT NULL DEFAULT 0
);

CREATE OR REPLACE FUNCTION audit_log_day_counts_step() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  old_day DATE;
  new_day DATE;
BEGIN
  IF TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL THEN
    old_day := (OLD.created_at AT TIME ZONE 'UTC')::date;
  END IF;
  IF TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL THEN
    new_day := (NEW.created_at AT TIME ZONE 'UTC')::date;
  END IF;
  IF old_day IS NOT DISTINCT FROM new_day THEN
    RETURN NULL;
  END IF;
  IF old_day IS NOT NULL THEN
    UPDATE audit_log_day_counts SET n = n - 1 WHERE day = old_day;
  END IF;
  IF new_day IS NOT NULL THEN
    INSERT INTO audit_log_day_counts AS c (day, n) VALUES (new_day, 1)
      ON CONFLICT (day) DO UPDATE SET n = c.n + 1;
  END IF;
  RETURN NULL;
END;
$$;

DROP TRIGGER IF EXISTS audit_logs_day_count ON audit_logs;
CREATE TRIGGER audit_logs_day_count AFTER INSERT OR UPDATE OR DELETE ON audit_logs
  FOR EACH ROW EXECUTE FUNCTION audit_log_day_counts_step();

-- The days of the entries already there.
DELETE FROM audit_log_day_counts;
INSERT INTO audit_log_day_counts (day, n)
  SELECT (created_at AT TIME ZONE 'UTC')::date, COUNT(*) FROM audit_logs
  WHERE deleted_at IS NULL AND created_at IS NOT NULL GROUP BY 1;

-- A teacher's list filtered by a part of the course name counts (and pages)
-- over an index holding the names of at most 255 characters (an index entry
-- must fit a third of a page, so not every name), without reading the rows
-- of the teacher's other courses; the longer names have an index of their
-- own and are matched on their rows.
CREATE INDEX IF NOT EXISTS idx_courses_teacher_name ON courses (teacher_sn, state) INCLUDE (id, name)
  WHERE deleted_at IS NULL AND length(name) <= 255;
CREATE INDEX IF NOT EXISTS idx_courses_teacher_long_name ON courses (teacher_sn, state)
  WHERE deleted_at IS NULL AND length(name) > 255;
