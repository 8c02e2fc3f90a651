#pragma once

#include <tuple>
#include <utility>

namespace repository {

/// A statement argument that is bound only when its filter is in use.
template <class T>
struct Maybe {
  bool present;
  const T& value;
};

template <class T>
Maybe<T> maybe(bool present, const T& value) {
  return {present, value};
}

namespace detail {

template <class F, class Acc>
auto bindEach(F& f, const Acc& acc);
template <class F, class Acc, class T, class... Rest>
auto bindEach(F& f, const Acc& acc, const Maybe<T>& first, const Rest&... rest);
template <class F, class Acc, class T, class... Rest>
auto bindEach(F& f, const Acc& acc, const T& first, const Rest&... rest);

template <class F, class Acc>
auto bindEach(F& f, const Acc& acc) {
  return std::apply(f, acc);
}

template <class F, class Acc, class T, class... Rest>
auto bindEach(F& f, const Acc& acc, const Maybe<T>& first, const Rest&... rest) {
  if (first.present) return bindEach(f, std::tuple_cat(acc, std::tie(first.value)), rest...);
  return bindEach(f, acc, rest...);
}

template <class F, class Acc, class T, class... Rest>
auto bindEach(F& f, const Acc& acc, const T& first, const Rest&... rest) {
  return bindEach(f, std::tuple_cat(acc, std::tie(first)), rest...);
}

}  // namespace detail

/// Calls f with the arguments in order, leaving out every Maybe that is not present. The SQL text
/// for each combination of filters is built once; this lets one call site bind any of them
/// without assembling an argument list at run time.
template <class F, class... A>
auto bindPresent(F&& f, const A&... args) {
  return detail::bindEach(f, std::tuple<>{}, args...);
}

}  // namespace repository
