-- Back to one row per teacher and state: the single-row step and the
-- counts rebuilt from the rows. Rerunnable.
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

ALTER TABLE course_counts DROP CONSTRAINT IF EXISTS course_counts_pkey;
DELETE FROM course_counts;
ALTER TABLE course_counts DROP COLUMN IF EXISTS shard;
ALTER TABLE course_counts ADD CONSTRAINT course_counts_pkey PRIMARY KEY (teacher_sn, state);
CALL recount_counters();
