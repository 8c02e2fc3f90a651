-- Tables the server expects to find; it never creates or alters them itself.
-- Times are whole Unix seconds (UTC); is_deleted = 0 marks a live row.
-- Safe to load repeatedly.

CREATE TABLE IF NOT EXISTS users (
  id            INT UNSIGNED     NOT NULL AUTO_INCREMENT,
  created_at    INT UNSIGNED     NOT NULL DEFAULT 0,
  updated_at    INT UNSIGNED     NOT NULL DEFAULT 0,
  username      VARCHAR(64),
  email         VARCHAR(191),
  password_hash VARCHAR(255),
  is_deleted    TINYINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  UNIQUE KEY uniq_username (username),
  UNIQUE KEY uniq_email (email)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS brand (
  id         INT UNSIGNED     NOT NULL AUTO_INCREMENT,
  created_at INT UNSIGNED     NOT NULL DEFAULT 0,
  updated_at INT UNSIGNED     NOT NULL DEFAULT 0,
  name_en    LONGTEXT,
  name_cn    LONGTEXT,
  is_deleted TINYINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per runway look.
CREATE TABLE IF NOT EXISTS brand_runway (
  id              INT UNSIGNED      NOT NULL AUTO_INCREMENT,
  title_en        LONGTEXT,
  title_cn        LONGTEXT,
  description_en  LONGTEXT,
  description_cn  LONGTEXT,
  created_at      INT UNSIGNED      NOT NULL DEFAULT 0,
  updated_at      INT UNSIGNED      NOT NULL DEFAULT 0,
  is_deleted      TINYINT UNSIGNED  NOT NULL DEFAULT 0,
  image_count     SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  brand_id        INT UNSIGNED      NOT NULL DEFAULT 0,
  year            SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  cover           LONGTEXT,
  source_url      LONGTEXT,
  collection_type VARCHAR(16)       NOT NULL DEFAULT '',
  season          VARCHAR(8),
  season_code     VARCHAR(8)        NOT NULL DEFAULT '',
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS brand_runway_images (
  id         INT UNSIGNED     NOT NULL AUTO_INCREMENT,
  created_at INT UNSIGNED     NOT NULL DEFAULT 0,
  updated_at INT UNSIGNED     NOT NULL DEFAULT 0,
  is_deleted TINYINT UNSIGNED NOT NULL DEFAULT 0,
  image      LONGTEXT,
  runway_id  INT UNSIGNED     NOT NULL DEFAULT 0,
  brand_id   INT UNSIGNED     NOT NULL DEFAULT 0,
  name       LONGTEXT,
  sort_order INT UNSIGNED     NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS street_snap (
  id          INT UNSIGNED      NOT NULL AUTO_INCREMENT,
  title       LONGTEXT,
  year        SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  city        LONGTEXT,
  cover       LONGTEXT,
  source_url  LONGTEXT,
  image_count SMALLINT UNSIGNED NOT NULL DEFAULT 0,
  is_deleted  TINYINT UNSIGNED  NOT NULL DEFAULT 0,
  created_at  INT UNSIGNED      NOT NULL DEFAULT 0,
  updated_at  INT UNSIGNED      NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS street_snap_images (
  id         INT UNSIGNED     NOT NULL AUTO_INCREMENT,
  snap_id    INT UNSIGNED     NOT NULL DEFAULT 0,
  image      LONGTEXT,
  name       LONGTEXT,
  sort_order INT UNSIGNED     NOT NULL DEFAULT 0,
  is_deleted TINYINT UNSIGNED NOT NULL DEFAULT 0,
  created_at INT UNSIGNED     NOT NULL DEFAULT 0,
  updated_at INT UNSIGNED     NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Public IDs are case-sensitive base-62 text, so target_uid compares byte for byte (utf8mb4_bin):
-- a case-insensitive key would merge two different targets into one row.
CREATE TABLE IF NOT EXISTS favorites (
  id          INT UNSIGNED NOT NULL AUTO_INCREMENT,
  created_at  INT UNSIGNED NOT NULL DEFAULT 0,
  user_id     INT UNSIGNED NOT NULL,
  target_type VARCHAR(16)  NOT NULL,
  target_uid  VARCHAR(64)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  title       VARCHAR(255),
  cover       VARCHAR(512),
  brand       VARCHAR(255),
  PRIMARY KEY (id),
  KEY idx_user (user_id),
  UNIQUE KEY uniq_user_target (user_id, target_uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS histories (
  id         INT UNSIGNED NOT NULL AUTO_INCREMENT,
  viewed_at  INT UNSIGNED NOT NULL DEFAULT 0,
  user_id    INT UNSIGNED NOT NULL,
  target_uid VARCHAR(64)  CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uniq_user_target (user_id, target_uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS refresh_tokens (
  id         BIGINT UNSIGNED  NOT NULL AUTO_INCREMENT,
  user_id    INT UNSIGNED     NOT NULL DEFAULT 0,
  token_hash VARCHAR(64)      CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,
  expires_at INT UNSIGNED     NOT NULL DEFAULT 0,
  revoked    TINYINT UNSIGNED NOT NULL DEFAULT 0,
  user_agent VARCHAR(255),
  ip         VARCHAR(64),
  created_at INT UNSIGNED     NOT NULL DEFAULT 0,
  PRIMARY KEY (id),
  KEY idx_user_id (user_id),
  UNIQUE KEY uk_token_hash (token_hash)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
