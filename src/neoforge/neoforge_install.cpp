#include "neoforge/neoforge_install.hpp"

#include <cstdint>
#include <map>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/files.hpp"
#include "common/utf8.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/download_file.hpp"
#include "downloads/file_check.hpp"
#include "downloads/job_group.hpp"
#include "error/error_codes.hpp"
#include "minecraft/profile_libraries.hpp"
#include "processes/run_bounded.hpp"
#include "security/host_lists.hpp"
#include "security/https_url.hpp"
#include "security/redact.hpp"
#include "security/relative_path.hpp"

namespace kyv::neoforge {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSha256HexLength = 64;

// The first run of non-white-space characters, leading white space skipped.
std::string_view first_token(std::string_view text) {
  while (const auto n = common::leading_white_space(text)) text.remove_prefix(n);
  std::size_t end = 0;
  while (end < text.size() && common::leading_white_space(text.substr(end)) == 0) {
    end += common::sequence_length(text.substr(end));
  }
  return text.substr(0, end);
}

constexpr std::size_t kMaxChecksumReplyBytes = 4096;

std::string strip_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

Result<std::string> fetch_installer_checksum(const downloads::Downloader& downloader, const std::string& url) {
  if (auto checked = security::validate_https(url, security::NEOFORGE_HOSTS); !checked) {
    return fail(std::move(checked.error()));
  }
  auto request = downloads::Request::get(url);
  request.action = "получить SHA-256 установщика NeoForge";
  // A checksum file is one digest and a file name; nothing longer is read into memory.
  request.max_body_bytes = kMaxChecksumReplyBytes;
  auto response = downloader.fetch(request);
  if (!response) return fail(std::move(response.error()));
  if (!response->success()) {
    return fail(listed_error("NEOFORGE_CHECKSUM_HTTP")
                    .with_detail_status(static_cast<unsigned>(response->status))
                    .with_retryable(true));
  }
  if (response->body_error) return fail(error::network_error("прочитать SHA-256 NeoForge", *response->body_error));
  if (response->body_too_large) {
    return fail(listed_error("INVALID_NEOFORGE_CHECKSUM"));
  }
  return read_installer_checksum(response->body);
}

Result<void> ensure_launcher_profiles(const fs::path& game_folder) {
  const auto path = game_folder / kLauncherProfilesName;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Any file already there is the player's (or another launcher's) and stays as it is. A dangling
  // link is replaced by the stub itself, never written through to wherever it points.
  if (!ec && status.type() != fs::file_type::not_found) return {};
  if (const auto written = common::replace_file_durably(path, kLauncherProfilesStub)) {
    return fail(error::io_error("подготовить профиль для NeoForge", written));
  }
  return {};
}

// The installer is another host's code: it gets what a Java program needs to run and nothing of
// the launcher's own (the session bus's address would let it read the stored sign-in from the
// keyring).
std::map<std::string, std::string, std::less<>> installer_environment(const LoaderInstall& install) {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto* name : {"PATH", "HOME", "LANG"}) {
    if (auto value = install.environment.get(name)) out.emplace(name, std::move(*value));
  }
  // The runtime the installer runs on, for anything of it that looks for Java.
  if (install.java.parent_path().filename() == "bin") {
    out.emplace("JAVA_HOME", install.java.parent_path().parent_path().string());
  }
  return out;
}

processes::SpawnOptions installer_command(const LoaderInstall& install, const fs::path& installer) {
  processes::SpawnOptions options;
  options.program = install.java;
  options.arguments = {"-jar", installer.string(), "--install-client", install.game_folder.string()};
  options.environment = installer_environment(install);
  options.working_directory = install.game_folder;
  options.action = "запустить официальный установщик NeoForge";
  return options;
}

