#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "database/db.h"

namespace testing_support {

// A small catalogue that shows the rules of the lists. Rankings by live looks: by total images
// Alpha (700) > the deleted brand 7 (300) > beta (27) > 9Nine (10) > 无名 (5) > Sigma (1); by number
// of looks beta (26) first.
//
// Brands: 1 Alpha, 2 beta (no Chinese name), 3 9Nine (digit initial), 4 and 5 without an English
// name (5 without looks), 6 Gamma (no looks), 7 deleted (with live looks), 8 Delta (only deleted
// looks), 10 Sigma.
// Looks of Alpha in the default order: 104, 102 (2024 FW), 105 (PF), 101 (SS), 106 (RES), 107 (other
// code), 103 (2023 FW); 108 (2025) is deleted. Look 101 has nine live images, one of them its
// cover; 102 only deleted images; 104 only its cover; 106 has no cover.
// Snaps in the default order: 502, 501 (20 images each), 503 (5), 505 (1, city " Milan"); 504 deleted.
inline const std::vector<std::string>& catalogueStatements() {
  static const std::vector<std::string> statements = [] {
    std::vector<std::string> s = {
        "DELETE FROM brand",
        "DELETE FROM brand_runway",
        "DELETE FROM brand_runway_images",
        "DELETE FROM street_snap",
        "DELETE FROM street_snap_images",
        "INSERT INTO brand (id, name_en, name_cn, is_deleted) VALUES "
        "(1, 'Alpha', '阿尔法', 0), (2, 'beta', '', 0), (3, '9Nine', '九', 0), (4, '', '无名', 0), "
        "(5, '', '空', 0), (6, 'Gamma', '伽马', 0), (7, 'Deleted', '删除', 1), (8, 'Delta', '德尔塔', 0), "
        "(10, 'Sigma', '西格玛', 0)",
        "INSERT INTO brand_runway (id, brand_id, year, season_code, collection_type, season, image_count, "
        "cover, title_en, title_cn, description_en, description_cn, is_deleted) VALUES "
        "(101, 1, 2024, 'SS', 'RTW', 'Spring', 100, 'c101.jpg', 'Alpha SS24', '阿尔法 24 春夏', "
        "'Light', '轻盈', 0),"
        "(102, 1, 2024, 'FW', 'RTW', 'Fall', 100, 'c102.jpg', 'Alpha FW24', '阿尔法 24 秋冬', 'Warm', '', 0),"
        "(103, 1, 2023, 'FW', 'RTW', 'Fall', 100, 'c103.jpg', 'Alpha FW23', '阿尔法 23 秋冬', '', '', 0),"
        "(104, 1, 2024, 'FW', 'Couture', 'Fall', 100, 'c104.jpg', 'Alpha Couture FW24', '', '', '', 0),"
        "(105, 1, 2024, 'PF', ' RTW', 'Pre-Fall', 100, 'c105.jpg', 'Alpha PF24', '阿尔法 24 早秋', "
        "'', '', 0),"
        "(106, 1, 2024, 'RES', 'RTW', 'Resort', 100, '', 'Alpha RES24', '阿尔法 24 度假', '', '', 0),"
        "(107, 1, 2024, 'XX', 'RTW', 'Other', 100, 'c107.jpg', 'Alpha XX24', '', '', '', 0),"
        "(108, 1, 2025, 'FW', 'RTW', 'Fall', 100, 'c108.jpg', 'Alpha FW25', '', '', '', 1),"
        "(226, 2, 2001, 'FW', 'RTW', 'Fall', 2, 'c226.jpg', '', '乙', '', '', 0),"
        "(301, 3, 2022, 'FW', 'RTW', 'Fall', 10, 'c301.jpg', 'Nine FW22', '', '', '', 0),"
        "(401, 4, 2021, 'SS', 'RTW', 'Spring', 5, 'c401.jpg', 'Nameless SS21', '无名 21 春夏', '', '', 0),"
        "(701, 7, 2020, 'FW', 'RTW', 'Fall', 300, 'c701.jpg', 'Gone FW20', '', '', '', 0),"
        "(801, 8, 2019, 'FW', 'RTW', 'Fall', 1000, 'c801.jpg', 'Delta FW19', '', '', '', 1),"
        "(1001, 10, 2018, 'SS', 'RTW', 'Spring', 1, 'c1001.jpg', 'Sigma SS18', '', '', '', 0)",
        "INSERT INTO brand_runway_images (id, runway_id, brand_id, sort_order, image, name, is_deleted) "
        "VALUES "
        "(1001, 101, 1, 1, 'c101.jpg', 'cover', 0), (1002, 101, 1, 2, 'i2.jpg', 'two', 0),"
        "(1003, 101, 1, 3, 'i3.jpg', 'three', 0), (1004, 101, 1, 3, 'i3b.jpg', 'three b', 0),"
        "(1005, 101, 1, 4, 'gone.jpg', 'gone', 1), (1006, 101, 1, 5, 'i5.jpg', 'five', 0),"
        "(1007, 101, 1, 6, 'i6.jpg', 'six', 0), (1008, 101, 1, 7, 'i7.jpg', 'seven', 0),"
        "(1009, 101, 1, 8, 'i8.jpg', 'eight', 0), (1010, 101, 1, 0, 'i0.jpg', 'zero', 0),"
        "(1020, 102, 1, 1, 'd.jpg', 'deleted', 1), (1040, 104, 1, 1, 'c104.jpg', 'cover only', 0),"
        "(1060, 106, 1, 1, '', 'blank', 0), (1061, 106, 1, 2, 'r6.jpg', 'six', 0)",
        "INSERT INTO street_snap (id, title, year, city, cover, image_count, is_deleted) VALUES "
        "(501, 'Paris A', 2024, 'Paris', 's501.jpg', 20, 0),"
        "(502, 'Paris B', 2023, 'Paris', 's502.jpg', 20, 0),"
        "(503, 'Tokyo <night>', 2024, 'Tokyo', 's503.jpg', 5, 0),"
        "(504, 'Gone', 2025, 'Paris', 's504.jpg', 99, 1),"
        "(505, 'Milan', 2022, ' Milan', 's505.jpg', 1, 0)",
        "INSERT INTO street_snap_images (id, snap_id, sort_order, image, name, is_deleted) VALUES "
        "(5001, 501, 1, 's501.jpg', 'cover', 0), (5002, 501, 2, 'p2.jpg', 'two', 0),"
        "(5003, 501, 3, 'p3.jpg', 'three', 0), (5004, 501, 4, 'p4.jpg', 'four', 0),"
        "(5005, 501, 5, 'p5.jpg', 'five', 0), (5006, 501, 6, 'p6.jpg', 'six', 0),"
        "(5007, 501, 7, 'p7.jpg', 'seven', 0), (5008, 501, 8, 'p8.jpg', 'eight', 0),"
        "(5009, 501, 9, 'gone.jpg', 'gone', 1), (5021, 502, 1, 'q1.jpg', 'one', 0)",
    };
    // Twenty-five small looks of beta make it the brand with the most looks and give it two pages.
    std::string bulk =
        "INSERT INTO brand_runway (id, brand_id, year, season_code, collection_type, season, image_count, "
        "cover, title_en, title_cn, is_deleted) VALUES ";
    for (int i = 0; i < 25; ++i)
      bulk += fmt::format("{}({}, 2, 2000, 'SS', 'Bulk', 'Spring', 1, 'b{}.jpg', 'Bulk {}', '', 0)",
                          i ? ", " : "", 201 + i, 201 + i, i);
    s.push_back(bulk);
    return s;
  }();
  return statements;
}

/// Replaces the catalogue tables' rows with the fixture catalogue.
inline void loadCatalogue(database::Db& db) {
  call::Context bg;
  for (const auto& sql : catalogueStatements()) {
    auto r = db.exec(bg, sql);
    if (!r) throw std::runtime_error(r.error().message + " in " + sql.substr(0, 60));
  }
}

}  // namespace testing_support
