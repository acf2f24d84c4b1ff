// Verified, resumable downloads against a local HTTPS server reached under the real host names.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "common/files.hpp"
#include "common/unique_fd.hpp"
#include "downloads/download_errors.hpp"
#include "downloads/download_file.hpp"
#include "downloads/file_check.hpp"
#include "downloads/verified_record.hpp"
#include "platform/file_identity.hpp"
#include "security/host_lists.hpp"
#include "temp_dir.hpp"
#include "test_client.hpp"

namespace kyv::downloads {
namespace {

using namespace std::chrono_literals;
using common::part_path;
using test::FakeRequest;
using test::FakeResponse;
using test::HttpsFake;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string kUrl = "https://piston-data.mojang.com/v1/objects/client.jar";
constexpr std::string_view kPath = "/v1/objects/client.jar";

// Deterministic pseudo-random bytes: the same size and seed always give the same string, and a
// different seed gives different content of equal length. Tests use that to serve "something else"
// with the right size but the wrong digest.
std::string content(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  // The state is derived from the seed before the loop, and all arithmetic is on unsigned 32-bit
  // values, so it wraps rather than overflowing.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    // Only the top 8 bits of the running state are kept for each byte, since the low bits of such
    // a recurrence repeat with a short period.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Hex digest of the given bytes. It builds each expected hash and is compared against what the
// code under test records. The state is consumed by finish, so it is not reused.
std::string sha1_of(std::string_view bytes) {
  HashState state(HashKind::sha1);
  state.update(bytes);
  return std::move(state).finish();
}

// One call of the progress callback: the bytes it added and the label shown with them.
struct Credit {
  std::uint64_t bytes;
  std::string label;
};

// Each test gets a fresh fake server, a client bound to it and a temporary folder. The target sits
// under a "versions" folder that does not exist yet, so plain downloads also cover creating the
// folder.
class DownloadFileTest : public ::testing::Test {
 protected:
  HttpsFake fake;
  // Members are built in declaration order, so the fake exists before the client that is bound to
  // it, and dir exists before target is derived from it.
  TestClient client{fake};
  TempDir dir;
  std::filesystem::path target = dir / "versions" / "client.jar";
  std::vector<Credit> credits;

  // Expected hash and size both come from the body. A null size falls back to the body's length,
  // so a test that wants no expected size must clear expected_size after this call.
  FileDownload job(const std::string& body, std::optional<std::uint64_t> size = std::nullopt) {
    FileDownload d;
    d.url = kUrl;
    d.target = target;
    d.expected_hash = ExpectedHash::sha1(sha1_of(body));
    d.expected_size = size ? size : std::optional<std::uint64_t>(body.size());
    d.allowed_hosts = security::MOJANG_HOSTS;
    // Every progress call is recorded, so a test can check that each byte is credited exactly once
    // and under which label.
    d.progress = [this](std::uint64_t bytes, std::string_view label) {
      credits.push_back({bytes, std::string(label)});
    };
    // Tied to client.cancel: storing true there makes the job see a cancel at its next check.
    d.cancelled = client.cancel_check();
    return d;
  }

  Result<void> run(const FileDownload& d) { return download_file(*client.downloader, d); }

  // Total of all credits. For example, a resumed file of 1048576 + 250000 bytes must add up to
  // 1298576 across all calls.
  std::uint64_t credited() const {
    std::uint64_t sum = 0;
    for (const auto& c : credits) sum += c.bytes;
    return sum;
  }

  // The Range header of each request the fake received, in order, with nullopt where none was
  // sent. An empty vector means no request was made.
  std::vector<std::optional<std::string>> ranges() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : fake.requests()) out.push_back(r.header("range"));
    return out;
  }
};

// With no partial file there is exactly one request and no retry. The file ends up at the target,
// the ".part" file is gone, and the credits add up to the size under the file's own name.
TEST_F(DownloadFileTest, FreshDownloadLandsInPlaceAndIsCreditedWithTheFileName) {
  const auto body = content(300000);
  fake.serve(std::string(kPath), body);
  ASSERT_TRUE(run(job(body)).has_value());
  EXPECT_EQ(read_file(target), body);
  EXPECT_FALSE(std::filesystem::exists(part_path(target)));
  EXPECT_EQ(credited(), body.size());
  for (const auto& c : credits) EXPECT_EQ(c.label, "client.jar");
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_TRUE(client.pauses->empty());
}

// A target that already matches is verified locally and credited once with its full size, both
// with and without an expected size.
TEST_F(DownloadFileTest, ValidDestinationIsKeptWithoutARequestAndCredited) {
  const auto body = content(5000);
  std::filesystem::create_directories(target.parent_path());
  write_file(target, body);

  struct Case {
    const char* name;
    std::optional<std::uint64_t> size;
  } cases[] = {{"size given", body.size()}, {"no size", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Credits persist across loop iterations in the fixture, so each case starts from an empty
    // list.
    credits.clear();
    auto d = job(body);
    d.expected_size = c.size;
    ASSERT_TRUE(run(d).has_value());
    ASSERT_EQ(credits.size(), 1u);
    EXPECT_EQ(credits[0].bytes, body.size());
    EXPECT_EQ(credits[0].label, "client.jar");
  }
  // Neither case contacted the server.
  EXPECT_TRUE(fake.requests().empty());
}

// A repair of files that all verify used to run to its end and report success after a cancel.
TEST_F(DownloadFileTest, CancelIsSeenBeforeTheCheckOfAFileAlreadyInPlace) {
  const auto body = content(5000);
  std::filesystem::create_directories(target.parent_path());
  write_file(target, body);
  // The flag is raised before the call, so both entry points must refuse before they read the
  // file. That leaves no credit, no request and the target unchanged.
  client.cancel->store(true);
  const auto d = job(body);
  const auto result = run(d);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), download_cancelled());
  // credit_in_place serves callers that found the file themselves. It takes the same cancel check
  // and reports the same cancel error.
  const auto credited = credit_in_place(d.url, d.allowed_hosts, d.target, body.size(), d.progress, d.cancelled);
  ASSERT_FALSE(credited.has_value());
  EXPECT_EQ(credited.error(), download_cancelled());
  EXPECT_TRUE(credits.empty());
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(read_file(target), body);
}

