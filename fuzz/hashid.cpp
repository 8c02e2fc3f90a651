// Public IDs read from paths and parameters: any text either decodes or is refused, and whatever
// decodes names the row whose canonical public ID decodes the same way.
#include "pkg/hashid/hashid.h"

#include <cstdint>
#include <string_view>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool keyed = (hashid::Init("fuzz-hashid-secret"), true);
  (void)keyed;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto id = hashid::Decode(text)) {
    const std::string canonical = hashid::Encode(*id);
    FUZZ_CHECK(canonical.size() == 8);
    auto again = hashid::Decode(canonical);
    FUZZ_CHECK(again && *again == *id);
  }
  if (auto typed = hashid::DecodeTyped(text)) {
    auto again = hashid::DecodeTyped(hashid::EncodeTyped(typed->Type, typed->ID));
    FUZZ_CHECK(again && again->Type == typed->Type && again->ID == typed->ID);
  }
  return 0;
}
