-- Back to one row per counter: the single-row steps, the day as the key
-- again, and the counts rebuilt from the rows. Rerunnable.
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

ALTER TABLE audit_log_day_counts DROP CONSTRAINT IF EXISTS audit_log_day_counts_pkey;
DELETE FROM audit_log_day_counts;
ALTER TABLE audit_log_day_counts DROP COLUMN IF EXISTS shard;
ALTER TABLE audit_log_day_counts ADD CONSTRAINT audit_log_day_counts_pkey PRIMARY KEY (day);
DROP FUNCTION IF EXISTS counter_shard();
CALL recount_counters();