// A kill at the last byte leaves the whole file in ".part": it is checked and kept.
TEST_F(DownloadFileTest, CompletePartialFileThatChecksIsKeptWithoutARequest) {
  const auto body = content(70000);
  fake.serve(std::string(kPath), body);
  std::filesystem::create_directories(target.parent_path());
  // The partial file holds all 70000 bytes. Its size equals the expected size and its digest
  // matches, so it is moved into place without any request.
  write_file(part_path(target), body);
  ASSERT_TRUE(run(job(body)).has_value());
  EXPECT_EQ(read_file(target), body);
  EXPECT_FALSE(std::filesystem::exists(part_path(target)));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(credited(), body.size());
}

// A file the launcher fetched and put in place is recorded with the identity it has there, so a
// launcher started later does not read it; unless the record was written within the margin of the
// file's stamps, when it is left out and the next start reads it once. The launcher that fetched
// it reads it again at its next use (its stamps are as fresh as the fetch).
TEST_F(DownloadFileTest, AFileFetchedIntoPlaceIsRecordedWithItsIdentityThere) {
  const auto body = content(70000);
  fake.serve(std::string(kPath), body);
  struct Case {
    const char* name;
    bool whole_partial_file;                   // a kill at the last byte left it
    std::chrono::milliseconds record_written;  // after the file's change time
    std::uint64_t read_next;
  } cases[] = {
      {"fetched, recorded a second later", false, 1000ms, 0},
      {"fetched, recorded 50 ms later", false, 50ms, 1},
      {"its whole partial file put in place, recorded a second later", true, 1000ms, 0},
  };
  // The record file of verified digests, rewritten by save. Each case removes it first so the
  // cases cannot see each other's entries.
  const auto record = dir / "data" / kVerifiedRecordName;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder also removes any target or partial file left by the previous case.
    std::filesystem::remove_all(target.parent_path());
    std::filesystem::remove(record);
    fake.clear_requests();
    if (c.whole_partial_file) write_file(part_path(target), body);
    // The fetching cache's clock is set by the test, so the gap between the file's change time and
    // the moment of saving is exact.
    std::chrono::system_clock::time_point moment{};
    DigestCache fetching({.file = record, .warn = {}}, [&moment] { return moment; });
    auto d = job(body);
    d.digests = &fetching;
    ASSERT_TRUE(run(d).has_value());
    // A whole partial file is checked and moved into place, so that case makes no request.
    EXPECT_EQ(fake.requests().size(), c.whole_partial_file ? 0u : 1u);
    const auto in_place = platform::file_identity(target).value();
    // Right after the fetch, the fetching cache does not hold the digest for the file's identity
    // in place, so its own next use reads the file again.
    EXPECT_FALSE(fetching.holds(target.native(), in_place, HashKind::sha1, sha1_of(body)));

    // The clock is put at the file's change time plus the case's offset. With 50 ms the entry
    // falls inside the margin and is left out of the record; with 1000 ms it is kept.
    moment = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(in_place.changed_ns) + c.record_written));
    fetching.save();
    const auto recorded = decode_verified_record(read_file(record)).value();
    // A kept entry means a later start need not read the file (read_next 0), so there is exactly
    // one entry then and none otherwise.
    ASSERT_EQ(recorded.size(), c.read_next == 0 ? 1u : 0u);
    if (!recorded.empty()) {
      EXPECT_EQ(recorded[0].identity, in_place);
      EXPECT_EQ(recorded[0].digest, sha1_of(body));
    }

    // Started later than that.
    DigestCache next({.file = record, .warn = {}},
                     [] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
    // A cache started an hour later either trusts the record, making 0 fresh readings, or reads
    // the file once. The fetching cache made no fresh readings of its own.
    EXPECT_TRUE(verify_file(target, body.size(), d.expected_hash, &next));
    EXPECT_EQ(next.fresh_readings(), c.read_next);
    EXPECT_EQ(fetching.fresh_readings(), 0u);
  }
}

