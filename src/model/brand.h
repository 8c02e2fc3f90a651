/*
 * Describes a brand row as a plain struct whose Columns() pairs each column name with the member
 * that holds it.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "database/columns.h"

namespace model {

struct Brand {
  uint32_t ID = 0;
  uint32_t CreatedAt = 0;
  uint32_t UpdatedAt = 0;
  std::string NameEn;
  std::string NameCn;
  uint8_t IsDeleted = 0;

  static constexpr auto Columns() {
    using database::col;
    // A new field needs an entry here too, or code that goes by Columns() does not see it.
    return std::tuple{col("id", &Brand::ID),
                      col("created_at", &Brand::CreatedAt),
                      col("updated_at", &Brand::UpdatedAt),
                      col("name_en", &Brand::NameEn),
                      col("name_cn", &Brand::NameCn),
                      col("is_deleted", &Brand::IsDeleted)};
  }
};

}  // namespace model
