#include "pkg/gzip/gzip.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "pkg/text/ascii.h"

namespace gzip {

namespace {

// On a runway list page (bench/gzip_bench.cpp) level 9 saves 1% more bytes for 1.3 times the time, and
// level 1 takes half the time for 9% more bytes; a kept answer is compressed once, so bytes win there.
constexpr int kLevel = 6;

// A weight in thousandths, as the qvalue grammar allows: "0" or "1", then at most three decimals.
constexpr int kFullWeight = 1000;

bool isOws(char c) { return c == ' ' || c == '\t'; }

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && isOws(s.front())) s.remove_prefix(1);
  while (!s.empty() && isOws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<int> parseQvalue(std::string_view s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int value = (s[0] - '0') * kFullWeight;
  if (s.size() == 1) return value;
  if (s[1] != '.' || s.size() > 5) return std::nullopt;
  int scale = kFullWeight / 10;
  for (char c : s.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  if (value > kFullWeight) return std::nullopt;
  return value;
}

// The weight of one list member `coding [ OWS ";" OWS "q=" qvalue ]`; nullopt when malformed. `coding`
// is set to the coding's name.
std::optional<int> parseMember(std::string_view member, std::string_view& coding) {
  size_t semicolon = member.find(';');
  coding = trimOws(member.substr(0, semicolon));
  if (coding.empty()) return std::nullopt;
  for (char c : coding)
    if (!isTokenChar(c)) return std::nullopt;
  if (semicolon == std::string_view::npos) return kFullWeight;
  // The weight is the only parameter this header has.
  std::string_view weight = trimOws(member.substr(semicolon + 1));
  if (weight.size() < 2 || text::lowerAscii(weight[0]) != 'q' || weight[1] != '=') return std::nullopt;
  return parseQvalue(weight.substr(2));
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor& threadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor = [] {
    libdeflate_compressor* made = libdeflate_alloc_compressor(kLevel);
    if (!made) throw std::bad_alloc();
    return std::unique_ptr<libdeflate_compressor, FreeCompressor>(made);
  }();
  return *compressor;
}

}  // namespace

bool accepts(std::string_view acceptEncoding) {
  std::optional<int> gzipWeight, anyWeight, identityWeight;
  bool empty = true;
  while (!acceptEncoding.empty()) {
    size_t comma = acceptEncoding.find(',');
    std::string_view member = trimOws(acceptEncoding.substr(0, comma));
    acceptEncoding.remove_prefix(comma == std::string_view::npos ? acceptEncoding.size() : comma + 1);
    if (member.empty()) continue;  // empty list members are allowed and mean nothing
    empty = false;
    std::string_view coding;
    std::optional<int> weight = parseMember(member, coding);
    if (!weight) return false;
    // A client that names gzip twice (directly and as x-gzip) and refuses it once has refused it.
    if (text::equalsIgnoreCase(coding, "gzip") || text::equalsIgnoreCase(coding, "x-gzip"))
      gzipWeight = std::min(*weight, gzipWeight.value_or(kFullWeight));
    else if (coding == "*")
      anyWeight = *weight;
    else if (text::equalsIgnoreCase(coding, "identity"))
      identityWeight = *weight;
  }
  if (empty) return false;
  const int weight = gzipWeight.value_or(anyWeight.value_or(0));
  // On a tie gzip wins: the client takes both and the compressed bytes are fewer.
  return weight > 0 && weight >= identityWeight.value_or(0);
}

std::string compress(std::string_view data) {
  libdeflate_compressor& compressor = threadCompressor();
  std::string out(libdeflate_gzip_compress_bound(&compressor, data.size()), '\0');
  size_t size = libdeflate_gzip_compress(&compressor, data.data(), data.size(), out.data(), out.size());
  // The bound always suffices: a zero here is a fault in the library or its use.
  if (size == 0) throw std::logic_error("gzip output exceeded its bound");
  out.resize(size);
  return out;
}

}  // namespace gzip
