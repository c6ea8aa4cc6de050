// The user's values of the variables this process changed for itself.
#include "commands/started_environment.hpp"

#include <mutex>
#include <utility>

namespace vesk {
namespace {

// One mutex-guarded record serves the whole process: it takes the first value given for each name,
// and readers get a copy made under the same lock.
struct Kept {
  std::mutex mutex;
  StartedEnvironment environment;
};

Kept& kept() {
  static Kept instance;
  return instance;
}

} // namespace

void keep_for_started_programs(const std::string& name, std::optional<std::string> value) {
  Kept& record = kept();
  const std::lock_guard lock(record.mutex);
  StartedEnvironment& environment = record.environment;
  // A name sits in at most one of the two collections, so a later call cannot turn a kept value
  // into a removal.
  if (environment.set.contains(name) || environment.removed.contains(name))
    return;
  if (value)
    environment.set.emplace(name, std::move(*value));
  else
    environment.removed.insert(name);
}

StartedEnvironment started_program_environment() {
  Kept& record = kept();
  const std::lock_guard lock(record.mutex);
  return record.environment;
}

} // namespace vesk
