DROP INDEX IF EXISTS idx_courses_teacher_long_name;
DROP INDEX IF EXISTS idx_courses_teacher_name;
DROP TRIGGER IF EXISTS audit_logs_day_count ON audit_logs;
DROP FUNCTION IF EXISTS audit_log_day_counts_step();
DROP TABLE IF EXISTS audit_log_day_counts;
