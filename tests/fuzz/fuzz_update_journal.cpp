// The reader of the update journal on any text, over a game folder laid out with links that lead
// out of it: every move it accepts stays in the two mod folders or in the run's own rollback point
// and staging folder, wherever the links on the way lead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "updater/update_journal.hpp"

namespace {

namespace fs = std::filesystem;

struct Folders {
  fs::path root;
  fs::path game;
};

// A game folder with its own update folders, and links from inside it to a folder outside it:
// inside "mods", as a rollback point, as a staging folder, and beside a rollback point's "mods".
Folders make_folders() {
  char pattern[] = "/tmp/kyv-fuzz-journal-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const auto game = root / "game";
  const auto outside = root / "outside";
  for (const auto* folder :
       {"mods", "disabled-mods", ".launcher/rollback/2.0.0-20260101T000000Z/mods", ".launcher/staging/2.0.0/mods"}) {
    fs::create_directories(game / folder);
  }
  fs::create_directories(outside / "mods");
  std::ofstream(outside / "mods" / "x.jar") << "outside";
  fs::create_symlink(outside, game / "mods" / "link");
  fs::create_symlink(outside, game / ".launcher/rollback/linked");
  fs::create_symlink(outside, game / ".launcher/staging/3.0.0");
  fs::create_symlink(outside / "mods", game / ".launcher/rollback/2.0.0-20260101T000000Z/mods-link");
  return {root, game};
}

const Folders& folders() {
  static const Folders made = [] {
    auto f = make_folders();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folders().root, ec);
    });
    return f;
  }();
  return made;
}

// Whether a side of a move, with every link on the way to it resolved, is one name in a mod folder
// or in the "mods" folder of the run's own rollback point or staging folder.
bool reaches_only_allowed_folders(const fs::path& game, const kyv::updater::UpdateJournal& journal,
                                  const std::string& side) {
  const auto path = game / side;
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code ec;
  const auto folder = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return false;
  const auto real_game = fs::canonical(game);
  const fs::path allowed[] = {
      real_game / "mods",
      real_game / "disabled-mods",
      real_game / ".launcher" / "staging" / journal.pack_version / "mods",
  };
  for (const auto& one : allowed) {
    if (folder == one) return true;
  }
  // Any rollback point of the launcher's own rollback folder, as long as it is the run's.
  return folder.parent_path().parent_path() == real_game / ".launcher" / "rollback" && folder.filename() == "mods" &&
         folder.parent_path() == fs::weakly_canonical(game / journal.rollback_point);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& f = folders();
  {
    std::ofstream out(kyv::updater::journal_path(f.game), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto journal = kyv::updater::read_journal(f.game);
  if (!journal || !*journal) return 0;
  for (const auto& move : (*journal)->moves) {
    for (const auto* side : {&move.from, &move.to}) {
      if (!reaches_only_allowed_folders(f.game, **journal, *side)) std::abort();
    }
  }
  return 0;
}