// A stream's kept tail as text, masked, saying how much came before it. A tail cut inside a line
// starts at the next one: the masking must see a secret's key to hide its value.
std::string shown_tail(std::string_view tail, std::uint64_t dropped) {
  if (dropped == 0) return security::redact(common::lossy_utf8(tail));
  const auto line_end = tail.find('\n');
  const auto cut = line_end == std::string_view::npos ? tail.size() : line_end + 1;
  return fmt::format("[{} earlier bytes left out]\n{}", dropped + cut,
                     security::redact(common::lossy_utf8(tail.substr(cut))));
}

// What the installer printed, as one log entry: the kept tails of its output and error streams.
void log_installer_output(logging::LauncherLog& log, logging::LogLevel level, const processes::ProcessOutput& output) {
  log.write(level, fmt::format("{}\n{}", shown_tail(output.standard_output, output.dropped_output_bytes),
                               shown_tail(output.standard_error, output.dropped_error_bytes)));
}

// The profile's libraries that are missing or not as it names them, relative to the game folder.
std::vector<std::string> bad_libraries(const fs::path& game_folder, const nlohmann::json& profile,
                                       downloads::DigestCache* digests, std::size_t parallel) {
  const auto libraries = minecraft::profile_libraries(profile);
  std::vector<char> bad(libraries.size(), 0);
  (void)downloads::run_job_group(libraries.size(), parallel, [&](std::size_t i) -> Result<void> {
    const auto& library = libraries[i];
    // A path that would leave "libraries" names no file the installer could have put down.
    auto relative = security::safe_relative_path(library.path);
    if (!relative) {
      bad[i] = 1;
      return {};
    }
    const auto file = game_folder / "libraries" / *relative;
    std::error_code ec;
    if (library.sha1) {
      bad[i] =
          downloads::verify_file(file, library.size, downloads::ExpectedHash::sha1(*library.sha1), digests) ? 0 : 1;
    } else {
      bad[i] = fs::is_regular_file(file, ec) ? 0 : 1;
    }
    return {};
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    if (bad[i] != 0) out.push_back("libraries/" + libraries[i].path);
  }
  return out;
}

// The libraries are checked here only, a few at a time: local work, whatever the download setting.
constexpr std::size_t kLibraryChecks = 8;

}  // namespace

LoaderAddresses loader_addresses(const config::AppConfig& config) {
  const auto base = strip_trailing_slashes(config.endpoints.neo_forge_maven_base);
  const auto& version = config.loader_version;
  LoaderAddresses out;
  out.installer_file_name = "neoforge-" + version + "-installer.jar";
  out.installer_url = base + "/" + version + "/" + out.installer_file_name;
  out.checksum_url = out.installer_url + ".sha256";
  return out;
}

Result<std::string> read_installer_checksum(std::string_view body) {
  const auto token = first_token(body);
  bool valid = token.size() == kSha256HexLength;
  for (char c : token) valid = valid && common::is_hex_digit(c);
  if (!valid) {
    return fail(listed_error("INVALID_NEOFORGE_CHECKSUM"));
  }
  return std::string(token);
}

std::vector<std::string> check_loader_files(const fs::path& game_folder, const config::AppConfig& config,
                                            downloads::DigestCache* digests, std::size_t parallel) {
  const auto profile = read_loader_profile(game_folder, config);
  if (!profile) {
    const auto path = loader_profile_path(game_folder, config.loader_version);
    return {common::lossy_utf8(path.lexically_relative(game_folder).native())};
  }
  return bad_libraries(game_folder, *profile, digests, parallel);
}

