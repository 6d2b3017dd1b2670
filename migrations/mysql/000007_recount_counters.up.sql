-- The live-row counters (course_counts, audit_log_counts,
-- audit_log_day_counts) follow every row change through triggers, but not a
-- TRUNCATE, which MariaDB runs without row triggers, nor a bulk load with
-- the triggers off. recount_counters() rebuilds them from the rows in one
-- transaction and moves course_list_version on, so kept search matches are
-- read afresh; the program calls it when a list shows the counters wrong,
-- and an operator runs it after such work:
--
--   CALL recount_counters();
--
-- The recount reads the rows with locks (INSERT … SELECT), so a writer
-- meanwhile waits for it and is then counted by its trigger: never twice,
-- never lost. Rerunnable, like every step below.
DROP PROCEDURE IF EXISTS `recount_counters`;
CREATE PROCEDURE `recount_counters`()
MODIFIES SQL DATA
BEGIN
  DECLARE EXIT HANDLER FOR SQLEXCEPTION
  BEGIN
    ROLLBACK;
    RESIGNAL;
  END;
  START TRANSACTION;
  INSERT INTO course_list_version (id, n) VALUES (1, 1) ON DUPLICATE KEY UPDATE n = n + 1;
  DELETE FROM course_counts;
  INSERT INTO course_counts (teacher_sn, state, n)
    SELECT teacher_sn, state, COUNT(*) FROM courses WHERE deleted_at IS NULL GROUP BY teacher_sn, state;
  DELETE FROM audit_log_counts;
  INSERT INTO audit_log_counts (id, n) SELECT 1, COUNT(*) FROM audit_logs WHERE deleted_at IS NULL;
  DELETE FROM audit_log_day_counts;
  INSERT INTO audit_log_day_counts (day, n)
    SELECT DATE(created_at), COUNT(*) FROM audit_logs WHERE deleted_at IS NULL AND created_at IS NOT NULL
    GROUP BY DATE(created_at);
  COMMIT;
END;

-- The fills of 000003 and 000004 ran as separate statements beside the
-- triggers; whatever a writer slipped in between is set right here.
CALL recount_counters();
