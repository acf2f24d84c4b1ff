#pragma once
// The mod loader's installer as a fake Java runs it: like the real one, it leaves the loader's
// version profile naming its libraries (with their digests and sizes) and puts each library down
// that is not already in place as published, the way the real one fetches them from its
// repository. The libraries carry some of the real loader's names and paths.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "downloads/digest.hpp"

namespace kyv::test {

struct FakeLibrary {
  std::string name;  // Maven coordinate
  std::string path;  // below "libraries"
  std::string bytes;
};

class FakeLoader {
 public:
  FakeLoader() {
    for (const auto& [name, path] : {
             std::pair{"net.neoforged.fancymodloader:earlydisplay:4.0.45",
                       "net/neoforged/fancymodloader/earlydisplay/4.0.45/earlydisplay-4.0.45.jar"},
             std::pair{"net.neoforged:bus:8.0.5", "net/neoforged/bus/8.0.5/bus-8.0.5.jar"},
             std::pair{"cpw.mods:modlauncher:11.0.5", "cpw/mods/modlauncher/11.0.5/modlauncher-11.0.5.jar"},
             std::pair{"net.neoforged:JarJarFileSystems:0.4.1",
                       "net/neoforged/JarJarFileSystems/0.4.1/JarJarFileSystems-0.4.1.jar"},
         }) {
      std::string bytes;
      while (bytes.size() < 2048) bytes += fmt::format("{}#{};", name, bytes.size());
      libraries.push_back({name, path, bytes});
    }
  }

  [[nodiscard]] nlohmann::json profile() const {
    nlohmann::json listed = nlohmann::json::array();
    for (const auto& library : libraries) {
      downloads::HashState sha1(downloads::HashKind::sha1);
      sha1.update(library.bytes);
      listed.push_back({{"name", library.name},
                        {"downloads",
                         {{"artifact",
                           {{"path", library.path},
                            {"sha1", std::move(sha1).finish()},
                            {"size", library.bytes.size()},
                            {"url", "https://maven.neoforged.net/releases/" + library.path}}}}}});
    }
    return {{"id", "neoforge-21.1.238"},
            {"inheritsFrom", "1.21.1"},
            {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
            {"libraries", listed}};
  }

  // Shell lines for the fake Java, acting only when run with "-jar" (the game folder is "$4"): the
  // profile first, then each library missing or not as published, `pause` seconds before each
  // (a "sleep" argument), noting each in `progress_file` when one is given.
  [[nodiscard]] std::string installer_script(const std::string& pause = "",
                                             const std::string& progress_file = "") const {
    std::string script = fmt::format(
        "if [ \"$1\" = \"-jar\" ]; then\n"
        "mkdir -p \"$4/versions/neoforge-21.1.238\" && printf '%s' '{}' > "
        "\"$4/versions/neoforge-21.1.238/neoforge-21.1.238.json\"\n",
        profile().dump());
    for (const auto& library : libraries) {
      if (!pause.empty()) script += "sleep " + pause + "\n";
      script += fmt::format(
          "f=\"$4/libraries/{0}\"; [ \"$(cat \"$f\" 2>/dev/null)\" = '{1}' ] || "
          "{{ mkdir -p \"${{f%/*}}\" && printf '%s' '{1}' > \"$f\"; }}\n",
          library.path, library.bytes);
      if (!progress_file.empty()) script += fmt::format("echo '{}' >> '{}'\n", library.path, progress_file);
    }
    return script + "fi\n";
  }

  std::vector<FakeLibrary> libraries;
};

}  // namespace kyv::test
