/*
 * Turns a JavaInstallation into an ordered JSON object with its keys in insertion order; an empty
 * version and a zero major are written unchanged, not as null.
 */
#include "models/java_installation.hpp"

#include <nlohmann/json.hpp>

namespace kyv::models {

nlohmann::ordered_json serialize_java_installation(const JavaInstallation& java) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = java.path;
  out["version"] = java.version;
  out["major"] = java.major;
  out["architecture"] = java.architecture;
  out["compatible"] = java.compatible;
  return out;
}

}  // namespace kyv::models
