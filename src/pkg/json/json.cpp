#include "pkg/json/json.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

namespace {

// Byte classes: 0 copies as it stands; 1 is ASCII that needs an escape; 2 starts a multi-byte
// sequence (or is a byte that cannot start one) and goes through validation.
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> c{};
  for (int b = 0; b < 0x20; ++b) c[b] = 1;
  for (unsigned char b : {'"', '\\', '<', '>', '&'}) c[b] = 1;
  for (int b = 0x80; b < 0x100; ++b) c[b] = 2;
  return c;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default:
      const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      out.append(esc, sizeof esc);
  }
}

bool isCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at s[i] (i points at a byte >= 0x80), or the negated
// length of its maximal invalid subpart: the lead byte and the continuation bytes that could
// still have belonged to a valid sequence. Second-byte ranges exclude overlongs, surrogates and
// code points above U+10FFFF.
int sequenceAt(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  if (i + 1 >= s.size()) return -1;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return -1;
  for (int k = 2; k <= need; ++k) {
    if (i + k >= s.size() || !isCont(static_cast<unsigned char>(s[i + k]))) return -k;
  }
  return need + 1;
}

#if defined(__SSE2__)
// One bit per byte of the sixteen at `p` that does not copy as it stands. Inlined: a call per block
// costs as much as the block.
[[gnu::always_inline]] inline int specialMask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // A signed comparison: bytes of 0x80 and above are negative, so this also finds non-ASCII.
  const __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  // Spelled out: a loop over the five bytes is not unrolled, and broadcasts each of them anew.
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i lt = _mm_cmpeq_epi8(v, _mm_set1_epi8('<'));
  const __m128i gt = _mm_cmpeq_epi8(v, _mm_set1_epi8('>'));
  const __m128i amp = _mm_cmpeq_epi8(v, _mm_set1_epi8('&'));
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(control, quote), _mm_or_si128(backslash, lt)), _mm_or_si128(gt, amp));
  return _mm_movemask_epi8(special);
}
#endif

// How many leading bytes copy as they stand (class 0): sixteen at a time where the machine allows.
size_t plainPrefix(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    for (; i + 16 <= n; i += 16)
      if (const int mask = specialMask(p + i)) return i + static_cast<size_t>(__builtin_ctz(mask));
    if (i == n) return n;
    // The last sixteen bytes overlap ones already found plain, so the first found is past them.
    const size_t last = n - 16;
    const int mask = specialMask(p + last);
    return mask ? last + static_cast<size_t>(__builtin_ctz(mask)) : n;
  }
  if (n > 0) {
    // Keys and short values: one block, from a copy, as reading past the view could leave its page.
    char block[16] = {};
    std::memcpy(block, p, n);
    const int mask = specialMask(block) & ((1 << n) - 1);
    return mask ? static_cast<size_t>(__builtin_ctz(mask)) : n;
  }
  return 0;
#else
  while (i < n && kClass[static_cast<unsigned char>(p[i])] == 0) ++i;
  return i;
#endif
}

// Appends `before` (unless 0), s as a JSON string literal, then `after` (unless 0). Most strings need
// no escape, and a key with its separators is then one write.
void appendQuoted(std::string& out, char before, std::string_view s, char after) {
  const size_t plain = plainPrefix(s);
  if (plain == s.size()) {
    // The common case, ids, URLs and English text: one write of the quoted bytes.
    const size_t at = out.size();
    const size_t size = at + s.size() + 2 + (before != 0) + (after != 0);
    // g++ 12's library may pass a larger count than asked for: the size is ours, not the argument.
    out.resize_and_overwrite(size, [&](char* p, size_t) {
      char* q = p + at;
      if (before != 0) *q++ = before;
      *q++ = '"';
      if (!s.empty()) std::memcpy(q, s.data(), s.size());  // an empty view may hold null
      q += s.size();
      *q++ = '"';
      if (after != 0) *q = after;
      return size;
    });
    return;
  }
  out.reserve(out.size() + s.size() + 4);
  if (before != 0) out += before;
  out += '"';
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = plain;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    const uint8_t cls = kClass[b];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 1) {
      out.append(s.data() + run, i - run);
      appendEscape(out, b);
      run = ++i;
      continue;
    }
    const int n = sequenceAt(s, i);
    if (n > 0) {
      // U+2028 and U+2029 end lines in JavaScript source, so they are escaped.
      if (n == 3 && b == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        out.append(s.data() + run, i - run);
        out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        run = i + 3;
      }
      i += n;
      continue;
    }
    out.append(s.data() + run, i - run);
    out += "\\ufffd";
    i += -n;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  if (after != 0) out += after;
}

}  // namespace

void appendString(std::string& out, std::string_view s) { appendQuoted(out, 0, s, 0); }

void Writer::separate() {
  if (needComma_) out_ += ',';
}

void Writer::beginObject() {
  punctuate('{', needComma_);
  needComma_ = false;
}

void Writer::endObject() {
  punctuate('}', false);
  needComma_ = true;
}

void Writer::beginArray() {
  punctuate('[', needComma_);
  needComma_ = false;
}

void Writer::endArray() {
  punctuate(']', false);
  needComma_ = true;
}

void Writer::key(std::string_view k) {
  appendQuoted(out_, needComma_ ? ',' : 0, k, ':');
  needComma_ = false;
}

void Writer::string(std::string_view s) {
  appendQuoted(out_, needComma_ ? ',' : 0, s, 0);
  needComma_ = true;
}

// The longest 64-bit decimal, sign included.
constexpr size_t kDigitsRoom = 20;

template <class T>
void Writer::whole(T v, bool comma) {
  put(1 + kDigitsRoom, [&](char* p) {
    if (comma) *p++ = ',';
    return std::to_chars(p, p + kDigitsRoom, v).ptr;
  });
}

void Writer::integer(int64_t v) {
  whole(v, needComma_);
  needComma_ = true;
}

void Writer::uinteger(uint64_t v) {
  whole(v, needComma_);
  needComma_ = true;
}

void Writer::number(double v) {
  separate();
  needComma_ = true;
  if (!std::isfinite(v)) {
    // JSON has no form for these; null keeps the text well-formed and failed() tells the caller.
    failed_ = true;
    out_ += "null";
    return;
  }
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  if (v == std::trunc(v) && std::fabs(v) <= kExactLimit) {
    whole(static_cast<int64_t>(v), false);
    return;
  }
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  needComma_ = true;
}

void Writer::null() {
  separate();
  out_ += "null";
  needComma_ = true;
}

void Writer::raw(std::string_view json) {
  separate();
  out_ += json;
  needComma_ = true;
}

}  // namespace json
