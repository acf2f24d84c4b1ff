#pragma once
// The strict reader and the writer of the launcher's own JSON records.
//
// Declare a record once, next to it, in the record's own namespace:
//
//   struct ServerDefinition {
//     std::string name;
//     std::string address;
//     std::optional<std::string> motd;         // absent or null reads as none, written as null
//     std::vector<std::string> tags;            // defaulted: absent keeps the member's default
//   };
//   inline auto describe(kyv::json::tag<ServerDefinition>) {
//     using namespace kyv::json;
//     return record<ServerDefinition>("ServerDefinition",        // "struct ServerDefinition" in messages
//                                     required("name", &ServerDefinition::name),
//                                     required("address", &ServerDefinition::address),
//                                     optional("motd", &ServerDefinition::motd),
//                                     defaulted("tags", &ServerDefinition::tags));
//   }
//
// and an enumeration by its names:
//
//   enum class ModSide { client, server, both };
//   inline auto describe(kyv::json::tag<ModSide>) {
//     return kyv::json::variants<ModSide>({{ModSide::client, "client"}, {ModSide::server, "server"},
//                                          {ModSide::both, "both"}});
//   }
//
// Then:
//
//   auto manifest = kyv::json::read<ModpackManifest>(text);       // std::expected<T, error::JsonError>
//   if (!manifest) return kyv::fail(LauncherError::from(manifest.error()));
//   auto file = kyv::json::write_pretty(record);      // two-space indented, keys in declaration order
//   auto answer = kyv::json::write_compact(record);   // no white space
//   auto tree = kyv::json::to_json(record);           // an ordered_json to embed in a larger answer
//   auto reply = kyv::json::parse_value(body);        // untyped, for outside replies (pointer lookups)
//
// Reading rules: keys match exactly; unknown keys are skipped whatever they hold; a repeated key
// is refused where it is met; after "}" the first missing required field in declaration order is
// named; a record may also be an array of its field values in declaration order; nothing but
// white space may follow the value. Every error carries the line and column of the last character
// read. Nesting is capped (`kDefaultMaxDepth` open arrays and objects), so hostile input cannot
// exhaust memory or the stack; skipped values are scanned without building anything.
//
// Supported member types: std::string, bool, std::uint8_t/16/32/64, std::int32_t/64, float,
// double, std::optional<X>, std::vector<X>, std::map<std::string, X>, std::unordered_map<std::string, X>,
// nlohmann::json (a raw value), declared records and declared enumerations. A record must be
// default-constructible; its default member values are the values of `defaulted` fields.
//
// Writing fails only for a number JSON cannot hold (a non-finite float), never writing null for it.
// Floats are written by their shortest text (0.35f as 0.35).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/launcher_error.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

namespace kyv::json {

using error::JsonError;

// Reads a whole JSON text into a T by the reading rules above.
template <class T>
[[nodiscard]] std::expected<T, JsonError> read(std::string_view text, std::size_t max_depth = kDefaultMaxDepth) {
  T value{};
  detail::Reader reader(text, max_depth);
  if (auto failure = reader.run(detail::Slot{&value, &detail::kSlotOps<T>}))
    return std::unexpected(std::move(*failure));
  return value;
}

// Reads any JSON value, untyped, with the same syntax checks and depth cap. A repeated key keeps
// its last value.
[[nodiscard]] std::expected<nlohmann::json, JsonError> parse_value(std::string_view text,
                                                                   std::size_t max_depth = kDefaultMaxDepth);

// Reads a T from a value that is already parsed (a command argument, a part of a reply). The
// positions in its errors refer to the value's compact text.
template <class T>
[[nodiscard]] std::expected<T, JsonError> read_value(const nlohmann::json& value,
                                                     std::size_t max_depth = kDefaultMaxDepth) {
  return read<T>(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), max_depth);
}

// The JSON form of a value, object keys of records in declaration order.
template <class T>
[[nodiscard]] std::expected<nlohmann::ordered_json, JsonError> to_json(const T& value) {
  nlohmann::ordered_json out;
  detail::WriteError error;
  if (!Codec<T>::write(value, out, error)) return std::unexpected(JsonError{std::move(error.description)});
  return out;
}

// A JSON value as text: two-space indented (files) or without white space (answers).
[[nodiscard]] std::string dump_pretty(const nlohmann::ordered_json& value);
[[nodiscard]] std::string dump_compact(const nlohmann::ordered_json& value);

template <class T>
[[nodiscard]] std::expected<std::string, JsonError> write_pretty(const T& value) {
  auto tree = to_json(value);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return dump_pretty(*tree);
}

template <class T>
[[nodiscard]] std::expected<std::string, JsonError> write_compact(const T& value) {
  auto tree = to_json(value);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return dump_compact(*tree);
}

}  // namespace kyv::json
