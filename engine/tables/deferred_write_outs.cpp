/*
 * Counts live scopes under one mutex and stamps the tick only when the count leaves zero, so
 * overlapping scopes share the first one's start until all have ended.
 */
#include "engine/tables/deferred_write_outs.h"

#include <mutex>

#include "engine/common/clock.h"

namespace kestro {
namespace {

std::mutex scopeLock;
int scopes = 0;
uint64_t since = 0;

}  // namespace

TDeferredWriteOuts::TDeferredWriteOuts() {
  std::lock_guard<std::mutex> guard(scopeLock);
  if (scopes++ == 0) since = TickCount();
}

TDeferredWriteOuts::~TDeferredWriteOuts() {
  std::lock_guard<std::mutex> guard(scopeLock);
  --scopes;
}

uint64_t TDeferredWriteOuts::Since() {
  std::lock_guard<std::mutex> guard(scopeLock);
  return scopes > 0 ? since : 0;
}

}  // namespace kestro
