#include <gtest/gtest.h>

#include "manifests/builtin_manifest.hpp"

TEST(BuiltinManifest, Smoke) { ASSERT_TRUE(kyv::manifests::local_manifest()); }
