#include <gtest/gtest.h>

#include "middleware/loggers.h"

namespace middleware {
namespace {

TEST(MaskTokenQuery, MasksEveryTokenAndRewritesTheQuery) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"", ""},
      {"locale=cn", "locale=cn"},                // no token: unchanged
      {"b=2&a=1", "b=2&a=1"},                    // not even sorted
      {"token=", "token="},                      // an empty token is not masked
      {"token=&token=abc", "token=&token=abc"},  // only the first value counts
      {"token=abc", "token=%2A%2A%2A"},
      {"token=abc&locale=cn", "locale=cn&token=%2A%2A%2A"},
      {"z=1&token=abc&a=x+y&token=def&a=%2F",
       "a=x+y&a=%2F&token=%2A%2A%2A&z=1"},  // values of a name keep their order
      {"tok%65n=abc", "token=%2A%2A%2A"},
      {"token=abc&q=%E4%B8%AD~-_.!", "q=%E4%B8%AD~-_.%21&token=%2A%2A%2A"},
      {"token=abc&&flag&=v", "=v&flag=&token=%2A%2A%2A"},
      {"token=abc%zz", "***"},  // does not parse
      {"locale=cn&x=%", "***"},
      {"token=abc&x=%4", "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskTokenQuery(c.raw), c.want) << c.raw;
}

TEST(SSGLogLine, Layout) {
  using namespace std::chrono_literals;
  EXPECT_EQ(ssgLogLine("2024/05/06 - 07:08:09", 200, 1234567ns, "127.0.0.1", "GET", "/api/v1/ssg/brands/hot",
                       "locale=cn&token=%2A%2A%2A"),
            "[SSG] 2024/05/06 - 07:08:09 | 200 |    1.234567ms |       127.0.0.1 | GET     "
            "/api/v1/ssg/brands/hot?locale=cn&token=%2A%2A%2A\n");
  EXPECT_EQ(ssgLogLine("2024/05/06 - 07:08:09", 40, 90s, "2001:db8::1234:5678:9abc", "OPTIONS", "/x", ""),
            "[SSG] 2024/05/06 - 07:08:09 |  40 |         1m30s | 2001:db8::1234:5678:9abc | OPTIONS /x\n");
  // Microseconds pad by characters, not bytes; control characters cannot start a new line.
  EXPECT_EQ(ssgLogLine("t", 401, 56us, "::1", "GET", "/a\nb\x7f", ""),
            "[SSG] t | 401 |          56µs |             ::1 | GET     /a%0Ab%7F\n");
}

}  // namespace
}  // namespace middleware
