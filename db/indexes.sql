-- Secondary indexes for the catalogue queries on a large catalogue. Loaded once, after schema.sql,
-- into a fresh database. Every list reads live rows only (is_deleted = 0), so each index starts
-- with is_deleted and then carries what its statements filter, sort or count by; InnoDB appends
-- the primary key id to each, which the id tie-breaks of the sort orders use.

-- The brand filter of the look list and the latest look per brand.
CREATE INDEX idx_brand_id ON brand_runway (brand_id);

-- Every list page reads the images of its looks, and every detail all of them, by look.
CREATE INDEX idx_runway_sort ON brand_runway_images (runway_id, sort_order);

-- The same for the images of street snaps.
CREATE INDEX idx_snap_sort ON street_snap_images (snap_id, sort_order);

-- Brand rankings (total images or number of looks per brand), the "has live looks" test of the
-- brand list and the look count by brand: all read from this index alone.
CREATE INDEX idx_live_brand ON brand_runway (is_deleted, brand_id, image_count);

-- The runway-look list: its count and the choice of a page's ids read this index alone under any
-- combination of the year, season, collection and brand filters. The default order ranks the
-- season code, which no index order follows, so a page is sorted from these narrow entries, and
-- only within the years the page can reach (see the next index).
CREATE INDEX idx_live_list ON brand_runway (is_deleted, year, season_code, collection_type, season, brand_id);

-- Looks in year order: the last year a page can reach (found with the count), and both year
-- orders of the list, read in index order.
CREATE INDEX idx_live_year ON brand_runway (is_deleted, year);

-- Street snaps: the default order (image count, then id, both descending) and the feed's popular
-- list read this index backwards and stop after one page.
CREATE INDEX idx_live_images ON street_snap (is_deleted, image_count);

-- Street snaps by year: the year filter and both year orders.
CREATE INDEX idx_live_year ON street_snap (is_deleted, year);
