#include "tests/support/test_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "engine/common/clock.h"
#include "engine/common/locale.h"
#include "engine/common/os_files.h"

namespace kestro::test {

TTimeStamp FixedNow() {
  TTimeStamp ts;
  TryEncodeDate(2026, 12, 11, ts.date);
  TryEncodeTime(10, 30, 0, 0, ts.time);
  return ts;
}

namespace {

// Durability is no concern of the unit tests (the crash and power-cut
// tests bring their own files): syncing is skipped, which keeps the many
// write-outs of the fixed, fast-moving clock cheap.
class UnsyncedFiles : public TOsFiles {
 public:
  int Sync(int) override { return 0; }
  int SyncFolder(const std::string&) override { return 0; }
};

class FixedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static UnsyncedFiles files;
    TOsFiles::SetCurrent(&files);
    setenv("TZ", "UTC", 1);  // directory times are stored as UTC
    tzset();
    TVellLocale::SetCurrent(TVellLocale::Fixed());
    SetLocalNowForTesting(FixedNow);
    // Each reading of the tick count moves 64 ms on, so time-bound loops
    // (the password check) finish in a few steps.
    SetTickCountForTesting([] {
      static uint64_t ticks = 0;
      return ticks += 64;
    });
  }
  void TearDown() override {
    TOsFiles::SetCurrent(nullptr);
    SetLocalNowForTesting(nullptr);
    SetTickCountForTesting(nullptr);
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FixedEnvironment);

}  // namespace
}  // namespace kestro::test
