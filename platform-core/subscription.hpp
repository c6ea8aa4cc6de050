// The handle a watch gives back: ending it ends every subscription the watch
// made.
#pragma once

#include <functional>
#include <utility>

namespace vesk {

// Move-only. `unsubscribe` runs the end action once; destroying a handle that
// is still live unsubscribes too, so a watcher can never outlive its owner.
class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      unsubscribe();
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { unsubscribe(); }

  void unsubscribe() {
    if (auto end = std::exchange(end_, nullptr))
      end();
  }
  explicit operator bool() const { return static_cast<bool>(end_); }

private:
  std::function<void()> end_;
};

} // namespace vesk