// A connection that goes silent used to hold the download for the whole 300 s request limit.
TEST_F(DownloadFileTest, SilentConnectionFailsTheAttemptAndTheNextOneResumes) {
  // A client whose stall limit is one second and which records its pauses instead of sleeping.
  TestClient quick(fake, true, 1s);
  const auto body = content(200000);
  // The server's threads outlive this test's locals: the route owns what it uses.
  auto calls = std::make_shared<std::atomic<int>>(0);
  fake.on("GET", std::string(kPath), [body, calls](const FakeRequest&) {
    FakeResponse r;
    r.body = body;
    r.honour_range = true;
    // Only the first call stalls, after 50000 bytes and for 60 s. Every later call honours Range,
    // so the retry can resume.
    if ((*calls)++ == 0) {
      r.stall_after = 50000;
      r.stall_for = 60s;
    }
    return r;
  });
  // One file first, so the client's trusted roots are read before the timed attempt: on a loaded
  // sanitizer run that first read alone can outlast the one-second stall limit.
  const std::string warm = content(1000);
  fake.serve("/warm-up.jar", warm);
  auto warm_job = job(warm);
  warm_job.url = "https://piston-data.mojang.com/warm-up.jar";
  warm_job.target = dir / "warm-up.jar";
  ASSERT_TRUE(download_file(*quick.downloader, warm_job).has_value());

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(download_file(*quick.downloader, job(body)).has_value());
  // The attempt must fail on the one-second silence and retry. Waiting out the 60 s stall would
  // break this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // far from the stall, not the limit
  EXPECT_EQ(read_file(target), body);
  std::vector<std::optional<std::string>> file_ranges;
  for (const auto& r : fake.requests()) {
    if (r.path == kPath) file_ranges.push_back(r.header("range"));
  }
  // The warm-up request is filtered out. The file's first request has no Range, and the second
  // resumes at the 50000 bytes that arrived before the stall.
  EXPECT_EQ(file_ranges, (std::vector<std::optional<std::string>>{std::nullopt, "bytes=50000-"}));
  // One failed attempt gives exactly one pause, the first one of 400 ms.
  EXPECT_EQ(*quick.pauses, std::vector<std::chrono::milliseconds>{400ms});
}

// Each attempt hears nothing for the one-second limit and fails. Three failing attempts give two
// pauses, and the last error names the limit.
TEST_F(DownloadFileTest, ServerThatNeverAnswersFailsEachAttemptAsANetworkError) {
  TestClient quick(fake, true, 1s);
  const auto body = content(1000);
  fake.on("GET", std::string(kPath), [body](const FakeRequest&) {
    // Sleeping 3 s outlasts the client's one-second limit before any byte is sent.
    std::this_thread::sleep_for(3s);
    FakeResponse r;
    r.body = body;
    return r;
  });
  const auto result = download_file(*quick.downloader, job(body));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "NETWORK_ERROR");
  EXPECT_EQ(result.error().detail, "no data arrived for 1 s");
  EXPECT_EQ(quick.pauses->size(), 2u);
}

