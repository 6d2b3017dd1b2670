-- Nothing changed on the way up.

ALTER TABLE devices ALTER COLUMN central_control_id TYPE TEXT;
