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
  std::vector<std::string> arguments;    // the command line after the program, given through an argument file
  // Added to the launcher's own environment: empty, or the game ticket.
  std::map<std::string, std::string, std::less<>> environment;
  // Put on the real command line before the launcher's argument file: the player's own argument
  // files, which the JVM expands only there. They carry no secret.
  std::vector<std::string> command_line_arguments;
  // Taken out of the inherited environment first (a ticket the launcher itself was started with).
  std::vector<std::string> removed_environment;
};

}  // namespace kyv::processes