// A download whose digest does not match leaves the old target untouched. Only a download that
// checks replaces it.
TEST_F(DownloadFileTest, OutdatedDestinationIsReplacedOnlyOnceTheNewFileChecks) {
  const auto fresh = content(20000, 2);
  std::filesystem::create_directories(target.parent_path());
  write_file(target, "old version");
  fake.serve(std::string(kPath), content(20000, 3));  // the server has something else

  const auto failed = run(job(fresh));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "HASH_MISMATCH");
  EXPECT_EQ(read_file(target), "old version");

  fake.serve(std::string(kPath), fresh);
  ASSERT_TRUE(run(job(fresh)).has_value());
  EXPECT_EQ(read_file(target), fresh);
}

// The events an inotify watch has collected so far: (event mask, file name).
std::vector<std::pair<std::uint32_t, std::string>> drain_events(int watch) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  // Events are read in place through a cast, so the buffer must be aligned like inotify_event.
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) return out;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // A name is present only when len is positive, and it is NUL-terminated within those len
      // bytes.
      out.emplace_back(event->mask, event->len > 0 ? std::string(event->name) : std::string());
      // Each record is the fixed header followed by len bytes of name, so this steps to the next
      // one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST_F(DownloadFileTest, OutdatedDestinationIsNeverMissingWhileReplaced) {
  const auto fresh = content(20000, 2);
  std::filesystem::create_directories(target.parent_path());
  write_file(target, "old version");
  fake.serve(std::string(kPath), fresh);
  // Non-blocking, so drain_events can stop at an empty queue.
  const common::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  // Only deletes and moves into the folder are watched, which is enough to tell a rename over the
  // old file from a delete followed by a write.
  ASSERT_GE(::inotify_add_watch(watch.get(), target.parent_path().c_str(), IN_DELETE | IN_MOVED_TO), 0);

  ASSERT_TRUE(run(job(fresh)).has_value());
  EXPECT_EQ(read_file(target), fresh);
  // The new file is moved over the old one; the old one is never deleted first.
  const auto events = drain_events(watch.get());
  // The new file arrives by a move onto the name "client.jar".
  EXPECT_NE(std::find(events.begin(), events.end(), std::pair<std::uint32_t, std::string>(IN_MOVED_TO, "client.jar")),
            events.end());
  // A delete event for "client.jar" would mean the target was missing for a time.
  for (const auto& [mask, name] : events) EXPECT_FALSE((mask & IN_DELETE) != 0 && name == "client.jar");
}

TEST_F(DownloadFileTest, EmptyFolderInPlaceOfTheTargetIsReplaced) {
  const auto body = content(2000);
  fake.serve(std::string(kPath), body);
  // An empty folder stands at the target path itself.
  std::filesystem::create_directories(target);
  ASSERT_TRUE(run(job(body)).has_value());
  EXPECT_EQ(read_file(target), body);
}

// The address is checked first, even when a matching file is already in place. An http scheme, a
// foreign host, a host that only starts with an allowed name, and a bare file name each get their
// own code.
TEST_F(DownloadFileTest, AddressOutsideTheHostListIsRefusedBeforeAnythingElse) {
  const auto body = content(100);
  std::filesystem::create_directories(target.parent_path());
  write_file(target, body);  // even a target already in place does not excuse the address
  fake.serve(std::string(kPath), body);
  struct Case {
    std::string url;
    std::string code;
  } cases[] = {
      {"http://piston-data.mojang.com/v1/objects/client.jar", "INSECURE_URL"},
      {"https://evil.example.org/v1/objects/client.jar", "HOST_NOT_ALLOWED"},
      {"https://piston-data.mojang.com.evil.example.org/v1/objects/client.jar", "HOST_NOT_ALLOWED"},
      {"client.jar", "INVALID_URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto d = job(body);
    d.url = c.url;
    const auto result = run(d);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    // Nor does a caller that found the file in place.
    const auto credited = credit_in_place(c.url, d.allowed_hosts, d.target, body.size(), d.progress, d.cancelled);
    ASSERT_FALSE(credited.has_value());
    EXPECT_EQ(credited.error().code, c.code);
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(credits.empty());
}

TEST_F(DownloadFileTest, ResumesAPartialFileWhenTheServerAnswers206) {
  const auto body = content(1048576 + 250000);
  fake.serve(std::string(kPath), body);
  std::filesystem::create_directories(target.parent_path());
  // The partial file holds exactly the first 1048576 bytes, so the request asks for the rest from
  // that offset.
  write_file(part_path(target), body.substr(0, 1048576));

  ASSERT_TRUE(run(job(body)).has_value());
  EXPECT_EQ(read_file(target), body);
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{"bytes=1048576-"});
  ASSERT_FALSE(credits.empty());
  // The bytes already on disk are credited together with the first new piece, so the first credit
  // is more than 1048576.
  EXPECT_GT(credits[0].bytes, 1048576u);  // the resumed part comes with the first new piece
  EXPECT_EQ(credited(), body.size());
}

// The server answers 200 with the whole file despite the Range header. The 70000 bytes on disk
// must then be dropped and the file written from zero, so the credits total 200000, not 270000.
TEST_F(DownloadFileTest, ServerIgnoringTheRangeStartsTheFileOver) {
  const auto body = content(200000);
  fake.respond("GET", std::string(kPath), 200, body);  // answers 200 and the whole file to any range
  std::filesystem::create_directories(target.parent_path());
  write_file(part_path(target), body.substr(0, 70000));

  ASSERT_TRUE(run(job(body)).has_value());
  EXPECT_EQ(read_file(target), body);
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{"bytes=70000-"});
  EXPECT_EQ(credited(), body.size());
}

