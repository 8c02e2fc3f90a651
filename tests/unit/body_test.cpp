/*
 * Checks dto::Decode, which turns a JSON request body into a typed record or gives no value when
 * the body is unfit. The tests feed it raw text for different record types and read the fields
 * back, so that bad syntax, missing keys, wrong types and empty required strings are told apart
 * from bodies that pass. They share no state and can run in any order.
 */
#include "dto/body.h"

#include <gtest/gtest.h>

#include "dto/auth.h"
#include "dto/favorite.h"
#include "dto/history.h"

namespace {

TEST(BodyTest, LoginRequestDecodesOrIsInvalid) {
  // Keys may come in any order and unknown ones are passed over, yet they still count: extra with
  // one small array inside is accepted, while deep with forty nested arrays makes the whole body
  // invalid.
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"account":"demo","password":"pw"})", true},
      {R"({"password":"pw","account":"demo","remember":true,"extra":{"x":[1]}})", true},
      {R"( {"account":"demo","password":"pw"} )", true},
      {"", false},
      {"null", false},
      {"[]", false},
      {R"("account")", false},
      {R"({"account":"demo","password":"pw")", false},  // truncated
      {R"({"account":"demo","password":"pw"} x)", false},
      {R"({"account":"demo"})", false},
      {R"({"account":"","password":"pw"})", false},
      {R"({"account":null,"password":"pw"})", false},
      {R"({"account":42,"password":"pw"})", false},
      {R"({"account":["demo"],"password":"pw"})", false},
      {"{\"account\":\"d\xff\",\"password\":\"pw\"}", false},  // invalid UTF-8
      {R"({"account":"demo","password":"pw","deep":)" + std::string(40, '[') + std::string(40, ']') + "}",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(dto::Decode<dto::LoginRequest>(c.body).has_value(), c.ok) << c.body;

  // JSON escapes are resolved while decoding: the one for U+00E9 becomes the two UTF-8 bytes C3
  // A9, and the escaped quote becomes a plain one.
  auto req = dto::Decode<dto::LoginRequest>(R"({"account":" Demo ","password":"p\u00e9\"w"})");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Account, " Demo ");  // taken as sent
  EXPECT_EQ(req->Password, "p\xc3\xa9\"w");
}

TEST(BodyTest, OptionalStringsAcceptNullAndAbsence) {
  auto add = dto::Decode<dto::FavoriteAdd>(
      R"({"target_type":"runway","target_uid":"r1","title":null,"cover":"c.jpg"})");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->TargetType, "runway");
  EXPECT_EQ(add->TargetUID, "r1");
  EXPECT_EQ(add->Title, "");
  EXPECT_EQ(add->Cover, "c.jpg");
  EXPECT_EQ(add->Brand, "");

  // A null or missing optional string reads as empty, but a number or false in its place fails the
  // body, as does an empty target_uid or a missing target_type.
  for (std::string body : {R"({"target_type":"runway","target_uid":"r1","title":5})",
                           R"({"target_type":"runway","target_uid":"r1","brand":false})",
                           R"({"target_type":"runway","target_uid":""})", R"({"target_uid":"r1"})"})
    EXPECT_FALSE(dto::Decode<dto::FavoriteAdd>(body)) << body;
}

TEST(BodyTest, StringListsMustBePresentAndHoldOnlyStrings) {
  auto check = dto::Decode<dto::FavoriteCheck>(R"({"ids":["a","b","a"]})");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->IDs, (std::vector<std::string>{"a", "b", "a"}));
  auto empty = dto::Decode<dto::FavoriteCheck>(R"({"ids":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IDs.empty());

  // An empty list is valid input, so a missing or null ids must fail rather than pass for one. One
  // element that is no string spoils the whole list.
  for (std::string body : {R"({})", R"({"ids":null})", R"({"ids":"a"})", R"({"ids":["a",1]})",
                           R"({"ids":["a",null]})", R"({"ids":{"0":"a"}})"})
    EXPECT_FALSE(dto::Decode<dto::FavoriteCheck>(body)) << body;
}

TEST(BodyTest, RefreshAndHistoryBodies) {
  EXPECT_EQ(dto::Decode<dto::RefreshRequest>(R"({"refresh_token":"abc","x":1})")->RefreshToken, "abc");
  EXPECT_FALSE(dto::Decode<dto::RefreshRequest>(R"({"refresh_token":123})"));
  EXPECT_EQ(dto::Decode<dto::HistoryAdd>(R"({"target_uid":" s1 "})")->TargetUID, " s1 ");
  EXPECT_FALSE(dto::Decode<dto::HistoryAdd>(R"({"target_uid":7})"));
  EXPECT_FALSE(dto::Decode<dto::HistoryAdd>(R"({"target_uid":""})"));
}

}  // namespace
