#pragma once
// Command-line flags of the benchmarks: "--name value" pairs read into numeric settings.
#include <charconv>
#include <string_view>
#include <utility>

namespace kyv::bench {

template <class T>
struct Flag {
  std::string_view name;
  T* target;
};
template <class T>
Flag(const char*, T*) -> Flag<T>;

// False on an unknown flag, a flag without a value or a value that is not a whole number of its type.
template <class... T>
[[nodiscard]] bool parse_flags(int argc, char** argv, Flag<T>... flags) {
  if (argc % 2 != 1) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name(argv[i]);
    const std::string_view value(argv[i + 1]);
    const auto read = [&](auto flag) {
      if (flag.name != name) return false;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), *flag.target);
      return ec == std::errc() && end == value.data() + value.size();
    };
    if (!(read(flags) || ...)) return false;
  }
  return true;
}

}  // namespace kyv::bench
