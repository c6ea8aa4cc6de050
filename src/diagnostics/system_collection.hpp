// The collection of the system facts with the calling thread's platform:
// the desktop component that shows dictation, and the whole SystemFacts.
#pragma once

#include "async/task.hpp"
#include "diagnostics/system_facts.hpp"
#include "platform/platform.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

// On the gnome profile the shell's version and the report on the daemon's
// extension; on every other profile the platform's components, each asked
// once without waiting. Blocks (the shell's calls take up to 2000 ms each):
// for a worker thread, with the platform of that thread.
ExtensionState read_extension_state(Platform& platform);

// Builds the platform a collection reads, on the thread that collects.
using PlatformMaker = std::function<std::shared_ptr<Platform>()>;

// The platform of `make_platform` (none: the calling thread's, built for it
// on first use), then the extension state and everything else of
// SystemFacts. Blocking: for a worker thread only.
SystemFacts collect_system_facts(const PlatformMaker& make_platform = {});

// collect_system_facts on a worker thread, awaited on the main context, with
// the platform `make_platform` builds on that thread (none: the thread's
// own); none when the job ended without a value (the caller keeps what it
// had).
Task<std::optional<SystemFacts>> collect_system_facts_in_thread(PlatformMaker make_platform = {});

} // namespace vesk
