// Entity tags and the If-None-Match list.
#include "cache/etag.h"

#include <gtest/gtest.h>

namespace {

TEST(EtagTest, TagsAreQuotedAndFollowTheBytes) {
  const std::string tag = cache::etagOf("{\"data\":[]}");
  EXPECT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  // The first 128 bits of the body's SHA-256, in lower-case hex (from Python's hashlib): tags that
  // clients hold stay valid from one build to the next.
  EXPECT_EQ(tag, "\"8fe32e407a1038ee38753b70e5374b3a\"");
  EXPECT_EQ(cache::etagOf("{\"data\":[]}"), tag);
  EXPECT_NE(cache::etagOf("{\"data\":[] }"), tag);
}

TEST(EtagTest, NoneMatchList) {
  const std::string tag = "\"abc\"";
  struct Case {
    std::string header;
    bool hits;
  };
  for (const Case& c : std::vector<Case>{{"\"abc\"", true},
                                         {"*", true},
                                         {"\"x\", \"abc\"", true},
                                         {"\"x\",\"abc\"", true},
                                         {" W/\"abc\" ", true},
                                         {"\"x\", *", true},
                                         {"\"ab\"", false},
                                         {"\"abcd\"", false},
                                         {"abc", false},
                                         {"\"abc", false},
                                         {"\"x\", abc", false},
                                         {"", false},
                                         {"\"a,bc\"", false}}) {
    EXPECT_EQ(cache::noneMatchHits(c.header, tag), c.hits) << c.header;
  }
}

}  // namespace
