/*
 * Reads the wall clock as a date and time stamp and a steady clock as a millisecond count, each
 * after asking a replaceable hook first. The hooks are function-local statics, empty until a
 * setter fills them.
 */
#include "engine/common/clock.h"

#include <chrono>
#include <ctime>

namespace kestro {
namespace {

std::function<TTimeStamp()>& NowHook() {
  static std::function<TTimeStamp()> hook;
  return hook;
}

std::function<uint64_t()>& TickHook() {
  static std::function<uint64_t()> hook;
  return hook;
}

}  // namespace

TTimeStamp LocalNow() {
  // An empty function tests false, so setting nullptr brings the system clock back.
  if (NowHook()) return NowHook()();
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
  // The local calendar changes once a second; localtime_r is costly (it
  // takes a lock and looks at the time zone), so each thread keeps the last.
  thread_local std::time_t cachedSecs = -1;
  thread_local std::tm cached{};
  if (secs != cachedSecs) {
    localtime_r(&secs, &cached);
    cachedSecs = secs;
  }
  const std::tm& local = cached;
  TTimeStamp ts;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, ts.date);
  int32_t t = 0;
  // A leap second may come as 60, which TryEncodeTime would refuse, leaving `t` at midnight. The
  // milliseconds come from this call's reading, since the cache holds whole seconds.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int>(ms.count() % 1000), t);
  ts.time = t;
  return ts;
}

uint64_t TickCount() {
  if (TickHook()) return TickHook()();
  // The steady clock's zero is arbitrary, so only differences between two counts mean anything.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SetLocalNowForTesting(std::function<TTimeStamp()> now) { NowHook() = std::move(now); }
void SetTickCountForTesting(std::function<uint64_t()> ticks) { TickHook() = std::move(ticks); }

}  // namespace kestro