TEST_F(DownloadFileTest, EmptyPartialFileSendsNoRange) {
  const auto body = content(1000);
  fake.serve(std::string(kPath), body);
  std::filesystem::create_directories(target.parent_path());
  // A zero-length partial file gives nothing to resume, so no Range header is sent.
  write_file(part_path(target), "");
  ASSERT_TRUE(run(job(body)).has_value());
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{std::nullopt});
}

// A partial file that cannot be continued used to fail every attempt until it was removed by hand.
TEST_F(DownloadFileTest, StalePartialFileIsDiscardedAndTheDownloadStartsFromZero) {
  const auto body = content(50000);
  fake.serve(std::string(kPath), body);
  // With an expected size, a partial file of that length or longer cannot be resumed, so it is
  // dropped and fetched whole. Without a size, the refused range costs one extra request in the
  // same attempt.
  struct Case {
    const char* name;
    std::string partial;
    std::optional<std::uint64_t> size;
    std::vector<std::optional<std::string>> ranges;
  } cases[] = {
      {"as long as the file", content(50000, 9), body.size(), {std::nullopt}},
      {"longer than the file", content(60000, 9), body.size(), {std::nullopt}},
      // Without an expected size only the server can tell: it refuses the range with 416.
      {"refused range", content(50000, 9), std::nullopt, {"bytes=50000-", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    // The target from the previous case is removed, so each case downloads instead of finding the
    // file in place.
    std::filesystem::remove(target);
    std::filesystem::create_directories(target.parent_path());
    write_file(part_path(target), c.partial);
    auto d = job(body);
    d.expected_size = c.size;
    ASSERT_TRUE(run(d).has_value());
    EXPECT_EQ(read_file(target), body);
    EXPECT_EQ(ranges(), c.ranges);
    // The stale partial file is handled within the first attempt, so no retry pause is recorded.
    EXPECT_TRUE(client.pauses->empty());  // one attempt was enough
  }
}

TEST_F(DownloadFileTest, CutOffBodyIsContinuedByTheNextAttempt) {
  const auto body = content(400000);
  std::atomic<int> calls{0};
  fake.on("GET", std::string(kPath), [&](const FakeRequest&) {
    FakeResponse r;
    r.body = body;
    r.honour_range = true;
    // Only the first response is cut, after 150000 bytes. The second attempt resumes from there.
    if (calls++ == 0) r.cut_after = 150000;
    return r;
  });
  ASSERT_TRUE(run(job(body)).has_value());
  EXPECT_EQ(read_file(target), body);
  EXPECT_EQ(ranges(), (std::vector<std::optional<std::string>>{std::nullopt, "bytes=150000-"}));
  EXPECT_EQ(*client.pauses, std::vector<std::chrono::milliseconds>{400ms});
  EXPECT_EQ(credited(), body.size());
}

TEST_F(DownloadFileTest, WrongSizeFailsAllThreeAttemptsAndKeepsThePartialFile) {
  const auto body = content(30000);
  // The server has 20000 bytes where 30000 are expected.
  fake.serve(std::string(kPath), body.substr(0, 20000));  // the server's file is shorter
  const auto result = run(job(body));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "SIZE_MISMATCH");
  EXPECT_EQ(result.error().message, "Размер загруженного файла не совпадает");
  EXPECT_EQ(result.error().detail, "ожидалось 30000, получено 20000");
  EXPECT_TRUE(result.error().retryable);
  // Attempt 1 makes one request and gets 20000 bytes. Attempts 2 and 3 each ask for bytes=20000-,
  // get 416 and fetch again from zero. That gives 1 + 2 + 2 = 5 requests.
  EXPECT_EQ(fake.requests().size(), 3u + 2u);  // attempts 2 and 3 ask for the rest first, get 416
  EXPECT_EQ(std::filesystem::file_size(part_path(target)), 20000u);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(credited(), 20000u);  // the same bytes fetched again are not counted twice
}

TEST_F(DownloadFileTest, LongerBodyStopsAtTheExpectedSize) {
  const auto body = content(30000);
  // The served body begins with the expected 30000 bytes and continues for 500000 more.
  auto longer = body + content(500000, 4);
  fake.serve(std::string(kPath), longer);
  const auto result = run(job(body));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "SIZE_MISMATCH");
  // Each of the three attempts makes a single request from the start and fails on size.
  EXPECT_EQ(fake.requests().size(), 3u);
  for (const auto& range : ranges()) EXPECT_EQ(range, std::nullopt);  // an over-long partial file is never resumed
}

