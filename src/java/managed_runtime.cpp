#include "java/managed_runtime.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/utf8.hpp"
#include "downloads/digest.hpp"
#include "downloads/download_file.hpp"
#include "error/error_codes.hpp"
#include "java/java_probe.hpp"
#include "java/runtime_install.hpp"
#include "json/json.hpp"
#include "platform/os.hpp"
#include "security/host_lists.hpp"
#include "security/https_url.hpp"

namespace kyv::java {
namespace fs = std::filesystem;

namespace {

// The service's reply is a few kilobytes; anything near this is not a release listing.
constexpr std::size_t kMaxReleaseReplyBytes = 4 * 1024 * 1024;

LauncherError metadata_invalid(std::string_view detail) {
  return listed_error("JAVA_METADATA_INVALID").with_detail_str(detail);
}

Result<JavaPackage> ask_release_service(const RuntimeRequest& request, const downloads::Downloader& downloader) {
  auto url = security::validate_https(java_release_url(request.adoptium_api_base, request.major),
                                      security::ADOPTIUM_API_HOSTS);
  if (!url) return fail(std::move(url.error()));
  auto fetch = downloads::Request::get(url->text);
  fetch.action = "получить metadata Java 21";
  fetch.max_body_bytes = kMaxReleaseReplyBytes;
  auto response = downloader.fetch(fetch);
  if (!response) return fail(std::move(response.error()));
  if (!response->success()) {
    return fail(listed_error("JAVA_METADATA_HTTP")
                    .with_detail_status(static_cast<unsigned>(response->status))
                    .with_retryable(true));
  }
  if (response->body_error) return fail(metadata_invalid(*response->body_error));
  if (response->body_too_large) {
    return fail(metadata_invalid(fmt::format("reply larger than {} bytes", kMaxReleaseReplyBytes)));
  }
  auto reply = json::parse_value(response->body);
  if (!reply) return fail(metadata_invalid(reply.error().text()));
  return read_java_package(*reply);
}

// What the runtime wrote, shortened to what an error record can carry.
constexpr std::size_t kMaxProbeOutputInError = 4000;

LauncherError runtime_unusable(const fs::path& java, const std::string& output) {
  std::string shown = output;
  if (shown.size() > kMaxProbeOutputInError) shown = common::lossy_utf8(shown.substr(0, kMaxProbeOutputInError)) + "…";
  return listed_error("JAVA_RUNTIME_UNUSABLE")
      .with_detail_str(fmt::format("{}: {}", java.string(), shown))
      .with_recommendation("Проверьте, что система может запустить эту Java; подробности выше.");
}

// The marker's second line: the runtime it names was unpacked whole. An earlier release wrote the
// checksum alone, also for a runtime that a full drive had left full of holes; such a marker is
// not honoured, and the runtime is installed once more.
constexpr std::string_view kUnpackedWhole = "unpacked whole";

std::string marker_text(std::string_view checksum) { return fmt::format("{}\n{}\n", checksum, kUnpackedWhole); }

// The checksum a marker names, when it is a marker of this release.
std::optional<std::string> unusable_marker(const fs::path& runtime_folder) {
  std::error_code ec;
  const auto marker = runtime_folder / kUnusableRuntimeMarker;
  if (!fs::is_regular_file(marker, ec)) return std::nullopt;
  auto text = common::read_text_file(marker);
  if (!text) return std::nullopt;
  const auto end = text->find('\n');
  if (end == std::string::npos || std::string_view(*text).substr(end + 1) != fmt::format("{}\n", kUnpackedWhole)) {
    return std::nullopt;
  }
  return text->substr(0, end);
}

// The managed runtime came from this package and failed its check then: check it again (the
// machine may have changed) and answer why it is unusable, without downloading it again.
std::optional<Result<models::JavaInstallation>> known_unusable(const RuntimeRequest& request,
                                                               const JavaPackage& package, const JavaSearch& search) {
  const auto runtime_folder = request.data_folder / kRuntimeFolder;
  const auto marker = unusable_marker(runtime_folder);
  if (!marker || !downloads::ExpectedHash::sha256(*marker).matches(package.checksum)) return std::nullopt;
  const auto java = find_runtime_program(runtime_folder / kManagedRuntimeFolder);
  if (!java) return std::nullopt;
  auto answer = probe_java_answer(*java, request.major, search.environment, search.probe);
  if (!answer) return fail(std::move(answer.error()));
  if (answer->java.compatible) return std::move(answer->java);
  return fail(runtime_unusable(*java, answer->output));
}

// Steps that may leave the runtime half-installed; the caller closes the stage either way.
Result<models::JavaInstallation> install_managed_runtime(const RuntimeRequest& request,
                                                         const downloads::Downloader& downloader,
                                                         const JavaSearch& search, models::OperationContext& context) {
  const auto runtime_folder = request.data_folder / kRuntimeFolder;
  if (request.ensure_room) {
    if (auto room = request.ensure_room(runtime_folder, kRuntimeRoomBytes); !room) return fail(std::move(room.error()));
  }
  auto package = ask_release_service(request, downloader);
  if (!package) return fail(std::move(package.error()));
  if (auto known = known_unusable(request, *package, search)) return std::move(*known);

  const auto archive = runtime_folder / kRuntimeArchiveName;
  downloads::FileDownload download{
      .url = package->link,
      .target = archive,
      .expected_hash = downloads::ExpectedHash::sha256(package->checksum),
      .expected_size = package->size,
      .allowed_hosts = security::JAVA_DOWNLOAD_HOSTS,
      .progress = context.progress(),
      .cancelled = context.cancel_check(),
  };
  if (auto downloaded = downloads::download_file(downloader, download); !downloaded) {
    return fail(std::move(downloaded.error()));
  }

  auto relative = unpack_runtime(runtime_folder, archive);
  if (!relative) return fail(std::move(relative.error()));
  auto java = swap_in_runtime(runtime_folder, *relative, archive);
  if (!java) return fail(std::move(java.error()));
  // The runtime stays installed either way. One that fails its check is remembered with its
  // package, so the next install or launch does not fetch the same ~50 MB again to fail again.
  auto answer = probe_java_answer(*java, request.major, search.environment, search.probe);
  if (!answer) return fail(std::move(answer.error()));
  const auto marker = runtime_folder / kUnusableRuntimeMarker;
  std::error_code ec;
  if (answer->java.compatible) {
    fs::remove(marker, ec);
    return std::move(answer->java);
  }
  if (auto written = common::replace_file_durably(marker, marker_text(package->checksum)); written) {
    context.log_warn(fmt::format("could not remember the unusable Java runtime: {}", written.message()));
  }
  return fail(runtime_unusable(*java, answer->output));
}

}  // namespace

std::string java_release_url(std::string_view api_base, std::uint32_t major) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return fmt::format("{}/assets/latest/{}/hotspot?architecture={}&image_type=jre&jvm_impl=hotspot&os={}&vendor=eclipse",
                     api_base, major, platform::kJavaVendorArch, platform::kJavaVendorOs);
}

