#pragma once
// What the game's Java process is started from, built once per launch.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kyv::processes {

struct LaunchPlan {
  std::filesystem::path java;
  std::filesystem::path working_folder;  // the game folder
  std::vector<std::string> arguments;    // the whole command line after the program
  // Added to the launcher's own environment: empty, or the game ticket.
  std::map<std::string, std::string, std::less<>> environment;
};

}  // namespace kyv::processes
