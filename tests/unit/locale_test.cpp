/*
 * Checks how a language is settled: reducing text to cn or en, picking between two translations,
 * and choosing a locale from an optional parameter and a language header.
 */
#include "service/locale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Only the exact text cn counts; nothing is trimmed or lower-cased here, unlike the parameter in
// localeFrom().
TEST(Locale, NormalizeLocale) {
  EXPECT_EQ(service::normalizeLocale("cn"), "cn");
  for (const char* other : {"en", "CN", "zh", "", " cn", "fr"})
    EXPECT_EQ(service::normalizeLocale(other), "en");
}

// An empty translation falls back to the other language, but a single space counts as text.
TEST(Locale, PickLocale) {
  struct Case {
    const char* locale;
    const char* en;
    const char* cn;
    const char* want;
  };
  const Case cases[] = {
      {"cn", "Alpha", "", "Alpha"},       {"cn", "Alpha", "阿尔法", "阿尔法"},
      {"en", "", "阿尔法", "阿尔法"},     {"en", "Alpha", "阿尔法", "Alpha"},
      {"fr", "Alpha", "阿尔法", "Alpha"}, {"CN", "Alpha", "阿尔法", "Alpha"},
      {"en", " ", "阿尔法", " "},         {"cn", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::pickLocale(c.locale, c.en, c.cn), c.want) << c.locale;
    // Fresh copies, because the call below may empty them.
    std::string en = c.en, cn = c.cn;
    EXPECT_EQ(service::pickLocale(c.locale, std::move(en), std::move(cn)), c.want) << c.locale << ", moved";
  }
  // Strings passed as they stand are copied from, never emptied: callers go on to use them.
  std::string en = "Alpha", cn = "阿尔法";
  EXPECT_EQ(service::pickLocale("cn", en, cn), "阿尔法");
  EXPECT_EQ(service::pickLocale("en", en, cn), "Alpha");
  EXPECT_EQ(en, "Alpha");
  EXPECT_EQ(cn, "阿尔法");
}

// The parameter wins if it is cn or en after trimming and lower-casing. Otherwise the first
// Chinese or English header entry decides: fr-FR is passed over and ZH-tw gives cn. zh_CN and zhx
// don't count as Chinese.
TEST(Locale, LocaleFrom) {
  struct Case {
    std::optional<std::string> param;
    const char* header;
    const char* want;
  };
  const Case cases[] = {
      {"CN", "en-US", "cn"},
      {" en\t", "zh-CN", "en"},
      {"zh", "en", "en"},  // not a locale value: the header decides
      {"zh-cn", "", "en"},
      {"", "zh", "cn"},
      {std::nullopt, "zh-CN,zh;q=0.9,en;q=0.8", "cn"},
      {std::nullopt, "en-US,zh-CN;q=0.9", "en"},
      {std::nullopt, "fr-FR, ZH-tw;q=0.5", "cn"},
      {std::nullopt, "zh_CN", "en"},
      {std::nullopt, "english", "en"},
      {std::nullopt, "*", "en"},
      {std::nullopt, "", "en"},
      {std::nullopt, "fr;q=1, de", "en"},
      {std::nullopt, " ,, zh ;q=0.1", "cn"},
      {std::nullopt, "zhx,en", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::localeFrom(c.param, c.header), c.want)
        << c.param.value_or("(none)") << " | " << c.header;
  }
}

}  // namespace
