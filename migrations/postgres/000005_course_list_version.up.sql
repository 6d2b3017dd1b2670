-- A number that grows with every change to what a course list's conditions
-- read (name, teacher, room, state, start, deletion), written by a trigger
-- inside the writing transaction. A search's matches read at one number
-- stay the matches while the number is the same, so the program can keep
-- them for the next page. Its trigger sorts before the course counts' and
-- so runs first: transactions that write courses meet on it first.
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
