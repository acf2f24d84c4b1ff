#include "minecraft/asset_install.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "common/files.hpp"
#include "downloads/digest.hpp"
#include "downloads/download_file.hpp"
#include "error/error_codes.hpp"
#include "json/json.hpp"
#include "minecraft/earlier_install.hpp"
#include "security/relative_path.hpp"

namespace kyv::minecraft {
namespace fs = std::filesystem;

namespace {

LauncherError invalid_asset_hash(std::string_view hash) {
  return listed_error("INVALID_ASSET_HASH").with_detail_str(hash);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;  // the caller has checked it is a hex digit
}

// The index's objects read while their names come in order, each name after the one before it
// (the publisher writes them so): then the text's order is the index's own and no name replaces
// another, so listing each object as it is read gives what listing the finished index would.
class ObjectsInOrder {
 public:
  // Where the next object is read; the one read before it is listed first.
  AssetObject* next(std::string&& name) {
    settle();
    if (has_name_ && !(last_name_ < name)) in_order_ = false;
    last_name_ = std::move(name);
    has_name_ = true;
    pending_ = AssetObject{};
    has_pending_ = true;
    return &pending_;
  }

  // Lists the last object read (the reader announces no end of a value).
  void settle() {
    if (!has_pending_) return;
    has_pending_ = false;
    // Past the first bad hash the answer is its error; the rest is read for the text's errors.
    if (!in_order_ || invalid_) return;
    if (!files_.add(pending_.hash, pending_.size)) invalid_ = std::move(pending_.hash);
  }

  void restart() { *this = ObjectsInOrder{}; }

  [[nodiscard]] bool in_order() const { return in_order_; }
  [[nodiscard]] const std::optional<std::string>& invalid() const { return invalid_; }
  [[nodiscard]] AssetFiles take() && { return std::move(files_); }

 private:
  AssetFiles files_;
  std::string last_name_;
  bool has_name_ = false;
  AssetObject pending_;
  bool has_pending_ = false;
  bool in_order_ = true;
  std::optional<std::string> invalid_;
};

// The index record with its objects read as above; messages name it as the index.
struct IndexInOrder {
  ObjectsInOrder objects;
};

inline auto describe(json::tag<IndexInOrder>) {
  return json::record<IndexInOrder>("AssetIndex", json::required("objects", &IndexInOrder::objects));
}

}  // namespace
}  // namespace kyv::minecraft

namespace kyv::json {

// Read as the map of names to objects it stands for, with the same messages.
template <>
struct Codec<minecraft::ObjectsInOrder> {
  static constexpr std::string_view expected() { return "a map"; }
  static constexpr detail::MapOps kOps{[](void* objects, std::string&& name) -> void* {
                                         return static_cast<minecraft::ObjectsInOrder*>(objects)->next(std::move(name));
                                       },
                                       &detail::kSlotOps<minecraft::AssetObject>};
  static bool read_scalar(minecraft::ObjectsInOrder&, detail::Scalar& value, detail::Reader& reader) {
    return reader.invalid_type(value, expected());
  }
  static bool read_open(minecraft::ObjectsInOrder& dest, bool object, detail::Reader& reader) {
    if (!object) return reader.invalid_container(object, expected());
    dest.restart();
    return reader.open_map(kOps, &dest);
  }
};

}  // namespace kyv::json

namespace kyv::minecraft {

bool AssetFiles::add(std::string_view hash, std::uint64_t size) {
  if (!downloads::is_hex_digest(hash, downloads::HashKind::sha1)) return false;
  File candidate{{}, kLowerCase, size};
  bool lower = true;
  for (std::size_t i = 0; i < candidate.digest.size(); ++i) {
    const char high = hash[2 * i], low = hash[2 * i + 1];
    lower = lower && !(high >= 'A' && high <= 'F') && !(low >= 'A' && low <= 'F');
    candidate.digest[i] = static_cast<std::uint8_t>(hex_value(high) << 4 | hex_value(low));
  }
  const std::string_view text = lower ? std::string_view() : hash;
  if ((files_.size() + 1) * 2 > slots_.size()) grow_slots();
  std::uint64_t key = 0;
  std::memcpy(&key, candidate.digest.data(), sizeof key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = static_cast<std::size_t>(key) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == 0) {
      if (!lower) {
        candidate.written = static_cast<std::uint32_t>(written_.size());
        written_.emplace_back(hash);
      }
      files_.push_back(candidate);
      slots_[slot] = static_cast<std::uint32_t>(files_.size());
      return true;
    }
    if (same_hash(files_[slots_[slot] - 1], candidate, text)) return true;
  }
}

// Hashes are the same when their texts are: the text names the stored file.
bool AssetFiles::same_hash(const File& listed, const File& candidate, std::string_view text) const {
  if (listed.digest != candidate.digest) return false;
  if (listed.written == kLowerCase || text.empty()) return listed.written == kLowerCase && text.empty();
  return written_[listed.written] == text;
}

