// The gzip coding: which Accept-Encoding values take it, and that its bytes decompress to the input.
#include "pkg/gzip/gzip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gunzip.h"

namespace {

TEST(GzipTest, AcceptEncoding) {
  struct Case {
    std::string header;
    bool accepts;
  };
  for (const Case& c : std::vector<Case>{
           // Named, in any case, among others, as its alias.
           {"gzip", true},
           {"GZip", true},
           {"deflate, gzip, br, zstd", true},
           {"x-gzip", true},
           {"X-GZIP;q=0.5", true},
           {"br,gzip", true},
           {" , gzip ,", true},
           // Weights, with blanks around the semicolon and the name "q" in either case.
           {"gzip;q=1", true},
           {"gzip;q=1.000", true},
           {"gzip ; Q=0.001", true},
           {"gzip;q=0", false},
           {"gzip;q=0.000", false},
           {"gzip;q=0, x-gzip", false},
           {"deflate, gzip;q=0", false},
           // "*" covers gzip unless gzip is named.
           {"*", true},
           {"*;q=0.1", true},
           {"*;q=0", false},
           {"*, gzip;q=0", false},
           {"gzip, *;q=0", true},
           // Identity is taken anyway; named with a higher weight it is preferred.
           {"identity", false},
           {"identity, gzip", true},
           {"identity;q=0, gzip", true},
           {"gzip;q=0.5, identity", false},
           {"gzip;q=0.5, identity;q=0.5", true},
           {"br, deflate", false},
           {"gzipx", false},
           // Empty or malformed: nothing but the plain bytes.
           {"", false},
           {" , ", false},
           {"gzip;q=2", false},
           {"gzip;q=1.5", false},
           {"gzip;q=0.1234", false},
           {"gzip;q=.5", false},
           {"gzip;q=", false},
           {"gzip;q = 1", false},
           {"gzip;level=1", false},
           {"gzip;", false},
           {"gzip, br;q=x", false},
           {"gz\"ip\"", false},
           {";q=1", false},
       }) {
    EXPECT_EQ(gzip::accepts(c.header), c.accepts) << "'" << c.header << "'";
  }
}

TEST(GzipTest, RoundTrip) {
  std::string json = "{\"data\":[";
  for (int i = 0; i < 200; ++i)
    json += "{\"id\":\"r" + std::to_string(i * 7919) + "\",\"title\":\"Look " + std::to_string(i) +
            "\",\"cover\":\"c" + std::to_string(i) + ".jpg\"},";
  json += "{}],\"last_page\":3}";
  for (const std::string& input : {json, std::string(), std::string("\0\xff\x80 binary", 10)}) {
    const std::string packed = gzip::compress(input);
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b") << "a gzip member starts with its magic bytes";
    EXPECT_EQ(testing_support::gunzip(packed), input);
  }
  EXPECT_LT(gzip::compress(json).size(), json.size() / 4);
}

}  // namespace
