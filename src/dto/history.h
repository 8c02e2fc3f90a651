/*
 * Holds what a client sends to record a view and the item written back as JSON; BodyReader is only
 * declared, so including this pulls in no body decoding.
 */
#pragma once

#include <cstdint>
#include <string>

#include "pkg/json/json.h"

namespace dto {

class BodyReader;

struct HistoryAdd {
  std::string TargetUID;

  void Read(BodyReader& r);
};

struct HistoryItem {
  std::string ID;
  uint32_t ViewedAt = 0;
};

void writeJson(json::Writer& w, const HistoryItem& item);

}  // namespace dto
