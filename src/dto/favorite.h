#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/json/json.h"

namespace dto {

class BodyReader;

struct FavoriteAdd {
  std::string TargetType;  ///< "runway" or "street"
  std::string TargetUID;
  std::string Title;
  std::string Cover;
  std::string Brand;

  void Read(BodyReader& r);
};

/// Ids one check may ask about: each becomes a bound value of one statement.
inline constexpr size_t kMaxCheckIDs = 1000;

struct FavoriteCheck {
  std::vector<std::string> IDs;

  void Read(BodyReader& r);
};

struct FavoriteItem {
  std::string ID;
  std::string Type;
  std::string Title;
  std::string Cover;
  std::string Brand;
  uint32_t AddedAt = 0;
};

void writeJson(json::Writer& w, const FavoriteItem& item);

}  // namespace dto
