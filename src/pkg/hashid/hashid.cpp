/*
 * Turns 32-bit row ids into fixed-width base-62 text and back through a keyed Feistel network.
 * Encoding permutes the id with the round keys and then writes digits; decoding trims white space,
 * reads the digits and runs the rounds backwards. The keys live in one process-wide state, filled
 * by Init or, if that has not run, by the first call that needs them. Ids encoded under one key
 * decode to other numbers under another, without an error.
 */
#include "pkg/hashid/hashid.h"

#include <openssl/sha.h>

#include <array>
#include <atomic>
#include <mutex>

#include "pkg/text/space.h"

namespace hashid {

namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kWidth = 8;
// Changing this, the round count, the alphabet or the key derivation changes the ids already
// handed out.
constexpr uint32_t kMultiplier = 0x9E3779B1;
constexpr int kRounds = 8;

constexpr std::array<int8_t, 256> kDigit = [] {
  std::array<int8_t, 256> d{};
  d.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) d[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return d;
}();

// Keys are written by Init at start and only read afterwards; the flag publishes them to other
// threads, and the mutex keeps a lazy first use from racing with another one.
struct State {
  std::mutex mu;
  std::string fallbackSalt;
  std::array<uint32_t, 4> keys{};
  bool emptyKey = false;
  std::atomic<bool> inited{false};
};

State& state() {
  static State s;
  return s;
}

// The caller holds st.mu. The first 16 bytes of the SHA-256 digest become four big-endian words,
// and the flag is stored last so that a reader who sees it set also sees the keys.
void initLocked(State& st, std::string_view secret) {
  std::string_view source = secret.empty() ? std::string_view(st.fallbackSalt) : secret;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
  for (size_t i = 0; i < st.keys.size(); ++i) {
    st.keys[i] = uint32_t(digest[4 * i]) << 24 | uint32_t(digest[4 * i + 1]) << 16 |
                 uint32_t(digest[4 * i + 2]) << 8 | uint32_t(digest[4 * i + 3]);
  }
  st.emptyKey = source.empty();
  st.inited.store(true, std::memory_order_release);
}

const std::array<uint32_t, 4>& ensure() {
  State& st = state();
  if (!st.inited.load(std::memory_order_acquire)) {
    std::lock_guard lock(st.mu);
    // Checked again under the lock, as another thread may have derived the keys while this one
    // waited.
    if (!st.inited.load(std::memory_order_relaxed)) initLocked(st, "");
  }
  return st.keys;
}

// Writes x's base-62 digits ending just before `end`, as many as it has: the caller's buffer holds the
// leading zeros.
void writeBase62(char* end, uint32_t x) {
  // Digits come out lowest first, so the pointer moves backwards: 125 writes "1", then "2" before
  // it. Zero writes nothing, and a 32-bit value needs at most six digits.
  for (; x != 0; x /= 62) *--end = kAlphabet[x % 62];
}

// Need not be invertible: inverse() recomputes the same value and cancels it by XOR.
uint32_t round(uint32_t h, uint32_t k) {
  const uint32_t t = h * kMultiplier + k;
  return (t ^ (t >> 16)) & 0xFFFF;
}

uint32_t forward(uint32_t v, const std::array<uint32_t, 4>& keys) {
  uint32_t l = v >> 16, r = v & 0xFFFF;
  for (int i = 0; i < kRounds; ++i) {
    const uint32_t next = l ^ round(r, keys[i % 4]);
    l = r;
    r = next;
  }
  return l << 16 | r;
}

// A forward step turns (l, r) into (r, l ^ round(r)), so the old r is the present l. The keys run
// in reverse order.
uint32_t inverse(uint32_t v, const std::array<uint32_t, 4>& keys) {
  uint32_t l = v >> 16, r = v & 0xFFFF;
  for (int i = 0; i < kRounds; ++i) {
    const uint32_t prev = r ^ round(l, keys[(kRounds - 1 - i) % 4]);
    r = l;
    l = prev;
  }
  return l << 16 | r;
}

std::expected<uint32_t, Error> decodeStr(std::string_view s, const std::array<uint32_t, 4>& keys) {
  auto x = fromBase62(s);
  if (!x) return x;
  return inverse(*x, keys);
}

}  // namespace

// Does not touch keys already derived; the salt is read at the next derivation with an empty
// secret.
void SetFallbackSalt(std::string salt) {
  State& st = state();
  std::lock_guard lock(st.mu);
  st.fallbackSalt = std::move(salt);
}

void Init(std::string_view secret) {
  State& st = state();
  std::lock_guard lock(st.mu);
  initLocked(st, secret);
}

bool UsingEmptyKey() {
  // The flag means nothing until keys have been derived.
  ensure();
  return state().emptyKey;
}

std::string toBase62(uint32_t x) {
  std::string out(kWidth, '0');
  writeBase62(out.data() + kWidth, x);
  return out;
}

std::expected<uint32_t, Error> fromBase62(std::string_view s) {
  uint32_t x = 0;
  // Any byte outside the alphabet, including every byte of a non-ASCII character, is refused.
  for (char c : s) {
    const int8_t d = kDigit[static_cast<unsigned char>(c)];
    if (d < 0) return std::unexpected(Error{"invalid hashid: 含非法字符"});
    // "1a" gives 1 * 62 + 10 = 72.
    x = x * 62 + uint32_t(d);
  }
  return x;
}

std::string Encode(uint32_t id) { return toBase62(forward(id, ensure())); }

std::expected<uint32_t, Error> Decode(std::string_view s) {
  const auto& keys = ensure();
  s = text::trimUnicodeSpace(s);
  if (s.empty()) return std::unexpected(Error{"empty hashid"});
  return decodeStr(s, keys);
}

std::string EncodeTyped(char type, uint32_t id) {
  // Built in place: a list answer encodes an id for every entry.
  std::string out(1 + kWidth, '0');
  out[0] = type;
  writeBase62(out.data() + out.size(), forward(id, ensure()));
  return out;
}

std::expected<Typed, Error> DecodeTyped(std::string_view s) {
  const auto& keys = ensure();
  s = text::trimUnicodeSpace(s);
  // One type byte and at least one digit.
  if (s.size() < 2) return std::unexpected(Error{"invalid typed hashid"});
  auto id = decodeStr(s.substr(1), keys);
  if (!id) return std::unexpected(id.error());
  return Typed{s[0], *id};
}

}  // namespace hashid
