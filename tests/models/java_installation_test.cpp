/*
 * Checks that serialize_java_installation writes path, version, major, architecture and
 * compatible, in that order, from a five-value initializer.
 */
#include "models/java_installation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kyv::models {
namespace {

TEST(JavaInstallationJson, WritesTheFiveKeysInOrder) {
  EXPECT_EQ(serialize_java_installation({"/opt/jdk/bin/java", "21.0.5", 21, "amd64", true}).dump(),
            R"({"path":"/opt/jdk/bin/java","version":"21.0.5","major":21,"architecture":"amd64","compatible":true})");
  // An empty version and a major of 0 are written as they are, not dropped.
  EXPECT_EQ(serialize_java_installation({"/usr/bin/java", "", 0, "unknown", false}).dump(),
            R"({"path":"/usr/bin/java","version":"","major":0,"architecture":"unknown","compatible":false})");
}

}  // namespace
}  // namespace kyv::models
