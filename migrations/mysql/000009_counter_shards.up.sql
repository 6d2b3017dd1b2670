-- Every audited request adds one to the audit total and to its day's count,
-- and holds each of those rows until it commits: concurrent writers queued
-- on two rows. Each counter is now spread over 16 rows (shards: the
-- total's id, the day counts' shard) and summed on read. A connection
-- writes the shard of its own id, so the pool's connections mostly take
-- different rows, and one transaction keeps one shard of each counter (two
-- batch writes never take two shards in opposite orders). A shard may hold
-- less than zero: a removal counts off the remover's shard, not the
-- writer's. recount_counters() keeps writing one row after clearing them
-- all. Rerunnable, like every step below.
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `audit_log_day_counts` ADD COLUMN `shard` TINYINT NOT NULL DEFAULT 0 AFTER `day`', 'DO 0')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'audit_log_day_counts' AND column_name = 'shard');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `audit_log_day_counts` DROP PRIMARY KEY, ADD PRIMARY KEY (`day`, `shard`)', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'audit_log_day_counts' AND index_name = 'PRIMARY' AND column_name = 'shard');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;

DROP TRIGGER IF EXISTS `audit_logs_count_insert`;
CREATE TRIGGER `audit_logs_count_insert` AFTER INSERT ON `audit_logs` FOR EACH ROW
BEGIN
  IF NEW.deleted_at IS NULL THEN
    INSERT INTO audit_log_counts (id, n) VALUES (CONNECTION_ID() % 16, 1) ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_count_update`;
CREATE TRIGGER `audit_logs_count_update` AFTER UPDATE ON `audit_logs` FOR EACH ROW
BEGIN
  IF (OLD.deleted_at IS NULL) <> (NEW.deleted_at IS NULL) THEN
    INSERT INTO audit_log_counts (id, n) VALUES (CONNECTION_ID() % 16, IF(NEW.deleted_at IS NULL, 1, -1))
      ON DUPLICATE KEY UPDATE n = n + IF(NEW.deleted_at IS NULL, 1, -1);
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_count_delete`;
CREATE TRIGGER `audit_logs_count_delete` AFTER DELETE ON `audit_logs` FOR EACH ROW
BEGIN
  IF OLD.deleted_at IS NULL THEN
    INSERT INTO audit_log_counts (id, n) VALUES (CONNECTION_ID() % 16, -1) ON DUPLICATE KEY UPDATE n = n - 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_day_insert`;
CREATE TRIGGER `audit_logs_day_insert` AFTER INSERT ON `audit_logs` FOR EACH ROW
BEGIN
  IF NEW.deleted_at IS NULL AND NEW.created_at IS NOT NULL THEN
    INSERT INTO audit_log_day_counts (day, shard, n) VALUES (DATE(NEW.created_at), CONNECTION_ID() % 16, 1)
      ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_day_update`;
CREATE TRIGGER `audit_logs_day_update` AFTER UPDATE ON `audit_logs` FOR EACH ROW
BEGIN
  IF NOT ((OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL) AND DATE(OLD.created_at) <=> DATE(NEW.created_at)) THEN
    IF OLD.deleted_at IS NULL AND OLD.created_at IS NOT NULL THEN
      INSERT INTO audit_log_day_counts (day, shard, n) VALUES (DATE(OLD.created_at), CONNECTION_ID() % 16, -1)
        ON DUPLICATE KEY UPDATE n = n - 1;
    END IF;
    IF NEW.deleted_at IS NULL AND NEW.created_at IS NOT NULL THEN
      INSERT INTO audit_log_day_counts (day, shard, n) VALUES (DATE(NEW.created_at), CONNECTION_ID() % 16, 1)
        ON DUPLICATE KEY UPDATE n = n + 1;
    END IF;
  END IF;
END;

DROP TRIGGER IF EXISTS `audit_logs_day_delete`;
CREATE TRIGGER `audit_logs_day_delete` AFTER DELETE ON `audit_logs` FOR EACH ROW
BEGIN
  IF OLD.deleted_at IS NULL AND OLD.created_at IS NOT NULL THEN
    INSERT INTO audit_log_day_counts (day, shard, n) VALUES (DATE(OLD.created_at), CONNECTION_ID() % 16, -1)
      ON DUPLICATE KEY UPDATE n = n - 1;
  END IF;
END;
