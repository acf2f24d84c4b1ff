#pragma once
// The mod loader, installed by its own official installer: the installer jar is fetched from the
// loader's repository and run only when its SHA-256 is the one the configuration pins (the one
// published beside it must be that one too); the selected Java runs it in client-install mode with
// a minimal environment, and what it leaves behind is checked before the install counts as done.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "downloads/digest_cache.hpp"
#include "downloads/downloader.hpp"
#include "error/launcher_error.hpp"
#include "logging/launcher_log.hpp"
#include "models/operation_context.hpp"
#include "neoforge/loader_profile.hpp"
#include "platform/environment.hpp"

namespace kyv::neoforge {

// After this the installer (with everything it started) is killed and the step fails.
inline constexpr std::chrono::seconds kInstallerTimeout{900};
// Kept of each of the installer's output streams: their last bytes, which the log and a failure's
// detail show (masked).
inline constexpr std::size_t kInstallerOutputTail = 1024 * 1024;
// Written as "launcher_profiles.json" when the game folder has none: the installer refuses to run
// without it.
inline constexpr std::string_view kLauncherProfilesStub = R"({"profiles":{},"settings":{},"version":3})";
inline constexpr std::string_view kLauncherProfilesName = "launcher_profiles.json";

// Where the installer of the configured loader version is published.
struct LoaderAddresses {
  std::string installer_file_name;  // "neoforge-<v>-installer.jar"
  std::string installer_url;        // base + "/" + v + "/" + file name
  std::string checksum_url;         // installer URL + ".sha256"
};

// Built from endpoints.neoForgeMavenBase (trailing "/" removed) and loaderVersion.
[[nodiscard]] LoaderAddresses loader_addresses(const config::AppConfig& config);

// The digest in a published checksum file: its first white-space separated token, which must be
// exactly 64 hex digits (kept in the case it came in); INVALID_NEOFORGE_CHECKSUM otherwise.
[[nodiscard]] Result<std::string> read_installer_checksum(std::string_view body);

struct LoaderInstall {
  std::filesystem::path game_folder;
  // The Java executable the installation settled on.
  std::filesystem::path java;
  // The launcher's environment, of which the installer gets PATH, HOME and LANG only, with
  // JAVA_HOME set to the runtime of `java`.
  platform::Environment environment;
  // Bytes of the installer download; may be empty.
  models::ProgressCallback progress;
  // Asked during the installer's download and while the installer runs: true stops either (the
  // installer with everything it started) with DOWNLOAD_CANCELLED. May be empty.
  models::CancelCheck cancelled = {};
  std::chrono::milliseconds timeout = kInstallerTimeout;
  // Digests of files already checked (the application state's); none reads the kept installer.
  downloads::DigestCache* digests = nullptr;
};

// What became of the loader's files its installer put down: the profile, then every library it
// names for this machine (missing, or of another size or digest where the profile gives them),
// relative to the game folder. A profile that is missing or fails its check (read_loader_profile)
// is itself the one bad file. Up to `parallel` files are checked at once; a file unchanged since
// its check is not read again.
[[nodiscard]] std::vector<std::string> check_loader_files(const std::filesystem::path& game_folder,
                                                          const config::AppConfig& config,
                                                          downloads::DigestCache* digests, std::size_t parallel);

// Runs the installer jar with the install's Java in client-install mode within the install's time
// limit and cancel check, and logs the tails of its output: NEOFORGE_INSTALL_TIMEOUT,
// DOWNLOAD_CANCELLED, NEOFORGE_INSTALL_FAILED (exit and standard error's tail), IO_ERROR when it
// cannot be started.
[[nodiscard]] Result<void> run_loader_installer(const LoaderInstall& install, const std::filesystem::path& installer,
                                                logging::LauncherLog& log);

// Runs the whole step: the configured digest (NEOFORGE_INSTALLER_NOT_PINNED without one), the
// published checksum (NEOFORGE_CHECKSUM_MISMATCH when it is another), the installer jar verified
// against the configured digest (kept in ".launcher/installers" and not fetched again while it
// matches), "launcher_profiles.json" stub, the installer run, the profile's check
// (read_loader_profile), then the check of every library the profile names: an installer that ends
// well without them is NEOFORGE_LIBRARIES_MISSING naming the first few and their count. The tails of the installer's
// two streams are logged, masked, as one entry once it ends (INFO when it ended well, WARN otherwise); a failed run's
// detail carries its standard error's tail.
[[nodiscard]] Result<void> install_neoforge(const downloads::Downloader& downloader, const config::AppConfig& config,
                                            const LoaderInstall& install, logging::LauncherLog& log);

}  // namespace kyv::neoforge
