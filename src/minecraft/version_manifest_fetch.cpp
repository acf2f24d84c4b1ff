/*
 * Fetches the publisher's version manifest into memory and finds one version's entry in it. The
 * address is checked against the publisher's hosts before any request. The response is then tested
 * in a fixed order (status, size limit, body read error) before the body is parsed, and each
 * failure becomes a LauncherError.
 */
#include "minecraft/version_manifest_fetch.hpp"

#include "error/error_codes.hpp"
#include "security/host_lists.hpp"
#include "security/https_url.hpp"

namespace kyv::minecraft {
namespace {

LauncherError too_large() { return listed_error("METADATA_TOO_LARGE"); }

}  // namespace

Result<VersionManifest> fetch_version_manifest(const downloads::Downloader& downloader, std::string_view url,
                                               std::size_t max_bytes) {
  // Only an https address on MOJANG_HOSTS passes; the request uses the validated text.
  const auto address = security::validate_https(url, security::MOJANG_HOSTS);
  if (!address) return fail(address.error());

  auto request = downloads::Request::get(address->text);
  request.action = "получить официальную metadata Minecraft";
  // A body above this cap is not kept; the response reports it through body_too_large.
  request.max_body_bytes = max_bytes;
  auto response = downloader.fetch(request);
  if (!response) return fail(std::move(response.error()));
  // Status is tested first, so a non-2xx answer with an oversized body reports MOJANG_HTTP_ERROR,
  // not METADATA_TOO_LARGE.
  if (!response->success()) {
    return fail(listed_error("MOJANG_HTTP_ERROR").with_detail_status(static_cast<unsigned>(response->status)));
  }
  if (response->body_too_large) return fail(too_large());
  if (response->body_error) return fail(error::network_error("прочитать metadata Minecraft", *response->body_error));

  auto manifest = parse_version_manifest(response->body);
  if (!manifest) return fail(LauncherError::from(manifest.error()));
  return std::move(*manifest);
}

Result<VersionReference> find_version(const VersionManifest& manifest, std::string_view id) {
  // A linear scan; with duplicate ids the earliest entry wins.
  for (const auto& entry : manifest.versions) {
    if (entry.id == id) return entry;
  }
  // The text names the one version this launcher installs, whatever was asked for.
  return fail(listed_error("MINECRAFT_VERSION_NOT_FOUND"));
}

}  // namespace kyv::minecraft
