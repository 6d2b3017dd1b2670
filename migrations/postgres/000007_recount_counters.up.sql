-- The live-row counters (course_counts, audit_log_counts,
-- audit_log_day_counts) follow every row change through row triggers; a
-- TRUNCATE fires none of those, so statement triggers empty the counters of
-- a truncated table in the same transaction (and move course_list_version
-- on, so kept search matches are read afresh).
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

DROP TRIGGER IF EXISTS courses_truncate_counts ON courses;
CREATE TRIGGER courses_truncate_counts AFTER TRUNCATE ON courses
  FOR EACH STATEMENT EXECUTE FUNCTION counters_after_truncate();
DROP TRIGGER IF EXISTS audit_logs_truncate_counts ON audit_logs;
CREATE TRIGGER audit_logs_truncate_counts AFTER TRUNCATE ON audit_logs
  FOR EACH STATEMENT EXECUTE FUNCTION counters_after_truncate();

-- What bypasses triggers altogether (a bulk load with them disabled) is
-- set right by rebuilding the counters from the rows:
--
--   CALL recount_counters();
--
-- It holds the two tables against writers (SHARE mode: readers go on) for
-- the time of the count, so no change is counted twice or lost.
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

-- The fills of 000003 and 000004 ran beside the triggers; set them right.
CALL recount_counters();
