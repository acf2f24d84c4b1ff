#pragma once
// The pack version's check: a Semantic Versioning 2.0.0 version, nothing around it.
#include <expected>
#include <string>
#include <string_view>

namespace kyv::manifests {

// Success, or a description of the first fault ("unexpected character 'v' while parsing major
// version number").
[[nodiscard]] std::expected<void, std::string> check_semantic_version(std::string_view text);

}  // namespace kyv::manifests
