/*
 * Times two steps on either side of a database statement, with no server involved: reading text
 * cells into model objects, and putting arguments into a statement's placeholders. Input is
 * prepared before each loop, and a refused row or a failed expansion is reported as a benchmark
 * error.
 */
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "database/expand.h"
#include "database/row.h"
#include "model/brand_runway.h"

namespace {

// The images of one runway look as the text protocol hands them over: every cell a string.
struct ImageRows {
  // Names and cells pair up by position, so this order must match the order of values in each row
  // below.
  std::vector<std::string> names{"id",        "created_at", "updated_at", "is_deleted", "image",
                                 "runway_id", "brand_id",   "name",       "sort_order"};
  std::vector<std::vector<std::string>> text;

  // For k = 3 the row holds id 1180003, path ending in 03.jpg, name "Look 4" and sort order 3.
  ImageRows() {
    for (int k = 0; k < 20; ++k)
      text.push_back({std::to_string(1180000 + k), "1700000000", "1700000000", "0",
                      fmt::format("/uploads/runway/59985/{:02d}.jpg", k), "59985", "1216",
                      fmt::format("Look {}", k + 1), std::to_string(k)});
  }
};

void BM_RunwayImageRows(benchmark::State& state) {
  const ImageRows rows;
  // These views borrow the strings in rows, which must stay alive and unchanged while they are
  // used.
  const std::vector<std::string_view> names(rows.names.begin(), rows.names.end());
  std::vector<std::vector<database::Cell>> cells;
  for (const auto& row : rows.text) cells.emplace_back(row.begin(), row.end());
  for (auto _ : state) {
    // A new vector each pass, so its growth is part of the measured time.
    std::vector<model::BrandRunwayImage> out;
    database::RecordReader<model::BrandRunwayImage> reader(out);
    reader.columns(names);
    for (const auto& row : cells)
      if (!reader.row(row)) state.SkipWithError("row refused");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cells.size()));
}
BENCHMARK(BM_RunwayImageRows);

// The image statement of runway detail, with its two arguments.
void BM_ExpandStatement(benchmark::State& state) {
  constexpr std::string_view kSql =
      "SELECT * FROM brand_runway_images WHERE runway_id = ? AND is_deleted = ? "
      "ORDER BY sort_order ASC, id ASC";
  const database::QuoteFunc quote = database::QuoteForLog;
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!database::Expand(kSql, database::Args(std::string_view("59985"), 0), quote, out))
      state.SkipWithError("expand failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ExpandStatement);

}  // namespace
