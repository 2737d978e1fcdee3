// Runs a function when its scope ends, by return or by throw alike: for
// the restores that must happen on both paths.
#pragma once

#include <utility>

namespace kestro {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

template <typename F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace kestro
