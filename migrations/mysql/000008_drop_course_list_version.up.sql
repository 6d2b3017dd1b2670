-- The catalogue's version number (000005) is taken out: every course write
-- queued on its one row (50 concurrent writers did a third of their work),
-- and it set a removal and a watcher save on each other in a deadlock, to
-- spare only the next pages of a search over the whole catalogue while no
-- course was written. Searches read their matches afresh each time.
-- recount_counters() stays, without the number. Rerunnable.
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

DROP TRIGGER IF EXISTS `courses_change_delete`;
DROP TRIGGER IF EXISTS `courses_change_update`;
DROP TRIGGER IF EXISTS `courses_change_insert`;
DROP TABLE IF EXISTS `course_list_version`;