Result<void> run_loader_installer(const LoaderInstall& install, const fs::path& installer, logging::LauncherLog& log) {
  processes::RunLimits limits;
  limits.timeout = install.timeout;
  // An installer that prints without end must not fill the launcher's memory, its log or the
  // page: only the end of each stream is kept, where a failed run says why.
  limits.max_output_bytes = kInstallerOutputTail;
  limits.keep = processes::KeptOutput::tail;
  // The installer runs Java, which may start helpers that leave its group or session; none of
  // them may go on writing into the game folder after the installer ends or is stopped.
  limits.end_descendants = true;
  limits.cancelled = install.cancelled;
  auto output = processes::run_bounded(installer_command(install, installer), limits);
  if (!output) return fail(std::move(output.error()));
  // Ended like at the time limit: nothing of it is left writing into the game folder.
  if (output->cancelled) return fail(downloads::download_cancelled());
  // A failed run is logged too: the failure's recommendation sends the player to the log.
  const bool ended_well = !output->timed_out && output->status.success();
  log_installer_output(log, ended_well ? logging::LogLevel::kInfo : logging::LogLevel::kWarn, *output);
  if (output->timed_out) {
    // run_bounded has ended the installer and everything it started by now, so nothing of it is
    // left writing into the game folder.
    return fail(listed_error("NEOFORGE_INSTALL_TIMEOUT").with_retryable(true));
  }
  if (!output->status.success()) {
    const auto code = output->status.code ? fmt::format("Some({})", *output->status.code) : std::string("None");
    return fail(listed_error("NEOFORGE_INSTALL_FAILED")
                    .with_detail_str(fmt::format("exit {}\n{}", code,
                                                 shown_tail(output->standard_error, output->dropped_error_bytes)))
                    .with_recommendation("Откройте логи, проверьте Java 21 и повторите установку.")
                    .with_retryable(true));
  }
  return {};
}

Result<void> install_neoforge(const downloads::Downloader& downloader, const config::AppConfig& config,
                              const LoaderInstall& install, logging::LauncherLog& log) {
  // Whoever controls the repository could otherwise run code as the player: only the jar whose
  // digest the configuration pins is ever run.
  if (!config.loader_installer_sha256) {
    return fail(listed_error("NEOFORGE_INSTALLER_NOT_PINNED").with_recommendation("Сообщите администрации сервера."));
  }
  const auto& pinned = *config.loader_installer_sha256;
  const auto addresses = loader_addresses(config);
  auto checksum = fetch_installer_checksum(downloader, addresses.checksum_url);
  if (!checksum) return fail(std::move(checksum.error()));
  // A repository that publishes another digest for this version is not fetched from at all.
  if (common::ascii_lower(*checksum) != common::ascii_lower(pinned)) {
    return fail(listed_error("NEOFORGE_CHECKSUM_MISMATCH")
                    .with_detail_str(fmt::format("published {}, pinned {}", *checksum, pinned)));
  }

  const auto installers = install.game_folder / ".launcher" / "installers";
  std::error_code ec;
  fs::create_directories(installers, ec);
  if (ec) return fail(error::io_error("создать папку установщика NeoForge", ec));

  const auto installer = installers / addresses.installer_file_name;
  const downloads::FileDownload download{.url = addresses.installer_url,
                                         .target = installer,
                                         .expected_hash = downloads::ExpectedHash::sha256(pinned),
                                         .expected_size = std::nullopt,
                                         .allowed_hosts = security::NEOFORGE_HOSTS,
                                         .progress = install.progress,
                                         .cancelled = install.cancelled,
                                         .digests = install.digests};
  if (auto fetched = downloads::download_file(downloader, download); !fetched) return fail(std::move(fetched.error()));

  if (auto stub = ensure_launcher_profiles(install.game_folder); !stub) return fail(std::move(stub.error()));

  if (auto ran = run_loader_installer(install, installer, log); !ran) return fail(std::move(ran.error()));

  const auto profile = read_loader_profile(install.game_folder, config);
  if (!profile) return fail(profile.error());
  // An installer cut off earlier leaves some of them; one that then ends well without putting
  // them down is no installation.
  if (const auto bad = bad_libraries(install.game_folder, *profile, install.digests, kLibraryChecks); !bad.empty()) {
    return fail(listed_error("NEOFORGE_LIBRARIES_MISSING")
                    .with_detail_list(bad)
                    .with_recommendation("Откройте логи и повторите установку NeoForge.")
                    .with_retryable(true));
  }
  return {};
}

}  // namespace kyv::neoforge
