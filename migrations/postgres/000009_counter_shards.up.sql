-- Every audited request adds one to the audit total and to its day's count,
-- and holds each of those rows until its commit is flushed: concurrent
-- writers queued on two rows. Each counter is now spread over 16 rows
-- (shards: the total's id, the day counts' shard) and summed on read. A
-- transaction writes the shard of its own id, so transactions that run at
-- the same moment take different rows, and one transaction keeps one shard
-- of each counter (two batch writes never take two shards in opposite
-- orders). A shard may hold less than zero: a removal counts off the
-- remover's shard, not the writer's. The recount and the TRUNCATE triggers
-- keep writing one row and clearing the rest. Rerunnable.
CREATE OR REPLACE FUNCTION counter_shard() RETURNS SMALLINT LANGUAGE sql VOLATILE AS $$
  SELECT (txid_current() % 16)::SMALLINT
$$;

ALTER TABLE audit_log_day_counts ADD COLUMN IF NOT EXISTS shard SMALLINT NOT NULL DEFAULT 0;
ALTER TABLE audit_log_day_counts DROP CONSTRAINT IF EXISTS audit_log_day_counts_pkey,
  ADD CONSTRAINT audit_log_day_counts_pkey PRIMARY KEY (day, shard);

CREATE OR REPLACE FUNCTION audit_log_counts_step() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  was_live BOOLEAN := TG_OP <> 'INSERT' AND OLD.deleted_at IS NULL;
  is_live BOOLEAN := TG_OP <> 'DELETE' AND NEW.deleted_at IS NULL;
BEGIN
  IF was_live <> is_live THEN
    INSERT INTO audit_log_counts AS c (id, n) VALUES (counter_shard(), CASE WHEN is_live THEN 1 ELSE -1 END)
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
    INSERT INTO audit_log_day_counts AS c (day, shard, n) VALUES (old_day, counter_shard(), -1)
      ON CONFLICT (day, shard) DO UPDATE SET n = c.n - 1;
  END IF;
  IF new_day IS NOT NULL THEN
    INSERT INTO audit_log_day_counts AS c (day, shard, n) VALUES (new_day, counter_shard(), 1)
      ON CONFLICT (day, shard) DO UPDATE SET n = c.n + 1;
  END IF;
  RETURN NULL;
END;
$$;