Result<JavaPackage> read_java_package(const nlohmann::json& reply) {
  const auto missing = [] { return listed_error("JAVA_PACKAGE_MISSING"); };
  if (!reply.is_array() || reply.empty() || !reply.front().is_object()) return fail(missing());
  const auto binary = reply.front().find("binary");
  if (binary == reply.front().end() || !binary->is_object()) return fail(missing());
  const auto package = binary->find("package");
  if (package == binary->end()) return fail(missing());

  JavaPackage out;
  const auto link = package->is_object() ? package->find("link") : package->end();
  if (!package->is_object() || link == package->end() || !link->is_string()) {
    return fail(listed_error("JAVA_URL_MISSING"));
  }
  out.link = link->get<std::string>();
  const auto checksum = package->find("checksum");
  std::optional<std::string> valid;
  if (checksum != package->end() && checksum->is_string()) {
    valid = downloads::valid_sha256_hex(checksum->get_ref<const std::string&>());
  }
  if (!valid) return fail(listed_error("JAVA_CHECKSUM_MISSING"));
  out.checksum = std::move(*valid);
  if (const auto size = package->find("size"); size != package->end() && size->is_number_unsigned()) {
    out.size = size->get<std::uint64_t>();
  }
  return out;
}

Result<JavaChoice> ensure_java_runtime(const RuntimeRequest& request, const std::optional<std::string>& java_path,
                                       const downloads::Downloader& downloader, const JavaSearch& search,
                                       models::OperationContext& context) {
  if (restore_interrupted_swap(request.data_folder / kRuntimeFolder)) {
    context.log_warn("Managed Java runtime restored after an interrupted update");
  }
  std::optional<fs::path> configured;
  if (java_path) configured = fs::path(*java_path);
  const auto list = [&] { return list_java(configured, request.data_folder, request.major, search); };
  auto listing = list();
  const auto configured_failure = [&]() -> const FailedCheck* {
    if (!configured) return nullptr;
    const auto program = configured_program(*configured);
    const auto it = std::find_if(listing.failed.begin(), listing.failed.end(),
                                 [&](const FailedCheck& f) { return f.executable == program; });
    return it == listing.failed.end() ? nullptr : &*it;
  };
  const auto has_compatible = [&] { return !listing.runtimes.empty() && listing.runtimes.front().compatible; };
  // A failed check says nothing of the runtime: the one the setting names, or every one when none
  // answered as usable, is asked once more before another is taken or one is downloaded. (One that
  // did not answer in time is not waited for again: the search's cache answers for it.)
  if (!listing.failed.empty() && (configured_failure() != nullptr || !has_compatible())) listing = list();

  std::optional<models::JavaInstallation> chosen;
  if (has_compatible()) chosen = listing.runtimes.front();
  if (!chosen) {
    context.log_info("Java 21 not found; installing managed Eclipse Temurin runtime");
    context.set_stage(kInstallingJavaStage, 0, true);
    auto installed = install_managed_runtime(request, downloader, search, context);
    if (!installed) {
      context.set_stage(kJavaFailedStage, 0, false);
      return fail(std::move(installed.error()));
    }
    context.set_stage(kJavaInstalledStage, 0, false);
    chosen = std::move(*installed);
  }
  JavaChoice choice{std::move(*chosen)};
  if (const auto* failed = configured_failure()) {
    context.log_warn(fmt::format("Java at {} failed its check ({}); this run uses {}, the javaPath setting stays",
                                 common::lossy_utf8(failed->executable.native()), failed->why, choice.java.path));
    choice.record_as_java_path = false;
  }
  return choice;
}

}  // namespace kyv::java