TEST_F(DownloadFileTest, WrongDigestDeletesThePartialFileAndRetriesFromTheStart) {
  const auto body = content(80000);
  // Same length as expected but different content, so only the digest differs.
  fake.serve(std::string(kPath), content(80000, 5));
  auto d = job(body);
  d.expected_hash.hex = sha1_of(body);
  for (auto& c : d.expected_hash.hex) c = static_cast<char>(std::toupper(c));  // any case is fine
  const auto result = run(d);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "HASH_MISMATCH");
  EXPECT_EQ(result.error().message, "Контрольная сумма файла не совпадает");
  // The expected digest appears as the job gave it, here in upper case, followed by the digest
  // actually received.
  EXPECT_EQ(result.error().detail, "ожидалось " + d.expected_hash.hex + ", получено " + sha1_of(content(80000, 5)));
  EXPECT_EQ(result.error().recommendation,
            "Файл удалён. Повторите загрузку; при повторной ошибке сообщите администратору.");
  // A digest mismatch deletes the partial file, so every attempt starts from zero without a Range
  // header.
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>(3, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(part_path(target)));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(DownloadFileTest, HttpErrorThreeTimesWithPausesOf400And800Ms) {
  // Every request gets 404, so each of the three attempts fails.
  fake.respond("GET", std::string(kPath), 404, "no such object");
  std::filesystem::create_directories(target.parent_path());
  write_file(part_path(target), "partial");
  const auto result = run(job("abc"));
  ASSERT_FALSE(result.has_value());
  Response not_found;
  not_found.status = 404;
  EXPECT_EQ(result.error(), http_error(kUrl, not_found));
  EXPECT_EQ(result.error().message, "Сервер раздачи вернул ошибку");
  EXPECT_EQ(result.error().detail, kUrl + ": HTTP 404 Not Found");
  EXPECT_EQ(fake.requests().size(), 3u);
  // The pauses grow from 400 ms to 800 ms, and there is none after the last attempt.
  EXPECT_EQ(*client.pauses, (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
  // An HTTP error leaves the existing partial file as it was, and nothing is credited.
  EXPECT_EQ(read_file(part_path(target)), "partial");
  EXPECT_TRUE(credits.empty());
}

TEST(DownloadFileSchedule, RealPausesBetweenAttempts) {
  HttpsFake fake;
  // Pauses are really slept here, so elapsed time shows the schedule.
  TestClient client(fake, /*record_pauses=*/false);
  TempDir dir;
  fake.respond("GET", "/broken", 503, "");
  FileDownload d;
  d.url = "https://libraries.minecraft.net/broken";
  d.target = dir / "lib.jar";
  d.expected_hash = ExpectedHash::sha1(std::string(40, '0'));
  const auto start = std::chrono::steady_clock::now();
  const auto result = download_file(*client.downloader, d);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail, "https://libraries.minecraft.net/broken: HTTP 503 Service Unavailable");
  // At least 400 ms + 800 ms = 1200 ms between three attempts.
  EXPECT_GE(elapsed, 1200ms);  // 400 ms after the first attempt, 800 ms after the second
  EXPECT_EQ(fake.requests().size(), 3u);
}

// A cancel raised before the call refuses at once: no request, no pause, and both the target and
// the partial file keep their contents.
TEST_F(DownloadFileTest, CancelBeforeStartTouchesNothing) {
  std::filesystem::create_directories(target.parent_path());
  write_file(target, "old");
  write_file(part_path(target), "part");
  fake.serve(std::string(kPath), content(1000));
  client.cancel->store(true);
  const auto result = run(job(content(1000)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), download_cancelled());
  EXPECT_EQ(result.error().message, "Загрузка отменена пользователем");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(client.pauses->empty());  // refused at once, no attempt made
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(read_file(part_path(target)), "part");
}

TEST_F(DownloadFileTest, CancelMidTransferKeepsWhatArrivedForALaterCall) {
  const auto body = content(512 * 1024);
  fake.on("GET", std::string(kPath), [&](const FakeRequest&) {
    FakeResponse r;
    r.body = body;
    r.honour_range = true;
    // The body goes out in 16 KiB pieces 20 ms apart, so the transfer is still running when the
    // cancel is raised.
    r.piece_size = 16 * 1024;
    r.piece_delay = 20ms;
    return r;
  });
  auto d = job(body);
  d.progress = [this](std::uint64_t bytes, std::string_view label) {
    credits.push_back({bytes, std::string(label)});
    // 64 KiB is four of the server's 16 KiB pieces. Once that much is credited, the flag goes up
    // mid-transfer.
    if (credited() >= 64 * 1024) client.cancel->store(true);
  };
  const auto result = run(d);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), download_cancelled());
  EXPECT_EQ(fake.requests().size(), 1u);
  // One request is made and one 400 ms pause is recorded.
  EXPECT_EQ(*client.pauses, std::vector<std::chrono::milliseconds>{400ms});
  // What arrived before the cancel stays in the partial file: at least 64 KiB, less than the
  // whole, and the target is not created.
  const auto kept = std::filesystem::file_size(part_path(target));
  EXPECT_GE(kept, 64u * 1024);
  EXPECT_LT(kept, body.size());
  EXPECT_FALSE(std::filesystem::exists(target));

  // The next operation clears the flag and the download continues where it stopped.
  client.cancel->store(false);
  fake.clear_requests();
  credits.clear();
  ASSERT_TRUE(run(job(body)).has_value());
  EXPECT_EQ(read_file(target), body);
  // The next run resumes exactly at the kept size.
  EXPECT_EQ(ranges(), std::vector<std::optional<std::string>>{"bytes=" + std::to_string(kept) + "-"});
}

