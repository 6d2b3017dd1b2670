-- Tables of the recording catalogue, devices, settings and audit log.
-- IF NOT EXISTS keeps this harmless on a database whose tables already exist;
-- indexes are declared inside CREATE TABLE because MySQL 8 has no
-- CREATE INDEX IF NOT EXISTS.

CREATE TABLE IF NOT EXISTS `devices` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `name` LONGTEXT,
  `ip` VARCHAR(191) NOT NULL DEFAULT '',
  `position` LONGTEXT,
  `device_id` VARCHAR(191) NOT NULL DEFAULT '',
  `central_control_id` VARCHAR(191) NOT NULL DEFAULT '',
  `sub_id` BIGINT NOT NULL DEFAULT 0,
  `type` TINYINT NOT NULL DEFAULT 0,
  `username` LONGTEXT,
  `password` LONGTEXT,
  `created_at` DATETIME(3) NULL,
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_devices_device_id_ip` (`device_id`, `ip`),
  KEY `idx_devices_deleted_at` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `records` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `sn` VARCHAR(191) NOT NULL DEFAULT '',
  `teacher_sn` VARCHAR(191) NOT NULL DEFAULT '',
  `teacher_name` LONGTEXT,
  `course_name` LONGTEXT,
  `space_id` BIGINT NOT NULL DEFAULT 0,
  `space_name` LONGTEXT,
  `used_at` DATETIME(3) NULL,
  `created_at` DATETIME(3) NULL,
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_records_sn` (`sn`),
  KEY `idx_records_deleted_at` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `courses` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `sn` VARCHAR(191) NOT NULL DEFAULT '',
  `name` LONGTEXT,
  `grade` LONGTEXT,
  `teacher_sn` VARCHAR(191) NOT NULL DEFAULT '',
  `teacher_name` LONGTEXT,
  `json_path` LONGTEXT,
  `duration` BIGINT NOT NULL DEFAULT 0,
  `state` INT NOT NULL DEFAULT 0,
  `started_at` DATETIME(3) NULL,
  `medias_count` INT NOT NULL DEFAULT 0,
  `media_duration` BIGINT NOT NULL DEFAULT 0,
  `live_id` LONGTEXT,
  `device_id` VARCHAR(191) NOT NULL DEFAULT '',
  `record_sn` VARCHAR(191) NOT NULL DEFAULT '',
  `space_id` BIGINT NOT NULL DEFAULT 0,
  `space_name` LONGTEXT,
  `classroom` LONGTEXT,
  `status` INT NOT NULL DEFAULT 0,
  `created_at` DATETIME(3) NULL,
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  KEY `idx_courses_sn` (`sn`),
  KEY `idx_courses_state` (`state`),
  KEY `idx_courses_teacher_sn` (`teacher_sn`),
  KEY `idx_courses_deleted_at` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `medias` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `course_sn` VARCHAR(191) NOT NULL DEFAULT '',
  `channel` LONGTEXT,
  `path` LONGTEXT,
  `size` BIGINT NOT NULL DEFAULT 0,
  `duration` BIGINT NOT NULL DEFAULT 0,
  `cover` LONGTEXT,
  `started_at` DATETIME(3) NULL,
  `status` TINYINT NOT NULL DEFAULT 0,
  `failed_reason` LONGTEXT,
  `created_at` DATETIME(3) NULL,
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  KEY `idx_medias_course_sn` (`course_sn`),
  KEY `idx_medias_deleted_at` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `uploads` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `fsid` VARCHAR(191) NOT NULL DEFAULT '',
  `net_path` LONGTEXT,
  `media_id` BIGINT NOT NULL DEFAULT 0,
  `user_id` BIGINT NOT NULL DEFAULT 0,
  `status` TINYINT NOT NULL DEFAULT 0,
  `created_at` DATETIME(3) NULL,
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_uploads_media_id_user_id` (`media_id`, `user_id`),
  KEY `idx_uploads_deleted_at` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `basics` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `name` LONGTEXT,
  `logo` LONGTEXT,
  `watermark` LONGTEXT,
  `created_at` DATETIME(3) NULL,
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  KEY `idx_basics_deleted_at` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `audit_logs` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `user_id` BIGINT NOT NULL DEFAULT 0,
  `username` VARCHAR(191) NOT NULL DEFAULT '',
  `ip` VARCHAR(191) NOT NULL DEFAULT '',
  `action` VARCHAR(191) NOT NULL DEFAULT '',
  `description` LONGTEXT,
  `payload` LONGTEXT,
  `response` LONGTEXT,
  `created_at` DATETIME(3) NULL,
  `updated_at` DATETIME(3) NULL,
  `deleted_at` DATETIME(3) NULL,
  PRIMARY KEY (`id`),
  KEY `idx_audit_logs_created_at` (`created_at`),
  KEY `idx_audit_logs_deleted_at` (`deleted_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
