#pragma once
// How a record or an enumeration declares its JSON form once; see json/json.hpp for use.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kyv::json {

// The argument type that finds a type's `describe` function by argument-dependent lookup.
template <class T>
struct tag {};

// How a field may be missing.
enum class Presence : unsigned char {
  // Must be present in the object form and in the array form.
  required,
  // A std::optional: absent or null in the object form is none; the array form must still hold
  // the element (null allowed).
  optional,
  // Absent in the object form keeps the value the record is default-constructed with; the array
  // form may end before it.
  defaulted,
};

template <class T, class M>
struct Field {
  using record_type = T;
  using member_type = M;
  std::string_view key;
  M T::*member;
  Presence presence;
};

template <class T, class... Fields>
struct Record {
  using record_type = T;
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class E>
struct Variant {
  E value;
  std::string_view name;
};

namespace detail {
template <class M>
struct is_std_optional : std::false_type {};
template <class M>
struct is_std_optional<std::optional<M>> : std::true_type {};
}  // namespace detail

// A field that must be given.
template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  static_assert(!detail::is_std_optional<M>::value, "an optional member is declared with json::optional");
  return {key, member, Presence::required};
}

// A std::optional field: absent or null reads as none, none is written as null.
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view key, std::optional<M> T::*member) {
  return {key, member, Presence::optional};
}

// A field that keeps its default member value when absent.
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::defaulted};
}

// A record named `name` in the reader's messages ("struct <name>"), fields in declaration order.
template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::record_type, T> && ...), "every field must belong to the record");
  return {name, std::tuple<Fields...>(fields...)};
}

// An enumeration written as one of its names.
template <class E, std::size_t N>
constexpr std::array<Variant<E>, N> variants(const Variant<E> (&list)[N]) {
  static_assert(std::is_enum_v<E>);
  std::array<Variant<E>, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = list[i];
  return out;
}

}  // namespace kyv::json
