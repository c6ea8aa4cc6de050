// How the scripted ports answer: the next answer the test queued, given
// once the port's gate opens.
#pragma once

#include "async/async.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>

namespace vesk::test {

// `value`, after `hold`'s pass (at once without a gate).
template <typename T> Task<T> after(std::optional<TaskGate> hold, T value) {
  if (hold) {
    Task<void> pass = hold->pass();
    co_await std::move(pass);
  }
  co_return value;
}

// The front answer, or `fallback` with a test failure naming the call.
template <typename T> T take(std::deque<T>& queue, const char* operation, T fallback) {
  if (queue.empty()) {
    ADD_FAILURE() << "no scripted answer for " << operation;
    return fallback;
  }
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

} // namespace vesk::test
