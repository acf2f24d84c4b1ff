/*
 * Checks that serialize_install_state writes an InstallState as a JSON object whose camelCase keys
 * come out in a fixed, unsorted order, with absent optionals written as null.
 */
#include "models/install_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kyv::models {
namespace {

TEST(InstallStateJson, IdleValueWritesEveryKeyInOrder) {
  // idle() has no current file and no eta, yet both keys are still written, as null, and every
  // counter is zero.
  EXPECT_EQ(serialize_install_state(InstallState::idle()).dump(),
            R"({"stage":"Ожидание","currentFile":null,"completedBytes":0,"totalBytes":0,)"
            R"("speedBytesPerSecond":0,"etaSeconds":null,"active":false,"cancellable":false})");
}

TEST(InstallStateJson, PresentOptionalsAndLargeCountersAreWrittenAsValues) {
  InstallState s;
  s.stage = "Загрузка модификаций";
  s.current_file = "create-1.21.1.jar";
  s.completed_bytes = 5'000'000'000ULL;
  // UINT64_MAX must come out as the full integer 18446744073709551615, not rounded.
  s.total_bytes = UINT64_MAX;
  s.speed_bytes_per_second = 1234;
  // eta_seconds of 0 is present, so it is written as 0 rather than null.
  s.eta_seconds = 0;
  s.active = s.cancellable = true;
  EXPECT_EQ(serialize_install_state(s).dump(),
            R"({"stage":"Загрузка модификаций","currentFile":"create-1.21.1.jar","completedBytes":5000000000,)"
            R"("totalBytes":18446744073709551615,"speedBytesPerSecond":1234,"etaSeconds":0,"active":true,)"
            R"("cancellable":true})");
}

}  // namespace
}  // namespace kyv::models
