// A tick count that a test moves by hand (write-outs wait for their second
// by it); the fixed environment's clock, 64 ms a reading, comes back when
// it goes, going on from where this one stopped.
#pragma once

#include <cstdint>

#include "engine/common/clock.h"

namespace kestro::test {

class ManualClock {
 public:
  ManualClock() : now_(TickCount()) {
    SetTickCountForTesting([this] { return now_; });
  }
  ~ManualClock() {
    SetTickCountForTesting([ticks = now_]() mutable { return ticks += 64; });
  }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void Advance(uint64_t millis) { now_ += millis; }

 private:
  uint64_t now_;
};

}  // namespace kestro::test
