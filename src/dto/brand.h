#pragma once

#include <string>

#include "pkg/json/json.h"

namespace dto {

/// A brand as clients see it: its public ID, the name in the request's language and both stored names.
struct PublicBrand {
  std::string UID;
  std::string Name;
  std::string NameEn;
  std::string NameCn;
};

void writeJson(json::Writer& w, const PublicBrand& v);

}  // namespace dto
