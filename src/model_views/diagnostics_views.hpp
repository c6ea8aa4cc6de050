// What the About and Diagnostics page is written from beyond the hub
// (diagnostics_views.cpp holds the hub's render and win.report-issue): the
// fact collections of a visible refresh.
#pragma once

#include "async/task.hpp"
#include "diagnostics/performance_facts.hpp"
#include "diagnostics/system_facts.hpp"
#include "model_views/diagnostics_controller.hpp"

#include <memory>
#include <optional>

namespace vesk {

// The two fact collections of a visible refresh: both start on worker
// threads at once and are awaited in turn, the performance facts first.
// Destroying the collection before it finished drops its results (the
// performance job then stops loading cores).
struct CollectedFacts {
  std::optional<PerformanceFacts> performance;
  std::optional<SystemFacts> system;
};
class FactCollection {
public:
  // Starts both gatherings of `sources`.
  explicit FactCollection(const FactSources& sources);
  FactCollection(const FactCollection&) = delete;
  FactCollection& operator=(const FactCollection&) = delete;
  // Waits for both; a collection that ended without a value gives none.
  Task<CollectedFacts> finish();

  // What the two jobs hand back.
  struct State;

private:
  std::shared_ptr<State> state_;
  TaskScope jobs_;
};

} // namespace vesk
