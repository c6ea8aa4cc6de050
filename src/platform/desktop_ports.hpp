// The two ports to the desktop: its global shortcuts and its dictation
// components, with the records that cross them.
#pragma once

#include "platform-core/expected.hpp"
#include "platform-core/key_chord.hpp"
#include "platform-core/subscription.hpp"
#include "async/task.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// What a binding runs: the name the desktop shows and the command line.
struct ShortcutEntry {
  std::string name;
  std::string command;

  bool operator==(const ShortcutEntry&) const = default;
};

// Another binding of the same chord as a backend reports it. `holder` says
// where the binding is stored, in a form only the backend that produced it
// reads back.
struct Conflict {
  std::string action;
  bool reserved = false;
  std::string holder;

  bool operator==(const Conflict&) const = default;
};

// The desktop's global shortcuts. Every operation is synchronous and runs on
// the thread that built the platform; accelerators are normalised accelerator
// texts. `watch` calls back on the main loop whenever the shortcuts may have
// changed, until the returned handle is ended.
class DesktopShortcuts {
public:
  virtual ~DesktopShortcuts() = default;

  virtual vesk::expected<std::optional<std::string>, ActivationError> current_shortcut() = 0;
  virtual vesk::expected<std::optional<std::string>, ActivationError> bound_command() = 0;
  virtual vesk::expected<void, ActivationError> bind(const std::string& accelerator,
                                                     const ShortcutEntry& entry) = 0;
  virtual vesk::expected<void, ActivationError> unbind() = 0;
  virtual vesk::expected<std::vector<Conflict>, ActivationError>
  conflicts(const std::string& accelerator) = 0;
  virtual vesk::expected<void, ActivationError> release(const Conflict& conflict) = 0;
  virtual Subscription watch(std::function<void()> changed) = 0;
};

enum class DesktopComponentKind { StatusSurface, InputMethod };

struct DesktopComponent {
  std::string id;
  DesktopComponentKind kind = DesktopComponentKind::StatusSurface;

  bool operator==(const DesktopComponent&) const = default;
};

// What stands in the way of a component that is present.
enum class DesktopComponentBlock { TurnedOff, Locked, Shadowed, Unsupported };

struct DesktopComponentStatus {
  enum class Kind { Active, ActiveAfterLogin, NotRunning, NotSetUp, Blocked, Failed, NotInstalled };
  Kind kind = Kind::NotInstalled;
  DesktopComponentBlock block = DesktopComponentBlock::TurnedOff; // Blocked only

  static DesktopComponentStatus of(Kind kind) { return {kind, DesktopComponentBlock::TurnedOff}; }
  static DesktopComponentStatus blocked(DesktopComponentBlock block) {
    return {Kind::Blocked, block};
  }
  bool operator==(const DesktopComponentStatus& other) const {
    return kind == other.kind && (kind != Kind::Blocked || block == other.block);
  }
};

// Why a component's set-up cannot succeed on this machine, however often
// the wizard tries: what stands in the way is for the user to change, and
// the set-up must not wait for it.
enum class SetUpObstacle {
  // KDE Plasma on Wayland: IBus offers KWin's Virtual Keyboard setting no
  // entry to start it by, and its "ibus start" knows no kde-wayland type
  // (Debian 12's IBus 1.5.27).
  KwinCannotStartIbus,
  // XFCE: a ~/.xinputrc that im-config did not write, which it refuses to
  // change ("manually managed").
  HandWrittenXinputrc,
  // XFCE: no im-config on PATH to choose IBus with.
  NoImConfig,
  // XFCE, the program running as root: im-config would write the
  // system-wide choice of every user (/etc/X11/xinit/xinputrc), which a
  // set-up of one user's dictation never makes.
  RunAsRoot,
};

enum class FailedStepKind { DBusCall, Setting, Command };

// A failed set-up. For a Command step `operation` is a command line whose
// words are separated by white space.
struct DesktopComponentError {
  enum class Kind { UnknownComponent, Cancelled, StepFailed };
  // A Command step's program that ran and failed: its exit status (none when
  // a signal ended it) and its standard error, as the report shows them.
  struct CommandRun {
    std::optional<std::int32_t> exit_status;
    std::string standard_error;
    bool operator==(const CommandRun&) const = default;
  };
  Kind kind = Kind::Cancelled;
  std::string id;        // UnknownComponent
  std::string operation; // StepFailed
  std::string message;   // StepFailed
  FailedStepKind step_kind = FailedStepKind::Command;
  std::optional<CommandRun> run; // StepFailed of kind Command, when the program ran
  // StepFailed of kind Command: the words of the command the step ran,
  // executable first, which its report shows whole (the operation may name
  // the program alone); empty when the step refused before running one.
  std::vector<std::string> command;

  static DesktopComponentError unknown_component(std::string id) {
    return {Kind::UnknownComponent,  std::move(id), {}, {},
            FailedStepKind::Command, std::nullopt,  {}};
  }
  static DesktopComponentError cancelled() { return {}; }
  static DesktopComponentError step_failed(std::string operation, std::string message,
                                           FailedStepKind kind) {
    return {Kind::StepFailed, {}, std::move(operation), std::move(message), kind, std::nullopt, {}};
  }
  // A Command step whose program ran: `message` says why, `run` what it
  // ended with, `command` the words it ran with.
  static DesktopComponentError command_run_failed(std::string operation, std::string message,
                                                  CommandRun run,
                                                  std::vector<std::string> command = {}) {
    return {Kind::StepFailed,        {},
            std::move(operation),    std::move(message),
            FailedStepKind::Command, std::move(run),
            std::move(command)};
  }
  bool operator==(const DesktopComponentError&) const = default;
};

// The desktop's dictation components: a status surface and, outside GNOME,
// an input method. `status` never fails; the tasks run on the main thread.
class DesktopComponents {
public:
  virtual ~DesktopComponents() = default;

  virtual std::vector<DesktopComponent> components() = 0;
  virtual Task<DesktopComponentStatus> status(std::string id) = 0;
  virtual Task<vesk::expected<void, DesktopComponentError>> set_up(std::string id) = 0;
  // What keeps `set_up` from succeeding on this machine at all, so that
  // trying again cannot help; none where it can succeed. Only meaningful
  // for a component that is not set up yet. Reads at most a few files;
  // never fails. Any thread that may use the port.
  virtual std::optional<SetUpObstacle> set_up_obstacle([[maybe_unused]] const std::string& id) {
    return std::nullopt;
  }
};

} // namespace vesk
