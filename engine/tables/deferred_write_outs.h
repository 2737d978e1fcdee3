// TDeferredWriteOuts: while one lives (a user action runs), a statement
// that ends leaves its write-out to the disk to the owner's next idle
// moment (CommitIfDue), until the outermost one has lived a second: a
// quick action answers the user first and its changes follow at once
// after it, while a long one (an import) still writes out once a second.
// Process-wide and thread-safe; scopes nest.
#pragma once

#include <cstdint>

namespace kestro {

class TDeferredWriteOuts {
 public:
  TDeferredWriteOuts();
  ~TDeferredWriteOuts();
  TDeferredWriteOuts(const TDeferredWriteOuts&) = delete;
  TDeferredWriteOuts& operator=(const TDeferredWriteOuts&) = delete;

  // The tick the outermost live scope began at; 0 when none lives.
  static uint64_t Since();
};

}  // namespace kestro
