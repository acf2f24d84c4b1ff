#pragma once
// How the tests start settings_driver.cpp: the program with its arguments, and the sanitizer
// build's settings when there are any.
#include <cstdlib>
#include <string>
#include <vector>

#include "processes/child_process.hpp"

namespace kyv::test {

inline processes::SpawnOptions settings_driver(std::vector<std::string> arguments) {
  processes::SpawnOptions options;
  options.program = KYV_SETTINGS_DRIVER;
  options.arguments = std::move(arguments);
  options.environment = {{"PATH", "/usr/bin:/bin"}};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) options.environment[name] = value;
  }
  return options;
}

}  // namespace kyv::test
