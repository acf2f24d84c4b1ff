#include "install_rounds.hpp"

#include <cstdio>
#include <string>

namespace kyv::bench {

InstallRounds write_install_rounds(const test::HttpsFake& server, const std::filesystem::path& work,
                                   const std::filesystem::path& game, const std::vector<MirrorFile>& fetched,
                                   const std::vector<MirrorFile>& stored) {
  const auto out = work / "reference";
  std::filesystem::create_directories(work / "fetch");
  std::filesystem::create_directories(work / "tree");
  auto fetch = write_reference_lists(fetched, out, work / "fetch");
  auto tree = write_reference_lists(stored, game, work / "tree");
  return {server, game, out, std::move(fetch), std::move(tree)};
}

std::optional<InstallTimes> time_install_rounds(const InstallRounds& setup, const InstallRound& install, int parallel,
                                                int rounds, std::string_view checker) {
  const std::string tools(checker);
  InstallTimes times;
  bool ok = true;
  // The sides alternate so neither always runs on a cache the other has just filled.
  for (int round = 0; round <= rounds && ok; ++round) {
    remove_folder(setup.game);
    const auto installed = install();
    remove_folder(setup.out);
    const auto reference = installed ? curl_then_sha1sum(setup.server, setup.fetch, setup.out, parallel) : std::nullopt;
    ok = installed && reference;
    if (!ok || round == 0) continue;
    times.first.push_back(*installed);
    times.reference.push_back(reference->total());
    std::printf("round %d: install %.3f s, reference %.3f s (curl %.3f s + %s %.3f s)\n", round, *installed,
                reference->total(), reference->fetch, tools.c_str(), reference->check);
  }
  remove_folder(setup.out);
  // Over the complete folder the last round left: every file is checked, none fetched.
  for (int round = 0; round <= rounds && ok; ++round) {
    const auto again = install();
    const auto pass = again ? checksum_pass(setup.tree, setup.game) : std::nullopt;
    ok = again && pass;
    if (!ok || round == 0) continue;
    times.second.push_back(*again);
    times.pass.push_back(*pass);
    std::printf("round %d: second install %.3f s, %s %.3f s\n", round, *again, tools.c_str(), *pass);
  }
  if (!ok) return std::nullopt;
  return times;
}

}  // namespace kyv::bench
