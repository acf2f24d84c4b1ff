#pragma once
// The digest of bytes in memory, as the download checks write it (lower-case hex).
#include <string>
#include <string_view>
#include <utility>

#include "downloads/digest.hpp"

namespace kyv::test {

inline std::string digest_of(downloads::HashKind kind, std::string_view bytes) {
  downloads::HashState state(kind);
  state.update(bytes);
  return std::move(state).finish();
}

}  // namespace kyv::test
