#include "mods/version_range.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"

namespace kyv::mods {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int sign(int v) { return (v > 0) - (v < 0); }

// One token of a version that is not a sub-list: a number or a qualifier.
struct Item {
  bool number = false;
  // Numbers: 0 up to 9 digits, 1 up to 18, 2 beyond (counted with leading zeros unless all are
  // zeros); a wider number is ordered after any narrower one, as Maven's int, long and big
  // integer items are.
  int width = 0;
  // Numbers: the digits without leading zeros ("" for zero). Qualifiers: the text with its
  // alias applied ("ga", "final" and "release" are "", "cr" is "rc").
  std::string text;
};

// Maven's qualifier order: pre-releases before the release (""), "sp" after it, unknown ones
// after all of these in text order.
constexpr std::array<std::string_view, 7> kQualifiers = {"alpha", "beta", "milestone", "rc", "snapshot", "", "sp"};
const std::string kReleaseKey = "5";

std::string qualifier_key(std::string_view q) {
  const auto it = std::find(kQualifiers.begin(), kQualifiers.end(), q);
  if (it != kQualifiers.end()) return std::to_string(it - kQualifiers.begin());
  return std::to_string(kQualifiers.size()) + "-" + std::string(q);
}

Item number_item(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  // Maven keeps a run of zeros whole when it sizes the number.
  const std::size_t sized = first == std::string_view::npos ? digits.size() : digits.size() - first;
  const int width = sized <= 9 ? 0 : sized <= 18 ? 1 : 2;
  return {true, width, first == std::string_view::npos ? std::string() : std::string(digits.substr(first))};
}

Item qualifier_item(std::string_view text, bool followed_by_digit) {
  std::string_view q = text;
  if (followed_by_digit && q.size() == 1) {
    if (q == "a") q = "alpha";
    if (q == "b") q = "beta";
    if (q == "m") q = "milestone";
  }
  if (q == "ga" || q == "final" || q == "release") q = "";
  if (q == "cr") q = "rc";
  return {false, 0, qualifier_key(q)};
}

bool is_null(const Item& item) { return item.number ? item.text.empty() : item.text == kReleaseKey; }

// A parsed version. Each "-" (and each change between digits and letters) opens a sub-list that
// holds the rest of the version, so the lists form a chain: level k + 1 is the last element of
// level k, after its items.
struct Version {
  std::vector<std::vector<Item>> levels;
};

Version parse_version(std::string_view text) {
  const std::string lower = common::unicode_lower(text);
  const std::string_view v = lower;
  Version out;
  out.levels.emplace_back();
  const auto add = [&out](Item item) { out.levels.back().push_back(std::move(item)); };
  const auto token = [&](bool digits, std::string_view t) { add(digits ? number_item(t) : qualifier_item(t, false)); };
  bool digits = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '.' || c == '-') {
      if (i == start) {
        add(number_item("0"));
      } else {
        token(digits, v.substr(start, i - start));
      }
      start = i + 1;
      if (c == '-') out.levels.emplace_back();
    } else if (is_digit(c)) {
      if (!digits && i > start) {
        add(qualifier_item(v.substr(start, i - start), true));
        start = i;
        out.levels.emplace_back();
      }
      digits = true;
    } else {
      if (digits && i > start) {
        add(number_item(v.substr(start, i - start)));
        start = i;
        out.levels.emplace_back();
      }
      digits = false;
    }
  }
  if (v.size() > start) token(digits, v.substr(start));
  // Trailing null items go, innermost list first; a list left empty goes from its parent.
  for (std::size_t k = out.levels.size(); k-- > 0;) {
    if (k + 2 == out.levels.size() && out.levels.back().empty()) out.levels.pop_back();
    auto& items = out.levels[k];
    while (!items.empty() && is_null(items.back())) items.pop_back();
  }
  return out;
}

int compare_items(const Item& a, const Item& b) {
  if (a.number && b.number) {
    if (a.width != b.width) return a.width < b.width ? -1 : 1;
    if (a.text.size() != b.text.size()) return a.text.size() < b.text.size() ? -1 : 1;
    return sign(a.text.compare(b.text));
  }
  if (a.number != b.number) return a.number ? 1 : -1;
  return sign(a.text.compare(b.text));
}

int compare_to_nothing(const Item& item) {
  if (item.number) return item.text.empty() ? 0 : 1;
  return sign(item.text.compare(kReleaseKey));
}

// The list at `level` of `v` against a missing element: its items in turn, then its sub-lists.
int list_to_nothing(const Version& v, std::size_t level) {
  for (std::size_t k = level; k < v.levels.size(); ++k) {
    for (const Item& item : v.levels[k]) {
      if (const int c = compare_to_nothing(item); c != 0) return c;
    }
  }
  return 0;
}

