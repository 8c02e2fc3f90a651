#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace testing_support {

/// Which of two users acts while the other's rows sit beside its own. Isolation is tested both
/// ways, since a comparison that leaks only upwards (`>=`) or only downwards (`<=`) shows in one
/// direction alone.
enum class Acting { kLower, kHigher };

inline const auto kBothDirections = ::testing::Values(Acting::kLower, Acting::kHigher);

inline std::string actingName(const ::testing::TestParamInfo<Acting>& info) {
  return info.param == Acting::kLower ? "LowerIdActs" : "HigherIdActs";
}

inline void PrintTo(Acting acting, std::ostream* os) {
  *os << (acting == Acting::kLower ? "the lower id acts" : "the higher id acts");
}

}  // namespace testing_support
