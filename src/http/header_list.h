#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Header = std::pair<std::string, std::string>;

/// The header lines of one message, in order. A connection serves its requests one after another
/// with one list: a cleared list keeps its strings, so that the next request's lines reuse their
/// room instead of allocating it again.
class HeaderList {
 public:
  std::span<const Header> lines() const { return {lines_.data(), size_}; }
  std::span<Header> lines() { return {lines_.data(), size_}; }

  void clear() {
    // An idle connection keeps the room of a usual request, not of the largest one it was sent.
    if (lines_.size() > kKeptLines) {
      lines_.resize(kKeptLines);
      lines_.shrink_to_fit();
    }
    // Lines past size_ were trimmed when they were last cleared, or are removed response lines of ours.
    for (size_t i = 0; i < std::min(size_, lines_.size()); ++i)
      for (std::string* s : {&lines_[i].first, &lines_[i].second})
        if (s->capacity() > kKeptBytes) std::string().swap(*s);
    size_ = 0;
  }

  void add(std::string_view name, std::string_view value) {
    if (size_ == lines_.size()) lines_.emplace_back();
    Header& line = lines_[size_++];
    line.first.assign(name);
    line.second.assign(value);
  }

  /// Removes the lines `drop` says so of, keeping the order of the others.
  template <class Drop>
  void removeIf(Drop drop) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i)
      if (!drop(lines_[i])) {
        if (kept != i) std::swap(lines_[kept], lines_[i]);
        ++kept;
      }
    size_ = kept;
  }

 private:
  static constexpr size_t kKeptLines = 32;
  static constexpr size_t kKeptBytes = 1024;
  std::vector<Header> lines_;  ///< the first size_ are the message's
  size_t size_ = 0;
};

}  // namespace http
