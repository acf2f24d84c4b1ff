#include "mods/version_range.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "mods/text.hpp"

namespace kyv::mods {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One part of a version: a number (digits without leading zeros) or a lower-case qualifier.
struct Item {
  bool number = false;
  std::string text;
};

std::vector<Item> items_of(std::string_view version) {
  std::vector<Item> items;
  std::string current;
  bool digits = false;
  const auto close = [&] {
    if (current.empty()) return;
    if (digits) {
      const auto first = current.find_first_not_of('0');
      current = first == std::string::npos ? "0" : current.substr(first);
    }
    items.push_back({digits, std::move(current)});
    current.clear();
  };
  for (const char c : version) {
    if (c == '.' || c == '-' || c == '_' || c == '+') {
      close();
      continue;
    }
    const bool digit = is_digit(c);
    if (!current.empty() && digit != digits) close();
    digits = digit;
    current.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  close();
  return items;
}

// Maven's qualifier order: pre-releases before the release, "sp" after it, unknown ones after
// all of these in text order.
constexpr std::array<std::string_view, 7> kQualifiers = {"alpha", "beta", "milestone", "rc", "snapshot", "", "sp"};

std::string qualifier_key(std::string_view text) {
  std::string_view q = text;
  if (q == "a") q = "alpha";
  if (q == "b") q = "beta";
  if (q == "m") q = "milestone";
  if (q == "cr") q = "rc";
  if (q == "ga" || q == "final" || q == "release") q = "";
  const auto it = std::find(kQualifiers.begin(), kQualifiers.end(), q);
  if (it != kQualifiers.end()) return std::string(1, static_cast<char>('0' + (it - kQualifiers.begin())));
  return std::to_string(kQualifiers.size()) + "-" + std::string(q);
}

int sign(int v) { return (v > 0) - (v < 0); }

int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return sign(a.compare(b));
}

// An item against a missing one (the shorter version ends there).
int compare_to_nothing(const Item& item) {
  if (item.number) return item.text == "0" ? 0 : 1;
  return sign(qualifier_key(item.text).compare(qualifier_key("")));
}

int compare_items(const Item& a, const Item& b) {
  if (a.number && b.number) return compare_numbers(a.text, b.text);
  if (a.number != b.number) return a.number ? 1 : -1;
  return sign(qualifier_key(a.text).compare(qualifier_key(b.text)));
}

struct Bound {
  std::string version;  // empty: unbounded
  bool inclusive = false;
};

struct Restriction {
  Bound lower;
  Bound upper;

  [[nodiscard]] bool contains(std::string_view version) const {
    if (!lower.version.empty()) {
      const int c = compare_versions(version, lower.version);
      if (c < 0 || (c == 0 && !lower.inclusive)) return false;
    }
    if (!upper.version.empty()) {
      const int c = compare_versions(version, upper.version);
      if (c > 0 || (c == 0 && !upper.inclusive)) return false;
    }
    return true;
  }
};

std::optional<Restriction> parse_restriction(std::string_view spec) {
  const bool lower_inclusive = spec.front() == '[';
  const bool upper_inclusive = spec.back() == ']';
  const std::string_view inner = common::trim_white_space(spec.substr(1, spec.size() - 2));
  const auto comma = inner.find(',');
  if (comma == std::string_view::npos) {
    // A single version stands only between square brackets.
    if (!lower_inclusive || !upper_inclusive || inner.empty()) return std::nullopt;
    return Restriction{{std::string(inner), true}, {std::string(inner), true}};
  }
  const std::string_view low = common::trim_white_space(inner.substr(0, comma));
  const std::string_view high = common::trim_white_space(inner.substr(comma + 1));
  if (high.find(',') != std::string_view::npos) return std::nullopt;
  Restriction r{{std::string(low), lower_inclusive}, {std::string(high), upper_inclusive}};
  if (!low.empty() && !high.empty() && compare_versions(high, low) < 0) return std::nullopt;
  return r;
}

bool looks_like_version(std::string_view text) {
  return is_digit(text.front()) && std::all_of(text.begin(), text.end(), [](char c) {
           return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_' ||
                  c == '+';
         });
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const auto x = items_of(a);
  const auto y = items_of(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    int c = 0;
    if (i >= x.size()) {
      c = -compare_to_nothing(y[i]);
    } else if (i >= y.size()) {
      c = compare_to_nothing(x[i]);
    } else {
      c = compare_items(x[i], y[i]);
    }
    if (c != 0) return c;
  }
  return 0;
}

std::optional<bool> range_contains(std::string_view range, std::string_view version) {
  std::string_view rest = common::trim_white_space(range);
  if (rest.empty()) return std::nullopt;
  std::vector<Restriction> restrictions;
  while (!rest.empty() && (rest.front() == '[' || rest.front() == '(')) {
    const auto round = rest.find(')');
    const auto square = rest.find(']');
    const auto end = std::min(round, square);
    if (end == std::string_view::npos) return std::nullopt;
    auto restriction = parse_restriction(rest.substr(0, end + 1));
    if (!restriction) return std::nullopt;
    // Ranges of a union come in order and do not overlap.
    if (!restrictions.empty()) {
      const Bound& previous = restrictions.back().upper;
      if (previous.version.empty() || restriction->lower.version.empty() ||
          compare_versions(restriction->lower.version, previous.version) < 0) {
        return std::nullopt;
      }
    }
    restrictions.push_back(std::move(*restriction));
    rest = common::trim_white_space(rest.substr(end + 1));
    if (rest.starts_with(',')) rest = common::trim_white_space(rest.substr(1));
  }
  if (!rest.empty()) {
    // A bare version (or "*") recommends a version but accepts any; it cannot join a union. Text
    // that is no version at all (a build placeholder left in) states nothing.
    if (!restrictions.empty() || !(rest == "*" || looks_like_version(rest))) return std::nullopt;
    return true;
  }
  if (restrictions.empty()) return std::nullopt;
  return std::any_of(restrictions.begin(), restrictions.end(),
                     [version](const Restriction& r) { return r.contains(version); });
}

}  // namespace kyv::mods
