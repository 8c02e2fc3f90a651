#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "database/args.h"

namespace database {

/// One cell of a result row in the text protocol; nullopt is SQL NULL.
using Cell = std::optional<std::string_view>;

/// Receives the rows of one statement's result.
class RowReader {
 public:
  virtual ~RowReader() = default;
  /// Called once with the result's column names, before any row; the names stay valid until the
  /// last row has been read.
  virtual void columns(std::span<const std::string_view> names) = 0;
  /// The error text says which value did not fit.
  virtual std::expected<void, std::string> row(std::span<const Cell> cells) = 0;
  /// Drops the rows read so far, before the statement runs again.
  virtual void restart() = 0;
};

template <class T>
concept Record = requires {
  std::tuple_size<decltype(T::Columns())>::value;
};

/// A single-column result read straight into a value.
template <class T>
concept Scalar = IntegerArg<T> || std::same_as<T, std::string>;

namespace detail {

template <class T>
constexpr std::string_view typeName() {
  if constexpr (std::is_signed_v<T>)
    return sizeof(T) == 1 ? "int8" : sizeof(T) == 2 ? "int16" : sizeof(T) == 4 ? "int32" : "int64";
  else
    return sizeof(T) == 1 ? "uint8" : sizeof(T) == 2 ? "uint16" : sizeof(T) == 4 ? "uint32" : "uint64";
}

// NULL reads as the zero value: a LEFT JOIN leaves the columns of a missing row NULL. For a cell that
// does not fit its field `assign` answers false, and `misfit` says why.
inline bool assign(std::string& field, const Cell& cell) {
  if (!cell) {
    field.clear();
    return true;
  }
  // Copied in place: assign() goes through the general replace, which costs more than the copy of a
  // typical cell.
  const std::string_view text = *cell;
  field.resize_and_overwrite(text.size(), [text](char* p, size_t) {
    if (!text.empty()) std::memcpy(p, text.data(), text.size());  // an empty view may hold null
    return text.size();
  });
  return true;
}

// Any decimal of up to 19 digits fits in 64 bits.
constexpr size_t kPlainDigits = 19;

template <IntegerArg T>
bool parseInteger(T& field, std::string_view text) {
  const char* end = text.data() + text.size();
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return false;
  field = value;
  return true;
}

template <IntegerArg T>
bool assign(T& field, const Cell& cell) {
  if (!cell) {
    field = 0;
    return true;
  }
  // Nearly every cell is a plain unsigned decimal that fits: read it here, and leave signs, errors
  // and the longest numbers to the general parse.
  const std::string_view text = *cell;
  if (!text.empty() && text.size() <= kPlainDigits) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    if (i == text.size() && value <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      field = static_cast<T>(value);
      return true;
    }
  }
  return parseInteger(field, text);
}

// Why a cell did not fit a field of type T (one that `assign` refused).
template <class T>
std::string misfit(const Cell& cell) {
  if constexpr (!IntegerArg<T>) {
    return "value does not fit";  // text always fits a string
  } else {
    const std::string_view text = cell.value_or(std::string_view());
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc::invalid_argument && std::is_unsigned_v<T> && text.starts_with('-')))
      return "value " + std::string(text) + " does not fit " + std::string(typeName<T>());
    return "value \"" + std::string(text) + "\" is not a whole number";
  }
}

template <class T>
struct Column {
  std::string_view name;
  bool (*set)(T&, const Cell&);
  std::string (*misfit)(const Cell&);
};

// The record's columns, built once per record type.
template <Record T>
const auto& columns() {
  using Cols = decltype(T::Columns());
  static const auto table = []<size_t... I>(std::index_sequence<I...>) {
    return std::array<Column<T>, sizeof...(I)>{
        {{std::get<I>(T::Columns()).name,
          [](T& r, const Cell& c) { return assign(r.*(std::get<I>(T::Columns()).member), c); },
          &misfit<
              std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(T::Columns()).member))>>}...}};
  }
  (std::make_index_sequence<std::tuple_size_v<Cols>>{});
  return table;
}

}  // namespace detail

/// Reads rows into records by column name; columns the record does not name are ignored and
/// fields the result lacks keep their zero values. With `limit` 1 only the first row is kept.
template <Record T>
class RecordReader final : public RowReader {
 public:
  RecordReader(std::vector<T>& out, size_t limit = SIZE_MAX) : out_(out), limit_(limit), start_(out.size()) {}
  // The column map may point into the reader itself.
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  void columns(std::span<const std::string_view> names) override {
    const auto& table = detail::columns<T>();
    names_ = names;
    // Rows arrive one by one, their number unknown: room for a usual page at once spares the moves of
    // records with strings that growing a row at a time costs.
    if (out_.size() < limit_) out_.reserve(out_.size() + std::min(limit_ - out_.size(), kFirstRows));
    // Results as wide as the stack room allows, which is every one the program reads, need no heap.
    targets_ = names.size() <= targetRoom_.size() ? std::span(targetRoom_).first(names.size())
                                                  : std::span(targetHeap_.emplace(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      targets_[i] = nullptr;
      for (const auto& column : table)
        if (column.name == names[i]) {
          targets_[i] = &column;
          break;
        }
    }
  }

  std::expected<void, std::string> row(std::span<const Cell> cells) override {
    if (out_.size() >= limit_) return {};
    // Filled in place: a record with strings costs a move otherwise.
    T& record = out_.emplace_back();
    for (size_t i = 0; i < cells.size(); ++i) {
      const detail::Column<T>* column = targets_[i];
      if (column && !column->set(record, cells[i])) {
        out_.pop_back();
        return std::unexpected("column \"" + std::string(names_[i]) + "\": " + column->misfit(cells[i]));
      }
    }
    return {};
  }

  void restart() override { out_.resize(start_); }

 private:
  static constexpr size_t kTargetRoom = 32;
  static constexpr size_t kFirstRows = 32;
  std::vector<T>& out_;
  size_t limit_;
  size_t start_;
  std::span<const std::string_view> names_;
  std::array<const detail::Column<T>*, kTargetRoom> targetRoom_;
  std::optional<std::vector<const detail::Column<T>*>> targetHeap_;
  std::span<const detail::Column<T>*> targets_;
};

/// Reads the first column of each row.
template <Scalar T>
class ScalarReader final : public RowReader {
 public:
  ScalarReader(std::vector<T>& out, size_t limit = SIZE_MAX) : out_(out), limit_(limit), start_(out.size()) {}

  void columns(std::span<const std::string_view> names) override {
    name_ = names.empty() ? std::string_view() : names.front();
  }

  std::expected<void, std::string> row(std::span<const Cell> cells) override {
    if (out_.size() >= limit_ || cells.empty()) return {};
    T value{};
    if (!detail::assign(value, cells.front()))
      return std::unexpected("column \"" + std::string(name_) + "\": " + detail::misfit<T>(cells.front()));
    out_.push_back(std::move(value));
    return {};
  }

  void restart() override { out_.resize(start_); }

 private:
  std::vector<T>& out_;
  size_t limit_;
  size_t start_;
  std::string_view name_;
};

}  // namespace database
