-- A realistic generated catalogue for benchmarks: 3,000 brands, 60,000 runway looks with 20
-- images each (1.2 million), 20,000 street snaps with 15 images each (300,000), 10,000 users with
-- favorites and history. Deterministic: the same rows every time. Needs MariaDB's sequence engine.
-- Load into an empty database that has db/schema.sql and db/indexes.sql.

SET @now := 1735689600;

INSERT INTO brand (id, created_at, updated_at, name_en, name_cn, is_deleted)
SELECT seq,
       @now - seq * 60, @now - seq * 30,
       -- 3% without an English name; otherwise a name starting with a spread of letters (and a few digits)
       CASE WHEN seq % 33 = 0 THEN ''
            WHEN seq % 97 = 0 THEN CONCAT(seq % 10, ' Studio ', seq)
            ELSE CONCAT(CHAR(65 + (seq * 7) % 26), LOWER(CHAR(97 + (seq * 11) % 26)),
                        ELT(1 + seq % 6, 'rden', 'velle', 'mont', 'ssance', 'lier', 'thorne'), ' ', seq) END,
       CONCAT(ELT(1 + seq % 8, '雅', '澜', '锦', '墨', '素', '岚', '绮', '凯'), '品牌', seq),
       IF(seq % 50 = 0, 1, 0)
FROM seq_1_to_3000;

INSERT INTO brand_runway (id, title_en, title_cn, description_en, description_cn, created_at, updated_at, is_deleted,
                          image_count, brand_id, year, cover, source_url, collection_type, season, season_code)
SELECT seq,
       CONCAT('Collection ', seq, ' ', ELT(1 + seq % 5, 'Fall/Winter', 'Spring/Summer', 'Pre-Fall', 'Resort', 'Bridal')),
       CONCAT('系列 ', seq, ' ', ELT(1 + seq % 5, '秋冬', '春夏', '早秋', '度假', '婚纱')),
       CONCAT('The runway collection number ', seq, ', shown in ', 2010 + seq % 16, '.'),
       CONCAT('第 ', seq, ' 个秀场系列。'),
       @now - seq * 100, @now - seq * 50,
       IF(seq % 100 = 0, 1, 0),
       20,
       1 + (seq * 7919) % 3000,
       2010 + (seq * 31) % 16,
       CONCAT('/uploads/runway/', seq, '/00.jpg'),
       CONCAT('https://example.com/runway/', seq),
       ELT(1 + seq % 4, 'RTW', 'Couture', 'Menswear', 'Bridal'),
       ELT(1 + seq % 5, 'Fall', 'Spring', 'Pre-Fall', 'Resort', 'Bridal'),
       ELT(1 + seq % 5, 'FW', 'SS', 'PF', 'RES', 'BR')
FROM seq_1_to_60000;

-- Twenty images per look; the first is the look's cover.
INSERT INTO brand_runway_images (id, created_at, updated_at, is_deleted, image, runway_id, brand_id, name, sort_order)
SELECT seq,
       @now, @now,
       IF(seq % 211 = 0, 1, 0),
       CONCAT('/uploads/runway/', 1 + (seq - 1) DIV 20, '/', LPAD((seq - 1) % 20, 2, '0'), '.jpg'),
       1 + (seq - 1) DIV 20,
       1 + ((1 + (seq - 1) DIV 20) * 7919) % 3000,
       CONCAT('Look ', 1 + (seq - 1) % 20),
       (seq - 1) % 20
FROM seq_1_to_1200000;

INSERT INTO street_snap (id, title, year, city, cover, source_url, image_count, is_deleted, created_at, updated_at)
SELECT seq,
       CONCAT('Street style ', seq),
       2015 + seq % 11,
       ELT(1 + seq % 6, 'Paris', 'Milan', 'New York', 'London', 'Shanghai', 'Tokyo'),
       CONCAT('/uploads/street/', seq, '/00.jpg'),
       CONCAT('https://example.com/street/', seq),
       5 + (seq * 13) % 40,
       IF(seq % 100 = 0, 1, 0),
       @now - seq * 100, @now - seq * 50
FROM seq_1_to_20000;

INSERT INTO street_snap_images (id, snap_id, image, name, sort_order, is_deleted, created_at, updated_at)
SELECT seq,
       1 + (seq - 1) DIV 15,
       CONCAT('/uploads/street/', 1 + (seq - 1) DIV 15, '/', LPAD((seq - 1) % 15, 2, '0'), '.jpg'),
       CONCAT('Snap ', 1 + (seq - 1) % 15),
       (seq - 1) % 15,
       IF(seq % 307 = 0, 1, 0),
       @now, @now
FROM seq_1_to_300000;

-- Users share one bcrypt hash (cost 10) of the password "bench-password".
INSERT INTO users (id, created_at, updated_at, username, email, password_hash, is_deleted)
SELECT seq, @now, @now, CONCAT('user', seq), CONCAT('user', seq, '@bench.example'), '$2b$10$ycG2cUw25f/6JsFAZGfGn.6o2CyKqL2RaN9BPwv1Xjqu48VOm/F/e', 0
FROM seq_1_to_10000;

INSERT INTO favorites (created_at, user_id, target_type, target_uid, title, cover, brand)
SELECT @now - s.seq * 60, u.seq, IF(s.seq % 3 = 0, 'street', 'runway'), CONCAT('r', LPAD(u.seq * 20 + s.seq, 8, '0')),
       CONCAT('Look ', s.seq), CONCAT('/uploads/runway/', s.seq, '/00.jpg'), 'Brand'
FROM seq_1_to_10000 u JOIN seq_1_to_20 s;

INSERT INTO histories (viewed_at, user_id, target_uid)
SELECT @now - s.seq * 60, u.seq, CONCAT('r', LPAD(u.seq * 50 + s.seq, 8, '0'))
FROM seq_1_to_10000 u JOIN seq_1_to_50 s;

ANALYZE TABLE brand, brand_runway, brand_runway_images, street_snap, street_snap_images, users, favorites, histories;
