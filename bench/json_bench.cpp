/*
 * Times the writing of one list answer, 24 looks with six images each, through json::Writer. The
 * page is built once before the loop; each pass then starts an empty writer, opens the outer
 * object and hands the whole vector to json::writeJson, which relies on the overloads here for the
 * element types.
 */
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/json/json.h"

namespace {

// Shaped like a runway-look list entry: ASCII ids and URLs, mixed-language titles.
struct Image {
  std::string image;
  std::string name;
};

struct Look {
  std::string id;
  std::string brandID;
  std::string title;
  std::string cover;
  std::string brandName;
  // Set to 40 + i, so 40 to 63, and independent of the six entries that images really holds.
  uint16_t imageCount;
  std::optional<std::vector<Image>> images;
};

void writeJson(json::Writer& w, const Image& img) {
  w.beginObject();
  w.key("image");
  w.string(img.image);
  w.key("name");
  w.string(img.name);
  w.endObject();
}

void writeJson(json::Writer& w, const Look& look) {
  w.beginObject();
  w.key("id");
  w.string(look.id);
  w.key("brand_id");
  w.string(look.brandID);
  w.key("title");
  w.string(look.title);
  w.key("cover");
  w.string(look.cover);
  w.key("brand_name");
  w.string(look.brandName);
  w.key("image_count");
  w.uinteger(look.imageCount);
  w.key("images");
  json::writeJson(w, look.images);
  w.endObject();
}

std::vector<Look> listPage() {
  std::vector<Look> page;
  for (int i = 0; i < 24; ++i) {
    // Odd i takes the ASCII title and even i the Chinese one, so the writer meets both single-byte
    // and multi-byte text. The last initializer engages the optional with an empty vector; without
    // it, look.images-> below would be undefined behaviour.
    Look look{fmt::format("r00{:06d}", i * 7919),
              "001dMYH4",
              i % 2 ? fmt::format("Maison Atelier Fall/Winter 2024 Ready-to-Wear Look {}", i)
                    : fmt::format("梅森工作室 2024 秋冬成衣系列 第{}套", i),
              fmt::format("/uploads/runway/2024/fw/maison-atelier/cover-{:04d}.jpg", i),
              "Maison Atelier & Co.",
              uint16_t(40 + i),
              std::vector<Image>{}};
    for (int k = 0; k < 6; ++k) {
      look.images->push_back(
          {fmt::format("/uploads/runway/2024/fw/maison-atelier/look-{:04d}-{:02d}.jpg", i, k),
           fmt::format("Look {} — detail {}", i, k)});
    }
    page.push_back(std::move(look));
  }
  return page;
}

void BM_RunwayListPage(benchmark::State& state) {
  const std::vector<Look> page = listPage();
  size_t bytes = 0;
  for (auto _ : state) {
    json::Writer w;
    w.beginObject();
    w.key("data");
    json::writeJson(w, page);
    w.key("last_page");
    w.integer(42);
    w.endObject();
    // Every pass writes the same page, so the size kept from the last one, times the iterations,
    // is the total reported below.
    bytes = w.out().size();
    benchmark::DoNotOptimize(w.out().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_RunwayListPage);

}  // namespace
