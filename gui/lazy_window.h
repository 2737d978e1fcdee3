// A window of the program made the first time it is wanted: a start builds
// only what it shows (each dialog costs its icons, fonts and layouts).
#pragma once

#include <functional>
#include <utility>

namespace kestro {

template <typename T>
class TLazyWindow {
 public:
  TLazyWindow() = default;
  // `make` gives the window, parented to the one that owns it.
  explicit TLazyWindow(std::function<T*()> make) : make_(std::move(make)) {}
  TLazyWindow(const TLazyWindow&) = delete;
  TLazyWindow& operator=(const TLazyWindow&) = delete;
  TLazyWindow(TLazyWindow&&) = default;
  TLazyWindow& operator=(TLazyWindow&&) = default;

  T* get() const {
    if (window_ == nullptr && make_) window_ = make_();
    return window_;
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  // The window when it has been made; nothing is made.
  T* Made() const { return window_; }
  // Deletes the window, if made; it is not made again.
  void Destroy() {
    delete window_;
    window_ = nullptr;
    make_ = nullptr;
  }

 private:
  std::function<T*()> make_;
  mutable T* window_ = nullptr;
};

}  // namespace kestro