// A sub-list is before a number and after a qualifier in the same place.
int list_against_item(const Item& item) { return item.number ? -1 : 1; }

int compare_parsed(const Version& a, const Version& b) {
  // Level by level: a tie up to two sub-lists in the same place goes on inside them.
  for (std::size_t k = 0;; ++k) {
    const auto& x = a.levels[k];
    const auto& y = b.levels[k];
    const std::size_t x_size = x.size() + (k + 1 < a.levels.size() ? 1 : 0);
    const std::size_t y_size = y.size() + (k + 1 < b.levels.size() ? 1 : 0);
    bool both_lists = false;
    for (std::size_t i = 0; i < std::max(x_size, y_size) && !both_lists; ++i) {
      const bool x_item = i < x.size();
      const bool y_item = i < y.size();
      int c = 0;
      if (i >= x_size) {
        c = -(y_item ? compare_to_nothing(y[i]) : list_to_nothing(b, k + 1));
      } else if (i >= y_size) {
        c = x_item ? compare_to_nothing(x[i]) : list_to_nothing(a, k + 1);
      } else if (x_item && y_item) {
        c = compare_items(x[i], y[i]);
      } else if (x_item) {
        c = -list_against_item(x[i]);
      } else if (y_item) {
        c = list_against_item(y[i]);
      } else {
        both_lists = true;
      }
      if (c != 0) return c;
    }
    if (!both_lists) return 0;
  }
}

// Java's String.trim: every character up to U+0020 goes from both ends.
std::string_view java_trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

struct Bound {
  std::optional<Version> version;  // none: unbounded
  bool inclusive = false;
};

struct Restriction {
  Bound lower;
  Bound upper;

  [[nodiscard]] bool contains(const Version& v) const {
    if (lower.version) {
      const int c = compare_parsed(*lower.version, v);
      if (c > 0 || (c == 0 && !lower.inclusive)) return false;
    }
    if (upper.version) {
      const int c = compare_parsed(*upper.version, v);
      if (c < 0 || (c == 0 && !upper.inclusive)) return false;
    }
    return true;
  }
};

// One bracketed range, "[" or "(" up to "]" or ")"; none when Maven refuses it.
std::optional<Restriction> parse_restriction(std::string_view spec) {
  const bool lower_inclusive = spec.front() == '[';
  const bool upper_inclusive = spec.back() == ']';
  const std::string_view inner = java_trim(spec.substr(1, spec.size() - 2));
  const auto comma = inner.find(',');
  if (comma == std::string_view::npos) {
    // A single version stands only between square brackets.
    if (!lower_inclusive || !upper_inclusive) return std::nullopt;
    Version v = parse_version(inner);
    return Restriction{{v, true}, {std::move(v), true}};
  }
  const std::string_view low = java_trim(inner.substr(0, comma));
  const std::string_view high = java_trim(inner.substr(comma + 1));
  // Identical boundaries, even both empty: "[1.21.1]" is the way to name one version.
  if (low == high) return std::nullopt;
  Restriction r{{std::nullopt, lower_inclusive}, {std::nullopt, upper_inclusive}};
  if (!low.empty()) r.lower.version = parse_version(low);
  if (!high.empty()) r.upper.version = parse_version(high);
  if (r.lower.version && r.upper.version && compare_parsed(*r.upper.version, *r.lower.version) < 0) {
    return std::nullopt;
  }
  return r;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  return compare_parsed(parse_version(a), parse_version(b));
}

std::optional<bool> range_contains(std::string_view range, std::string_view version) {
  // The text is read as the loader hands it over, untrimmed: only a leading bracket opens ranges.
  std::string_view rest = range;
  std::vector<Restriction> restrictions;
  while (rest.starts_with('[') || rest.starts_with('(')) {
    const auto round = rest.find(')');
    const auto square = rest.find(']');
    const auto end = std::min(round, square);
    if (end == std::string_view::npos) return std::nullopt;
    auto restriction = parse_restriction(rest.substr(0, end + 1));
    if (!restriction) return std::nullopt;
    // A range after one with an upper bound may not start below that bound.
    if (!restrictions.empty() && restrictions.back().upper.version &&
        (!restriction->lower.version ||
         compare_parsed(*restriction->lower.version, *restrictions.back().upper.version) < 0)) {
      return std::nullopt;
    }
    restrictions.push_back(std::move(*restriction));
    rest = java_trim(rest.substr(end + 1));
    if (rest.starts_with(',')) rest = java_trim(rest.substr(1));
  }
  if (!rest.empty()) {
    // A bare version (or any other text) recommends a version but accepts any; it cannot
    // follow ranges.
    if (!restrictions.empty()) return std::nullopt;
    return true;
  }
  const Version v = parse_version(version);
  return std::any_of(restrictions.begin(), restrictions.end(), [&v](const Restriction& r) { return r.contains(v); });
}

}  // namespace kyv::mods
