/*
 * Reads and writes each supported C++ type as JSON through a Codec<T> specialisation. Reading is
 * driven by a Reader: a JSON scalar is given to read_scalar, and an opening array or object to
 * read_open, which hands the reader a table of function pointers (SlotOps, SequenceOps, MapOps,
 * RecordInfo) for reaching nested values through void pointers. Writing builds a
 * nlohmann::ordered_json tree recursively, and returns false with a WriteError on failure. Records
 * and enumerations are found through a describe(tag<T>{}) overload, and the table for each record
 * type is built once, on first use.
 */
#pragma once
// Reading and writing of each supported C++ type: texts, booleans, integers, floats, optionals,
// lists, maps, raw JSON values, declared records and declared enumerations.
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace kyv::json {

// Specialised below for every type the reader and writer know.
template <class T>
struct Codec;

namespace detail {

// A failure of the writer: the only one is a number JSON cannot hold.
struct WriteError {
  // Filled by the failing writer; a record's field writer then appends the field's name.
  std::string description;
  // Set once a field name has been appended, so that outer records leave the message naming only
  // the innermost field.
  bool has_field = false;
};

// These two adapters hide T behind void pointers, so the reader can fill values of types it does
// not know; dest must point at a T.
template <class T>
bool read_scalar_fn(void* dest, Scalar& value, Reader& reader) {
  return Codec<T>::read_scalar(*static_cast<T*>(dest), value, reader);
}
template <class T>
bool read_open_fn(void* dest, bool object, Reader& reader) {
  return Codec<T>::read_open(*static_cast<T*>(dest), object, reader);
}
// One table per type, built at compile time and shared by every field, element and map value of
// that type.
template <class T>
inline constexpr SlotOps kSlotOps{&read_scalar_fn<T>, &read_open_fn<T>};

template <class T>
concept Described = requires {
  describe(tag<T>{});
};

// True only when describe returns a Record; this is what tells a record description apart from an
// enumeration's list of names.
template <class D>
struct is_record_description : std::false_type {};
template <class T, class... F>
struct is_record_description<Record<T, F...>> : std::true_type {};

template <class T>
concept RecordType = Described<T> && is_record_description<std::remove_cvref_t<decltype(describe(tag<T>{}))>>::value;

template <class T>
concept EnumType = std::is_enum_v<T> && Described<T>;

// The description is built once per type and kept in a function-local static, so references into
// it, such as field addresses, stay valid for the whole run.
template <class T>
const auto& description() {
  static const auto value = describe(tag<T>{});
  return value;
}

// The stored lambda receives the object and this Field as void pointers, and casts them back to
// apply the member pointer. FieldSlot stays a plain type while &field points into the static
// description.
template <class T, class M>
FieldSlot field_slot(const Field<T, M>& field) {
  return FieldSlot{field.key, field.presence, &kSlotOps<M>,
                   [](void* object, const void* f) -> void* {
                     const auto* typed = static_cast<const Field<T, M>*>(f);
                     return &(static_cast<T*>(object)->*(typed->member));
                   },
                   &field};
}

// Built once per type, with fields in declared order. A record named Foo with three fields gets
// "struct Foo" and "struct Foo with 3 elements"; with one field, the text reads "with 1 element".
template <class T>
const RecordInfo& record_info() {
  static const RecordInfo info = [] {
    const auto& desc = description<T>();
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(desc.fields)>>;
    RecordInfo out;
    out.type_text = fmt::format("struct {}", desc.name);
    out.length_text = fmt::format("struct {} with {} element{}", desc.name, count, count == 1 ? "" : "s");
    std::apply([&](const auto&... f) { (out.fields.push_back(field_slot(f)), ...); }, desc.fields);
    return out;
  }();
  return info;
}

bool write_float(float value, nlohmann::ordered_json& out, WriteError& error);
bool write_double(double value, nlohmann::ordered_json& out, WriteError& error);
bool write_raw(const nlohmann::json& value, nlohmann::ordered_json& out, WriteError& error);

// The name of a number type in the reader's messages; empty for a type the reader does not take.
template <class T>
inline constexpr std::string_view kNumberName{};
template <>
inline constexpr std::string_view kNumberName<std::uint8_t> = "u8";
template <>
inline constexpr std::string_view kNumberName<std::uint16_t> = "u16";
template <>
inline constexpr std::string_view kNumberName<std::uint32_t> = "u32";
template <>
inline constexpr std::string_view kNumberName<std::uint64_t> = "u64";
template <>
inline constexpr std::string_view kNumberName<std::int32_t> = "i32";
template <>
inline constexpr std::string_view kNumberName<std::int64_t> = "i64";
template <>
inline constexpr std::string_view kNumberName<float> = "f32";
template <>
inline constexpr std::string_view kNumberName<double> = "f64";

// Requiring a name excludes bool (handled by Codec<bool>) and width types without a name, such as
// int16, so no two specialisations match the same type.
template <class T>
concept Integer = std::integral<T> && !kNumberName<T>.empty();
template <class T>
concept Floating = std::floating_point<T> && !kNumberName<T>.empty();

// A scalar that stands in for a whole container in messages about type.
template <class T>
struct NoContainer {
  // A scalar type that meets an array or object reports an invalid container, naming the scalar
  // that was expected.
  static bool read_open(T&, bool object, Reader& reader) {
    return reader.invalid_container(object, Codec<T>::expected());
  }
};

}  // namespace detail

template <>
struct Codec<std::string> : detail::NoContainer<std::string> {
  static constexpr std::string_view expected() { return "a string"; }
  static bool read_scalar(std::string& dest, detail::Scalar& value, detail::Reader& reader) {
    if (value.kind != detail::ScalarKind::string) return reader.invalid_type(value, expected());
    // The parsed text is moved out of the scalar rather than copied.
    dest = std::move(*value.text);
    return true;
  }
  static bool write(const std::string& value, nlohmann::ordered_json& out, detail::WriteError&) {
    out = value;
    return true;
  }
};

template <>
struct Codec<bool> : detail::NoContainer<bool> {
  static constexpr std::string_view expected() { return "a boolean"; }
  static bool read_scalar(bool& dest, detail::Scalar& value, detail::Reader& reader) {
    if (value.kind != detail::ScalarKind::boolean) return reader.invalid_type(value, expected());
    dest = value.boolean;
    return true;
  }
  static bool write(bool value, nlohmann::ordered_json& out, detail::WriteError&) {
    out = value;
    return true;
  }
};

// Integers accept only integral JSON numbers in their range: a fraction is a type error,
// a number outside the range a value error.
template <detail::Integer T>
struct Codec<T> : detail::NoContainer<T> {
  static constexpr std::string_view expected() { return detail::kNumberName<T>; }
  // A fraction is a floating scalar and falls to invalid_type. Whole numbers reach store: 300 read
  // as u8, or -1 read as u32, fail in_range and become invalid_value.
  static bool read_scalar(T& dest, detail::Scalar& value, detail::Reader& reader) {
    switch (value.kind) {
      case detail::ScalarKind::unsigned_integer:
        return store(dest, value.unsigned_integer, value, reader);
      case detail::ScalarKind::signed_integer:
        return store(dest, value.signed_integer, value, reader);
      default:
        return reader.invalid_type(value, expected());
    }
  }
  static bool write(T value, nlohmann::ordered_json& out, detail::WriteError&) {
    out = value;
    return true;
  }

 private:
  template <class N>
  static bool store(T& dest, N number, const detail::Scalar& value, detail::Reader& reader) {
    // std::in_range compares across signedness, so a negative signed number never passes for an
    // unsigned target.
    if (!std::in_range<T>(number)) return reader.invalid_value(value, expected());
    dest = static_cast<T>(number);
    return true;
  }
};

// Floats accept any JSON number and keep the nearest value of their width; they are written by
// the shortest text that reads back as the same value, and never when not finite.
template <detail::Floating T>
struct Codec<T> : detail::NoContainer<T> {
  static constexpr std::string_view expected() { return detail::kNumberName<T>; }
  static bool read_scalar(T& dest, detail::Scalar& value, detail::Reader& reader) {
    switch (value.kind) {
      case detail::ScalarKind::floating:
        // Converting a double beyond the target's range is undefined behaviour.
        if constexpr (!std::same_as<T, double>) {
          // For f32, a value such as 1e39 is refused as invalid_value instead of being converted;
          // a double needs no check.
          if (value.floating < std::numeric_limits<T>::lowest() || value.floating > std::numeric_limits<T>::max()) {
            return reader.invalid_value(value, expected());
          }
        }
        dest = static_cast<T>(value.floating);
        return true;
      case detail::ScalarKind::unsigned_integer:
        // Integers become the nearest value of T, so a large u64 may lose its low digits.
        dest = static_cast<T>(value.unsigned_integer);
        return true;
      case detail::ScalarKind::signed_integer:
        dest = static_cast<T>(value.signed_integer);
        return true;
      default:
        return reader.invalid_type(value, expected());
    }
  }
  static bool write(T value, nlohmann::ordered_json& out, detail::WriteError& error) {
    if constexpr (std::same_as<T, float>) {
      return detail::write_float(value, out, error);
    } else {
      return detail::write_double(value, out, error);
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr auto expected() { return Codec<T>::expected(); }
  static bool read_scalar(std::optional<T>& dest, detail::Scalar& value, detail::Reader& reader) {
    if (value.kind == detail::ScalarKind::null) {
      dest.reset();
      return true;
    }
    // emplace replaces any earlier value with a default T before the scalar is read into it.
    return Codec<T>::read_scalar(dest.emplace(), value, reader);
  }
  static bool read_open(std::optional<T>& dest, bool object, detail::Reader& reader) {
    // A container also emplaces first, so a present array or object always yields an engaged
    // optional.
    return Codec<T>::read_open(dest.emplace(), object, reader);
  }
  static bool write(const std::optional<T>& value, nlohmann::ordered_json& out, detail::WriteError& error) {
    if (!value) {
      out = nullptr;
      return true;
    }
    return Codec<T>::write(*value, out, error);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no element references");
  static constexpr std::string_view expected() { return "a sequence"; }
  // The reader receives a pointer to a newly appended default element, and then fills it through
  // the element type's SlotOps.
  static constexpr detail::SequenceOps kOps{
      [](void* list) -> void* { return &static_cast<std::vector<T>*>(list)->emplace_back(); }, &detail::kSlotOps<T>};
  static bool read_scalar(std::vector<T>&, detail::Scalar& value, detail::Reader& reader) {
    return reader.invalid_type(value, expected());
  }
  static bool read_open(std::vector<T>& dest, bool object, detail::Reader& reader) {
    // Only arrays are accepted; an object is reported as an invalid container.
    if (object) return reader.invalid_container(object, expected());
    dest.clear();  // a default value is replaced, not extended
    return reader.open_sequence(kOps, &dest);
  }
  static bool write(const std::vector<T>& value, nlohmann::ordered_json& out, detail::WriteError& error) {
    out = nlohmann::ordered_json::array();
    for (const auto& element : value) {
      nlohmann::ordered_json item;
      // On failure the array holds the elements written so far, and the error comes from the
      // element's writer.
      if (!Codec<T>::write(element, item, error)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
};

namespace detail {
// Maps by text key; a repeated key replaces the earlier value.
template <class M>
struct MapCodec {
  using T = typename M::mapped_type;
  static constexpr std::string_view expected() { return "a map"; }
  // insert_or_assign with a fresh T{} resets the value for a repeated key before the reader fills
  // it, so {"a":1,"a":2} ends with 2 and nothing of the first value survives. T must be
  // default-constructible.
  static constexpr MapOps kOps{[](void* map, std::string&& key) -> void* {
                                 auto [it, inserted] = static_cast<M*>(map)->insert_or_assign(std::move(key), T{});
                                 return &it->second;
                               },
                               &kSlotOps<T>};
  static bool read_scalar(M&, Scalar& value, Reader& reader) { return reader.invalid_type(value, expected()); }
  static bool read_open(M& dest, bool object, Reader& reader) {
    if (!object) return reader.invalid_container(object, expected());
    dest.clear();
    return reader.open_map(kOps, &dest);
  }
  static bool write(const M& value, nlohmann::ordered_json& out, WriteError& error) {
    out = nlohmann::ordered_json::object();
    for (const auto& [key, element] : value) {
      // out[key] creates the member before the value is written, so a failure leaves it partly
      // written.
      if (!Codec<T>::write(element, out[key], error)) return false;
    }
    return true;
  }
};
}  // namespace detail

// Only maps with std::string keys have codecs; other key types match no specialisation.
template <class T>
struct Codec<std::map<std::string, T>> : detail::MapCodec<std::map<std::string, T>> {};
template <class T>
struct Codec<std::map<std::string, T, std::less<>>> : detail::MapCodec<std::map<std::string, T, std::less<>>> {};
template <class T>
struct Codec<std::unordered_map<std::string, T>> : detail::MapCodec<std::unordered_map<std::string, T>> {};

// Any JSON value, kept as parsed (repeated keys keep the last value).
template <>
struct Codec<nlohmann::json> {
  static constexpr std::string_view expected() { return "any value"; }
  static bool read_scalar(nlohmann::json& dest, detail::Scalar& value, detail::Reader&) {
    // scalar_to_value turns the parsed scalar into a JSON value without a type check, so any
    // scalar is accepted.
    dest = detail::scalar_to_value(value);
    return true;
  }
  static bool read_open(nlohmann::json& dest, bool object, detail::Reader& reader) {
    return reader.open_raw(dest, object);
  }
  static bool write(const nlohmann::json& value, nlohmann::ordered_json& out, detail::WriteError& error) {
    return detail::write_raw(value, out, error);
  }
};

template <detail::RecordType T>
struct Codec<T> {
  // Not constexpr, because the text comes from record_info, which is built at run time.
  static std::string_view expected() { return detail::record_info<T>().type_text; }
  static bool read_scalar(T&, detail::Scalar& value, detail::Reader& reader) {
    return reader.invalid_type(value, expected());
  }
  static bool read_open(T& dest, bool object, detail::Reader& reader) {
    // The object flag is passed on, so the reader decides what happens when an array arrives in
    // place of a record.
    return reader.open_record(detail::record_info<T>(), &dest, object);
  }
  static bool write(const T& value, nlohmann::ordered_json& out, detail::WriteError& error) {
    out = nlohmann::ordered_json::object();
    // The && fold stops at the first field that fails, so later fields are not written; fields go
    // out in declared order.
    return std::apply([&](const auto&... field) { return (write_field(value, field, out, error) && ...); },
                      detail::description<T>().fields);
  }

 private:
  template <class M>
  static bool write_field(const T& value, const Field<T, M>& field, nlohmann::ordered_json& out,
                          detail::WriteError& error) {
    // If record A's field `b` holds record B, whose field `x` fails, B's writer appends " in field
    // `x`" and sets has_field. A's writer then leaves the message as it is, so it names `x` alone.
    if (Codec<M>::write(value.*(field.member), out[std::string(field.key)], error)) return true;
    if (!error.has_field) {
      error.description += fmt::format(" in field `{}`", field.key);
      error.has_field = true;
    }
    return false;
  }
};

// Enumerations read and write one of their declared names, matched exactly.
template <detail::EnumType E>
struct Codec<E> : detail::NoContainer<E> {
  static constexpr std::string_view expected() { return "variant identifier"; }
  static bool read_scalar(E& dest, detail::Scalar& value, detail::Reader& reader) {
    if (value.kind != detail::ScalarKind::string) return reader.invalid_type(value, expected());
    const auto& names = detail::description<E>();
    for (const auto& v : names) {
      // Names are compared exactly, including case; the first matching name wins.
      if (v.name == *value.text) {
        dest = v.value;
        return true;
      }
    }
    // One name gives "expected `a`", two give "expected `a` or `b`", and three give "expected one
    // of `a`, `b`, `c`".
    std::string choices;
    if (names.size() == 1) {
      choices = fmt::format("expected `{}`", names[0].name);
    } else if (names.size() == 2) {
      choices = fmt::format("expected `{}` or `{}`", names[0].name, names[1].name);
    } else {
      choices = "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        choices += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i].name);
      }
    }
    return reader.fail(fmt::format("unknown variant `{}`, {}", *value.text, choices));
  }
  // A linear search over the declared values. A value that is not among them, such as an integer
  // cast to E, fails, and the field writer around it adds the field's name.
  static bool write(E value, nlohmann::ordered_json& out, detail::WriteError& error) {
    for (const auto& v : detail::description<E>()) {
      if (v.value == value) {
        out = std::string(v.name);
        return true;
      }
    }
    error.description = "an undeclared enumeration value";
    return false;
  }
};

}  // namespace kyv::json
