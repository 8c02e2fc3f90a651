-- Secondary indexes for the catalogue lists on a large catalogue. Loaded once, after schema.sql,
-- into a fresh database. Every list reads live rows only (is_deleted = 0), so each index starts
-- with is_deleted and then carries what its statements filter, sort or count by; InnoDB appends
-- the primary key id to each, which the id tie-breaks of the sort orders use.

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