TEST_F(DownloadFileTest, RedirectsUnderThePolicy) {
  const auto body = content(4000);
  // The redirect target lives on another allowed host with the same body.
  fake.serve("https://resources.download.minecraft.net/ab/abcd", body);
  struct Case {
    const char* name;
    std::string location;
    bool succeeds;
    std::string detail;
  } cases[] = {
      {"allowed domain", "https://resources.download.minecraft.net/ab/abcd", true, ""},
      // A redirect not followed says where it led and why, beside its status.
      {"foreign host", "https://evil.example.org/ab/abcd", false,
       kUrl + ": HTTP 302 Found; переадресация на https://evil.example.org/ab/abcd не выполнена: сервер "
              "evil.example.org не из списка разрешённых"},
      {"plain http", "http://resources.download.minecraft.net/ab/abcd", false,
       kUrl + ": HTTP 302 Found; переадресация на http://resources.download.minecraft.net/ab/abcd не выполнена: "
              "адрес не HTTPS"},
      {"back to itself", kUrl, false,
       kUrl + ": HTTP 302 Found; переадресация на " + kUrl + " не выполнена: переадресации идут по кругу"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the target makes each case fetch again instead of finding the previous case's file
    // in place.
    std::filesystem::remove(target);
    fake.redirect(std::string(kPath), c.location);
    const auto result = run(job(body));
    EXPECT_EQ(result.has_value(), c.succeeds);
    if (!c.succeeds) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, "HTTP_ERROR");
      EXPECT_EQ(result.error().detail, c.detail);
    }
  }
  // Refused redirects are never followed, so the foreign host never sees a request.
  for (const auto& r : fake.requests()) EXPECT_NE(r.host, "evil.example.org");

  fake.clear_requests();
  // The chain runs /loop/0 to /loop/12, each step redirecting to the next.
  for (int n = 0; n < 12; ++n) {
    fake.redirect("/loop/" + std::to_string(n), "/loop/" + std::to_string(n + 1));
  }
  auto d = job(body);
  d.url = "https://piston-data.mojang.com/loop/0";
  const auto looped = run(d);
  ASSERT_FALSE(looped.has_value());
  // Requests go to /loop/0 through /loop/9, and the tenth redirect, to /loop/10, is refused for
  // passing the limit of 9.
  EXPECT_EQ(looped.error().detail, d.url +
                                       ": HTTP 302 Found; переадресация на "
                                       "https://piston-data.mojang.com/loop/10 не выполнена: больше 9 "
                                       "переадресаций подряд");
  // Ten requests per attempt, and the refused redirect is retried like any HTTP error, so 3 × 10.
  EXPECT_EQ(fake.requests().size(), 3u * 10u);
}

