-- Keeps the version in step with the MySQL schema, whose text columns
-- outside keys become unbounded here; on PostgreSQL they were TEXT from
-- the start, so this changes nothing.

ALTER TABLE devices ALTER COLUMN central_control_id TYPE TEXT;
