DROP PROCEDURE IF EXISTS recount_counters();
DROP TRIGGER IF EXISTS audit_logs_truncate_counts ON audit_logs;
DROP TRIGGER IF EXISTS courses_truncate_counts ON courses;
DROP FUNCTION IF EXISTS counters_after_truncate();