void AssetFiles::grow_slots() {
  slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    std::uint64_t key = 0;
    std::memcpy(&key, files_[i].digest.data(), sizeof key);
    std::size_t slot = static_cast<std::size_t>(key) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

std::uint64_t AssetFiles::total_size() const {
  std::uint64_t total = 0;
  for (const auto& file : files_) total += file.size;
  return total;
}

std::string AssetFiles::hash(std::size_t i) const {
  std::array<char, 40> buffer{};
  return std::string(hash(i, buffer));
}

std::string_view AssetFiles::hash(std::size_t i, std::array<char, 40>& buffer) const {
  const File& file = files_[i];
  if (file.written != kLowerCase) return written_[file.written];
  static constexpr char digits[] = "0123456789abcdef";
  for (std::size_t k = 0; k < file.digest.size(); ++k) {
    buffer[2 * k] = digits[file.digest[k] >> 4];
    buffer[2 * k + 1] = digits[file.digest[k] & 0x0f];
  }
  return {buffer.data(), buffer.size()};
}

DownloadJob AssetFiles::job(std::size_t i, std::string_view resources_base, const fs::path& objects_folder) const {
  while (resources_base.ends_with('/')) resources_base.remove_suffix(1);
  std::string hash_text = hash(i);
  const std::string path = asset_object_path(hash_text);
  std::string url(resources_base);
  url.append("/").append(path);
  return DownloadJob{std::move(url), std::move(hash_text), files_[i].size, objects_folder / path};
}

std::string asset_index_name(const MinecraftVersion& version) {
  return version.asset_index.id.value_or(version.assets);
}

std::string asset_object_path(std::string_view hash) {
  std::string path(hash.substr(0, 2));
  path.append("/").append(hash);
  return path;
}

Result<AssetFiles> plan_asset_downloads(const AssetIndex& index) {
  AssetFiles files;
  for (const auto& [name, object] : index.objects) {
    if (!files.add(object.hash, object.size)) return fail(invalid_asset_hash(object.hash));
  }
  return files;
}

Result<AssetFiles> read_asset_files(std::string_view text) {
  auto read = json::read<IndexInOrder>(text);
  if (!read) return fail(LauncherError::from(read.error()));
  auto& objects = read->objects;
  objects.settle();
  if (!objects.in_order()) {
    // Names out of order or given twice: the index's own order and its last entry per name decide.
    const auto index = parse_asset_index(text);
    if (!index) return fail(LauncherError::from(index.error()));
    return plan_asset_downloads(*index);
  }
  if (const auto& invalid = objects.invalid()) return fail(invalid_asset_hash(*invalid));
  return std::move(objects).take();
}

namespace {

// Only the compact list outlives the reading: the index's text is let go before the downloads.
Result<AssetFiles> read_index_file(const fs::path& file) {
  const auto text = common::read_text_file(file);
  if (!text) return fail(error::io_error("прочитать индекс ресурсов", text.error()));
  return read_asset_files(*text);
}

}  // namespace

Result<DownloadJob> asset_index_download_job(const MinecraftVersion& version, const fs::path& game_folder) {
  // The index name comes from the metadata and names a file: it must stay in its folder.
  auto index_file = security::safe_relative_path(asset_index_name(version) + ".json");
  if (!index_file) return fail(std::move(index_file.error()));
  return DownloadJob{version.asset_index.url, version.asset_index.sha1, version.asset_index.size,
                     game_folder / "assets" / "indexes" / *index_file};
}

Result<void> install_assets(const downloads::Downloader& downloader, const config::AppConfig& config,
                            const MinecraftVersion& version, const InstallTarget& target,
                            models::OperationContext& context, EarlierInstall* earlier) {
  const JobChecks checks{target.digests, earlier};
  const auto index_job = asset_index_download_job(version, target.game_folder);
  if (!index_job) return fail(index_job.error());
  if (auto fetched = download_publisher_file(downloader, *index_job, context.cancel_check(), {}, checks); !fetched)
    return fetched;

  auto plan = earlier != nullptr ? earlier->take_asset_plan(index_job->destination) : std::nullopt;
  if (!plan) {
    auto files = read_index_file(index_job->destination);
    if (!files) return fail(files.error());
    plan = EarlierInstall::AssetPlan{std::move(*files), {}};
  }
  context.set_sub_stage(kStageAssets, plan->files.total_size());
  const auto objects_folder = target.game_folder / "assets" / "objects";
  const std::string_view base = config.endpoints.mojang_resources_base;
  const auto cancelled = context.cancel_check();
  const auto progress = context.progress();
  // An object found in place is credited under its file name, the hash, with nothing made for it.
  const auto credit = [&](std::size_t i) {
    std::array<char, 40> name{};
    return downloads::credit_checked_in_place(plan->files.hash(i, name), plan->files.size_of(i), progress, cancelled);
  };
  return run_download_jobs(
      downloader, plan->files.size(), [&](std::size_t i) { return plan->files.job(i, base, objects_folder); },
      downloads::download_parallelism(target.parallel_downloads), cancelled, progress, checks, plan->found, credit);
}

}  // namespace kyv::minecraft