TEST_F(DownloadFileTest, NamesThatAreNotUtf8FallBack) {
  // The file name contains bytes that are not valid UTF-8.
  const std::filesystem::path odd = dir / std::string("bad\xff\xfe.jar");
  // Such a name gets the fixed partial name "download.part" in the same folder, while an ordinary
  // name just gains ".part".
  EXPECT_EQ(part_path(odd), dir / "download.part");
  EXPECT_EQ(part_path(dir / "a" / "lib.jar"), dir / "a" / "lib.jar.part");

  const auto body = content(3000);
  fake.serve(std::string(kPath), body);
  auto d = job(body);
  d.target = odd;
  ASSERT_TRUE(run(d).has_value());
  EXPECT_EQ(read_file(odd), body);
  ASSERT_FALSE(credits.empty());
  // The progress label falls back to "file" for such a name.
  EXPECT_EQ(credits[0].label, "file");
}

TEST_F(DownloadFileTest, FolderThatCannotBeMadeIsAnIoError) {
  // A regular file named "versions" stands where the target's folder must be created.
  write_file(dir / "versions", "a file where the folder belongs");
  fake.serve(std::string(kPath), "x");
  const auto result = run(job("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(result.error().message, "Не удалось создать папку загрузки");
  // Folder creation fails before any request is made.
  EXPECT_TRUE(fake.requests().empty());
}

// A folder where the file goes: an empty one gives way, a non-empty one stops the download with
// the verified part kept.
TEST_F(DownloadFileTest, FolderInTheTargetsPlace) {
  const auto body = content(2000);
  fake.serve(std::string(kPath), body);
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty folder" : "folder with a file");
    // Each case starts with no target and no partial file.
    std::filesystem::remove_all(target);
    std::filesystem::remove(part_path(target));
    std::filesystem::create_directories(empty ? target : target / "inside");
    const auto result = run(job(body));
    if (empty) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(read_file(target), body);
      EXPECT_FALSE(std::filesystem::exists(part_path(target)));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, "Не удалось заменить устаревший файл");
      // The download itself checked out, so the whole verified body stays in the partial file, and
      // the folder and its contents are left alone.
      EXPECT_EQ(read_file(part_path(target)), body);
      EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    }
  }
}

TEST_F(DownloadFileTest, ParallelDownloadsThroughOneClient) {
  // 24 files of different sizes (1000 + 7919 × i bytes) and seeds, served from another allowed
  // host.
  constexpr int kFiles = 24;
  std::vector<std::string> bodies;
  for (int i = 0; i < kFiles; ++i) {
    bodies.push_back(content(1000 + 7919 * i, i + 10));
    fake.serve("https://resources.download.minecraft.net/o/" + std::to_string(i), bodies.back());
  }
  std::atomic<int> next{0};
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      // next++ hands out each index to exactly one thread. A thread stops once the index it takes
      // reaches kFiles.
      for (int i = next++; i < kFiles; i = next++) {
        // No progress callback or cancel check is set, so the jobs run with the defaults of
        // FileDownload.
        FileDownload d;
        d.url = "https://resources.download.minecraft.net/o/" + std::to_string(i);
        d.target = dir / "objects" / std::to_string(i);
        d.expected_hash = ExpectedHash::sha1(sha1_of(bodies[i]));
        d.expected_size = bodies[i].size();
        if (download_file(*client.downloader, d)) ++good;
      }
    });
  }
  for (auto& w : workers) w.join();
  // Every download through the shared downloader must succeed, and each file must hold its own
  // body.
  EXPECT_EQ(good.load(), kFiles);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read_file(dir / "objects" / std::to_string(i)), bodies[i]);
}

}  // namespace
}  // namespace kyv::downloads
