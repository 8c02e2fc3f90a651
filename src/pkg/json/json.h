#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace json {

/// A member name written in the program: quoted, with its colon, and checked to need no escape when
/// the program is built. Made with the `_key` literal: `w.key("id"_key)`.
struct Key {
  std::string_view quoted;  ///< "\"id\":"
};

namespace literals {

template <size_t N>
struct KeyText {
  char text[N + 2] = {};  // the quotes and the colon in place of the terminating null

  consteval KeyText(const char (&name)[N]) {
    text[0] = '"';
    for (size_t i = 0; i + 1 < N; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      // Not a constant expression, so a key that would need an escape does not compile.
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')
        throw "a JSON key literal must be plain ASCII that needs no escape";
      text[i + 1] = name[i];
    }
    text[N] = '"';
    text[N + 1] = ':';
  }
};

template <KeyText K>
constexpr Key operator""_key() {
  return Key{std::string_view(K.text, sizeof K.text)};
}

}  // namespace literals

/// Compact JSON writer with the exact escaping clients see: "<" ">" "&" as \u003c \u003e \u0026,
/// U+2028/U+2029 escaped, invalid UTF-8 written as U+FFFD.
class Writer {
 public:
  // Room for a typical detail answer from the start, instead of doubling up to it.
  Writer() : Writer(std::string()) {}
  /// Writes into `room`'s storage (its text is dropped), so that a buffer can serve one answer after
  /// another.
  explicit Writer(std::string room) : out_(std::move(room)) {
    out_.clear();
    out_.reserve(kStartBytes);
  }
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  /// A key fixed in the program: one append, with nothing to look at.
  void key(Key k) {
    put(k.quoted.size() + 1, [&](char* p) {
      if (needComma_) *p++ = ',';
      std::memcpy(p, k.quoted.data(), k.quoted.size());
      return p + k.quoted.size();
    });
    needComma_ = false;
  }
  void string(std::string_view s);
  void integer(int64_t v);
  void uinteger(uint64_t v);
  /// Whole numbers up to 2^53 without fraction or exponent, others in their shortest round-trip form.
  /// NaN and infinities are written as null and mark the writer failed().
  void number(double v);
  void boolean(bool v);
  void null();
  /// Appends text that already is JSON.
  void raw(std::string_view json);
  std::string& out() { return out_; }
  std::string take() { return std::move(out_); }
  /// True once a value had no JSON form (a non-finite number); the text is then not the value.
  bool failed() const { return failed_; }

 private:
  static constexpr size_t kStartBytes = 2048;
  // Appends what `write` puts at the pointer it is given (at most `most` bytes; it returns the end).
  // Punctuation, keys and numbers are a few bytes each: written in place, they cost no call.
  template <class Write>
  void put(size_t most, Write write) {
    const size_t at = out_.size();
    // g++ 12's library may pass a larger count than asked for: the size is ours, not the argument.
    out_.resize_and_overwrite(at + most,
                              [&](char* p, size_t) { return static_cast<size_t>(write(p + at) - p); });
  }
  // A whole number, after a comma when `comma` says.
  template <class T>
  void whole(T v, bool comma);
  // One punctuation byte, after a comma when one is due.
  void punctuate(char c, bool comma) {
    put(2, [&](char* p) {
      if (comma) *p++ = ',';
      *p++ = c;
      return p;
    });
  }
  void separate();
  std::string out_;
  bool needComma_ = false;
  bool failed_ = false;
};

/// Appends s as a JSON string literal (with quotes) to out. Each maximal invalid UTF-8 subsequence
/// becomes one \ufffd escape.
void appendString(std::string& out, std::string_view s);

// writeJson overloads for the basic types; records define their own writeJson(Writer&, const T&)
// (members in field order), found by argument-dependent lookup.
inline void writeJson(Writer& w, std::string_view s) { w.string(s); }
inline void writeJson(Writer& w, const std::string& s) { w.string(s); }
inline void writeJson(Writer& w, const char* s) { w.string(s); }
inline void writeJson(Writer& w, bool b) { w.boolean(b); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void writeJson(Writer& w, T v) {
  if constexpr (std::is_signed_v<T>)
    w.integer(v);
  else
    w.uinteger(v);
}
template <class T>
void writeJson(Writer& w, const std::vector<T>& list);
template <class T>
void writeJson(Writer& w, const std::optional<T>& v);
template <class T, class Less>
void writeJson(Writer& w, const std::map<std::string, T, Less>& m);

/// A list written as [] when empty; std::optional<std::vector<T>> without a value is null.
template <class T>
void writeJson(Writer& w, const std::vector<T>& list) {
  w.beginArray();
  for (const auto& item : list) writeJson(w, item);
  w.endArray();
}
template <class T>
void writeJson(Writer& w, const std::optional<T>& v) {
  if (v)
    writeJson(w, *v);
  else
    w.null();
}
/// Maps write their members in the map's order: ascending key order for the usual comparators.
template <class T, class Less>
void writeJson(Writer& w, const std::map<std::string, T, Less>& m) {
  w.beginObject();
  for (const auto& [k, v] : m) {
    w.key(k);
    writeJson(w, v);
  }
  w.endObject();
}

template <class T>
std::string Marshal(const T& value) {
  Writer w;
  writeJson(w, value);
  return w.take();
}

}  // namespace json
