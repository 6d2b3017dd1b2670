-- Back to one row per counter: the single-row triggers, the day as the key
-- again, and the counts rebuilt from the rows. Rerunnable.
DROP TRIGGER IF EXISTS `audit_logs_count_insert`;
CREATE TRIGGER `audit_logs_count_insert` AFTER INSERT ON `audit_logs` FOR EACH ROW
BEGIN
  IF NEW.deleted_at IS NULL THEN
    INSERT INTO audit_log_counts (id, n) VALUES (1, 1) ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_count_update`;
CREATE TRIGGER `audit_logs_count_update` AFTER UPDATE ON `audit_logs` FOR EACH ROW
BEGIN
  IF (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL) THEN
    INSERT INTO audit_log_counts (id, n) VALUES (1, IF(NEW.deleted_at IS NULL, 1, -1))
      ON DUPLICATE KEY UPDATE n = n + IF(NEW.deleted_at IS NULL, 1, -1);
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_count_delete`;
CREATE TRIGGER `audit_logs_count_delete` AFTER DELETE ON `audit_logs` FOR EACH ROW
BEGIN
  IF OLD.deleted_at IS NULL THEN
    UPDATE audit_log_counts SET n = n - 1 WHERE id = 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_day_insert`;
CREATE TRIGGER `audit_logs_day_insert` AFTER INSERT ON `audit_logs` FOR EACH ROW
BEGIN
  IF NEW.deleted_at IS NULL AND NEW.created_at IS NOT NULL THEN
    INSERT INTO audit_log_day_counts (day, n) VALUES (DATE(NEW.created_at), 1) ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_day_update`;
CREATE TRIGGER `audit_logs_day_update` AFTER UPDATE ON `audit_logs` FOR EACH ROW
BEGIN
  IF NOT ((OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) AND DATE(OLD.created_at) <=> DATE(NEW.created_at)) THEN
    IF OLD.deleted_at IS NULL AND OLD.created_at IS NOT NULL THEN
      UPDATE audit_log_day_counts SET n = n - 1 WHERE day = DATE(OLD.created_at);
    END IF;
    IF NEW.deleted_at IS NULL AND NEW.created_at IS NOT NULL THEN
      INSERT INTO audit_log_day_counts (day, n) VALUES (DATE(NEW.created_at), 1) ON DUPLICATE KEY UPDATE n = n + 1;
    END IF;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_day_delete`;
CREATE TRIGGER `audit_logs_day_delete` AFTER DELETE ON `audit_logs` FOR EACH ROW
BEGIN
  IF OLD.deleted_at IS NULL AND OLD.created_at IS NOT NULL THEN
    UPDATE audit_log_day_counts SET n = n - 1 WHERE day = DATE(OLD.created_at);
  END IF;
END;

DELETE FROM `audit_log_day_counts`;
SET @ddl = (SELECT IF(COUNT(*) > 0, 'ALTER TABLE `audit_log_day_counts` DROP PRIMARY KEY, DROP COLUMN `shard`, ADD PRIMARY KEY (`day`)', 'DO 0')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'audit_log_day_counts' AND column_name = 'shard');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
CALL recount_counters();
