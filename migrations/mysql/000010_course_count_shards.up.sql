-- Every course write adds to or takes from its teacher's count in its
-- state, and holds that row until it commits: a watcher save, a recycle and
-- a restore of one teacher's courses queued on it. The count is now spread
-- over the audit counters' 16 shards (the writing connection's) and summed
-- on read, as the readers already do: the catalogue's total sums at most 16
-- rows per teacher and state. A shard may hold less than zero.
-- recount_counters() keeps writing shard 0. Rerunnable, like every step
-- below.
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `course_counts` ADD COLUMN `shard` TINYINT NOT NULL DEFAULT 0 AFTER `state`', 'DO 0')
  FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'course_counts' AND column_name = 'shard');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;
SET @ddl = (SELECT IF(COUNT(*) = 0, 'ALTER TABLE `course_counts` DROP PRIMARY KEY, ADD PRIMARY KEY (`teacher_sn`, `state`, `shard`)', 'DO 0')
  FROM information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'course_counts' AND index_name = 'PRIMARY' AND column_name = 'shard');
PREPARE ddl FROM @ddl;
EXECUTE ddl;
DEALLOCATE PREPARE ddl;

DROP TRIGGER IF EXISTS `courses_count_insert`;
CREATE TRIGGER `courses_count_insert` AFTER INSERT ON `courses` FOR EACH ROW
BEGIN
  IF NEW.deleted_at IS NULL THEN
    INSERT INTO course_counts (teacher_sn, state, shard, n) VALUES (NEW.teacher_sn, NEW.state, CONNECTION_ID() % 16, 1)
      ON DUPLICATE KEY UPDATE n = n + 1;
  END IF;
END;

DROP TRIGGER IF EXISTS `courses_count_update`;
CREATE TRIGGER `courses_count_update` AFTER UPDATE ON `courses` FOR EACH ROW
BEGIN
  IF NOT (OLD.teacher_sn <=> NEW.teacher_sn AND OLD.state <=> NEW.state
          AND (OLD.deleted_at IS NULL) = (NEW.deleted_at IS NULL)) THEN
    IF OLD.deleted_at IS NULL THEN
      INSERT INTO course_counts (teacher_sn, state, shard, n) VALUES (OLD.teacher_sn, OLD.state, CONNECTION_ID() % 16, -1)
        ON DUPLICATE KEY UPDATE n = n - 1;
    END IF;
    IF NEW.deleted_at IS NULL THEN
      INSERT INTO course_counts (teacher_sn, state, shard, n) VALUES (NEW.teacher_sn, NEW.state, CONNECTION_ID() % 16, 1)
        ON DUPLICATE KEY UPDATE n = n + 1;
    END IF;
  END IF;
END;

DROP TRIGGER IF EXISTS `courses_count_delete`;
CREATE TRIGGER `courses_count_delete` AFTER DELETE ON `courses` FOR EACH ROW
BEGIN
  IF OLD.deleted_at IS NULL THEN
    INSERT INTO course_counts (teacher_sn, state, shard, n) VALUES (OLD.teacher_sn, OLD.state, CONNECTION_ID() % 16, -1)
      ON DUPLICATE KEY UPDATE n = n - 1;
  END IF;
END;
