// Compressing a catalogue answer: our gzip at its level, beside other levels and beside the digest
// every tagged answer already pays, so that the figures read as ratios within one run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libdeflate.h>

#include <memory>
#include <string>

#include "cache/etag.h"
#include "pkg/gzip/gzip.h"

namespace {

// Shaped and sized like runway list page 1 of the generated catalogue (about 12 KB): 24 looks with
// six images each, ids, paths and names that repeat with small changes.
std::string runwayListPage() {
  std::string body = "{\"data\":[";
  for (int i = 0; i < 24; ++i) {
    const int look = 59985 - i * 80;
    body += fmt::format(
        "{}{{\"id\":\"r00{:06d}\",\"brand_id\":\"00{:06d}\",\"title\":\"Collection {} Fall/Winter\","
        "\"cover\":\"/uploads/runway/{}/00.jpg\",\"brand_name\":\"Kmlier "
        "{}\",\"image_count\":20,\"images\":[",
        i ? "," : "", look * 7, look % 3000 * 11, look, look, 1 + look % 3000);
    for (int k = 1; k <= 6; ++k)
      body += fmt::format("{}{{\"image\":\"/uploads/runway/{}/{:02d}.jpg\",\"name\":\"Look {}\"}}",
                          k > 1 ? "," : "", look, k, k + 1);
    body += "]}";
  }
  return body + "],\"last_page\":2500}";
}

void BM_GzipRunwayListPage(benchmark::State& state) {
  const std::string body = runwayListPage();
  size_t out = 0;
  for (auto _ : state) {
    std::string packed = gzip::compress(body);
    out = packed.size();
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
  state.counters["in"] = double(body.size());
  state.counters["out"] = double(out);
}
BENCHMARK(BM_GzipRunwayListPage);

// Other levels, for the choice of ours: the size each gives and what it costs.
void BM_GzipLevel(benchmark::State& state) {
  const std::string body = runwayListPage();
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(int(state.range(0))), &libdeflate_free_compressor);
  std::string out(libdeflate_gzip_compress_bound(c.get(), body.size()), '\0');
  size_t size = 0;
  for (auto _ : state) {
    size = libdeflate_gzip_compress(c.get(), body.data(), body.size(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
  state.counters["out"] = double(size);
}
BENCHMARK(BM_GzipLevel)->Arg(1)->Arg(6)->Arg(9)->Arg(12);

// The reference: the entity tag of the same body, made for every tagged answer not served from the cache.
void BM_EtagRunwayListPage(benchmark::State& state) {
  const std::string body = runwayListPage();
  for (auto _ : state) benchmark::DoNotOptimize(cache::etagOf(body));
  state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
}
BENCHMARK(BM_EtagRunwayListPage);

}  // namespace
