#include <gtest/gtest.h>

#include <charconv>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "database/row.h"
#include "model/brand_runway.h"
#include "model/refresh_token.h"

namespace database {
namespace {

// Feeds one row with the given column names and cells to a reader.
template <class T>
std::expected<std::vector<T>, std::string> read(std::vector<std::string_view> names,
                                                std::vector<Cell> cells) {
  std::vector<T> out;
  if constexpr (Record<T>) {
    RecordReader<T> reader(out);
    reader.columns(names);
    if (auto ok = reader.row(cells); !ok) return std::unexpected(ok.error());
  } else {
    ScalarReader<T> reader(out);
    reader.columns(names);
    if (auto ok = reader.row(cells); !ok) return std::unexpected(ok.error());
  }
  return out;
}

TEST(RecordReader, MapsColumnsByNameAndIgnoresOthers) {
  auto rows = read<model::RunwayRow>({"rn", "brand_name_en", "id", "year", "title_cn"},
                                     {"1", "Maison", "42", "2024", std::nullopt});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = rows->front();
  EXPECT_EQ(r.ID, 42u);
  EXPECT_EQ(r.Year, 2024);
  EXPECT_EQ(r.BrandNameEn, "Maison");
  EXPECT_EQ(r.TitleCn, "");  // NULL, as a LEFT JOIN leaves it
  EXPECT_EQ(r.BrandID, 0u);  // not selected
}

// Wider results than the reader keeps room for on the stack map the same way, to the last column.
TEST(RecordReader, MapsEveryColumnOfAWideResult) {
  std::vector<std::string> extra;
  for (int i = 0; i < 40; ++i) extra.push_back("x" + std::to_string(i));
  std::vector<std::string_view> names(extra.begin(), extra.end());
  std::vector<Cell> cells(names.size(), Cell("junk"));
  names[3] = "title_en";
  cells[3] = "Look";
  names.back() = "id";
  cells.back() = "42";
  auto rows = read<model::RunwayRow>(names, cells);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->front().ID, 42u);
  EXPECT_EQ(rows->front().TitleEn, "Look");
  // A refusal past the stack room still names its column.
  cells.back() = "-1";
  EXPECT_EQ(read<model::RunwayRow>(names, cells).error(), "column \"id\": value -1 does not fit uint32");
}

TEST(RecordReader, RefusesValuesThatDoNotFitTheField) {
  struct Case {
    std::string_view column;
    std::string_view value;
    std::string_view want;
  } cases[] = {
      {"year", "70000", "column \"year\": value 70000 does not fit uint16"},
      {"id", "-1", "column \"id\": value -1 does not fit uint32"},
      {"id", "4294967296", "column \"id\": value 4294967296 does not fit uint32"},
      {"image_count", "12abc", "column \"image_count\": value \"12abc\" is not a whole number"},
      {"id", "", "column \"id\": value \"\" is not a whole number"},
  };
  for (const auto& c : cases) {
    auto rows = read<model::RunwayRow>({c.column}, {c.value});
    ASSERT_FALSE(rows) << c.column << "=" << c.value;
    EXPECT_EQ(rows.error(), c.want);
  }
}

TEST(RecordReader, ReadsTheWholeRangeOfEachType) {
  auto rows = read<model::RefreshToken>({"id", "user_id", "revoked", "expires_at"},
                                        {"18446744073709551615", "4294967295", "255", "0"});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->front().ID, UINT64_MAX);
  EXPECT_EQ(rows->front().UserID, UINT32_MAX);
  EXPECT_EQ(rows->front().Revoked, 255);
  EXPECT_FALSE(read<model::RefreshToken>({"revoked"}, {"256"}));
  // The longest decimals the quick path reads, at the edge of the signed range.
  EXPECT_EQ(read<int64_t>({"n"}, {"9223372036854775807"}).value().front(), INT64_MAX);
  EXPECT_FALSE(read<int64_t>({"n"}, {"9223372036854775808"}));
  EXPECT_EQ(read<uint64_t>({"n"}, {"9999999999999999999"}).value().front(), 9999999999999999999u);
}

// What the library's own parse makes of a whole cell: the value, or nothing when any of it is not one.
template <class T>
std::optional<T> reference(std::string_view text) {
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class T>
void expectAsTheLibraryReads(std::string_view text) {
  auto got = read<T>({"n"}, {text});
  const std::optional<T> want = reference<T>(text);
  ASSERT_EQ(got.has_value(), want.has_value()) << "\"" << text << "\"";
  if (want) {
    EXPECT_EQ(got->front(), *want) << "\"" << text << "\"";
  }
}

// Integer cells are read by a quick path of our own before the library's parse: at every length, and
// with a stray byte at each place, a cell must read as the library's parse alone reads it.
TEST(RecordReader, ReadsIntegersAsTheLibraryDoesAtEveryLengthAndPlace) {
  std::mt19937_64 random(7);
  // Bytes next to the digits ('/' and ':'), signs, and bytes past ASCII.
  const std::string stray("/: -+a\x00\x7f\x80\xfa\xff", 11);
  for (size_t length = 1; length <= 21; ++length) {
    for (int round = 0; round < 20; ++round) {
      std::string text(length, '0');
      for (char& c : text) c = static_cast<char>('0' + random() % 10);
      if (round == 0) text.assign(length, '9');
      if (round == 1) text.assign(length, '0');
      expectAsTheLibraryReads<uint64_t>(text);
      expectAsTheLibraryReads<uint32_t>(text);
      for (size_t at = 0; at < length; ++at) {
        std::string bad = text;
        bad[at] = stray[(at + static_cast<size_t>(round)) % stray.size()];
        expectAsTheLibraryReads<uint64_t>(bad);
      }
    }
  }
}

TEST(RecordReader, ARefusedRowLeavesNoRecordBehind) {
  std::vector<model::RunwayRow> out;
  RecordReader<model::RunwayRow> reader(out);
  std::vector<std::string_view> names{"id", "year"};
  reader.columns(names);
  std::vector<Cell> good{"1", "2024"}, bad{"2", "70000"};
  ASSERT_TRUE(reader.row(good));
  ASSERT_FALSE(reader.row(bad));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.front().ID, 1u);
}

TEST(ScalarReader, ReadsTheFirstColumn) {
  auto ids = read<int64_t>({"count(*)"}, {"-7"});
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->front(), -7);
  auto names = read<std::string>({"target_uid"}, {std::nullopt});
  ASSERT_TRUE(names);
  EXPECT_EQ(names->front(), "");
  EXPECT_EQ(read<uint8_t>({"n"}, {"300"}).error(), "column \"n\": value 300 does not fit uint8");
}

TEST(RefreshToken, IsValidUntilTheEndOfItsExpirySecond) {
  model::RefreshToken t;
  t.ExpiresAt = 1000;
  EXPECT_TRUE(t.IsValid(1000));
  EXPECT_FALSE(t.IsValid(1001));
  t.Revoked = 1;
  EXPECT_FALSE(t.IsValid(999));
}

}  // namespace
}  // namespace database
