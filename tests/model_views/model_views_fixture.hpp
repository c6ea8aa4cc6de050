// A main window's model views in a plain window: the General tab's model
// group, the Model and Diagnostics tabs' navigation views and the toast
// overlay, built over scripted ports (or real adapters), with an
// application for the switch's task scope and a clock the test sets.
#pragma once

#include "ui/toast_overlay.hpp"
#include "model_views/backend_ui.hpp"
#include "fake_timer.hpp"
#include "provider_slots.hpp"
#include "scripted_backend_port.hpp"
#include "scripted_configurator.hpp"
#include "ui_test_support.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// Connections with `providers` (sorted as drupd's answer is) of which
// `connected` are connected to vesk:backend.
BackendConnections connections_of(std::vector<ProviderSlot> providers,
                                  std::vector<ProviderSlot> connected);
// The installed packages of those providers, and the daemon's.
std::vector<InstalledDrup> packages_of(const BackendConnections& connections);

// Parakeet connected, with Whisper installed beside it or as the only
// provider.
inline const BackendConnections parakeet_active =
    connections_of({parakeet_slot, whisper_slot}, {parakeet_slot});
inline const BackendConnections only_parakeet_active =
    connections_of({parakeet_slot}, {parakeet_slot});

inline constexpr std::int64_t one_ms = 1000; // the clock counts microseconds

// drupd's change `id` of `kind` (such as "install-drup") for `package`,
// downloading it: `done` of `total` bytes; no download task when `total` is 0.
ChangeInProgress downloading(std::string id, std::string kind, const std::string& package,
                             std::uint64_t done, std::uint64_t total);
// The change ended without the package installed.
ChangeInProgress ended_in_error(std::string id);

// A gathering of facts that ends at once with `facts`.
Task<std::optional<SystemFacts>> gathered_system(std::optional<SystemFacts> facts);
Task<std::optional<PerformanceFacts>> gathered_performance(std::optional<PerformanceFacts> facts);

// What a chooser row shows.
struct ShownRow {
  std::string title;
  std::string subtitle;
  bool radio = false;
  bool active = false;
  bool pill = false;
  std::string pill_text;
  bool spinning = false;
  bool operator==(const ShownRow&) const = default;
};
void PrintTo(const ShownRow& row, std::ostream* out);

// Its members are public: the case tables script them.
class ModelViewsTest : public UiTest {
public:
  ModelViewsTest();
  ~ModelViewsTest() override;
  void TearDown() override;

  // Scripts the first refresh with `connections` (and their packages) and
  // builds the model views; waits until that refresh is applied.
  void build(const BackendConnections& connections);
  // Builds the model views over other ports, not waiting for anything.
  void build_over(std::shared_ptr<BackendPort> backend,
                  std::shared_ptr<SystemConfiguratorPort> configurator);
  // The fixture's widgets, clock and options over those ports.
  BackendUiParts parts_over(std::shared_ptr<BackendPort> backend,
                            std::shared_ptr<SystemConfiguratorPort> configurator);
  // Scripts the next refresh's answers.
  void script_refresh(const BackendConnections& connections);
  // Scripts the packages of the refresh that follows a switch which read
  // the connections last: that refresh reads them no more.
  void script_packages(const BackendConnections& connections);
  // Iterates until the controller has applied every ticket it issued.
  bool wait_for_refresh();
  // Reads the package's provider again over the backend controller, as the
  // self-checks do (model_refresh.hpp), in `controller_reads`: the views hear the
  // stored inspection as the controller's change.
  void inspect_over_controller(const std::string& package);

  // Clicks the General tab's "Install more models" button.
  void click_install_button();
  // The user's languages, as the lookup finds them; true once the views
  // know them (the chooser re-rendered with them).
  bool learn_languages(std::vector<std::string> languages);
  // Another window's model switch to `target` ran and ended, as the
  // application's long operation.
  void end_switch_from_elsewhere(const ProviderSlot& target);
  // Makes the installs pace their reads on a held fake timer (set before
  // building): a followed install rests after each read until the test
  // moves it on.
  void hold_install_pauses();
  // An install of `package` that drupd runs already (change `id`) at
  // `percent` of its download: a refresh finds and follows it, and the
  // follow reads it once and rests in its pause.
  bool find_running_install(const std::string& id, const std::string& package, int percent);
  // The rested follow reads `next` and rests again (or ends with it).
  bool move_install_on(ChangeInProgress next);

  std::vector<ShownRow> rows() const;
  // The radio of the row titled `title`, or null.
  GtkCheckButton* radio_of(const std::string& title) const;
  // Every visible label text in the overlay's toasts, in order.
  std::vector<std::string> toast_texts() const;
  // The title of the Model tab's visible page.
  std::string model_page_title() const;
  std::string group_description() const;
  bool group_sensitive() const;

  GApplication* application = nullptr;
  GtkWindow* window = nullptr;
  VeskToastOverlay* overlay = nullptr;
  AdwViewStack* view_stack = nullptr;
  NavigationView* model_nav = nullptr;
  NavigationView* diagnostics_nav = nullptr;
  StatusPage* placeholder = nullptr;
  Ref<StatusPage> placeholder_held;
  GeneralModelGroup general;
  // The General tab's Language group, handed to the views when set before
  // they are built.
  AdwPreferencesGroup* language_group = nullptr;
  std::int64_t clock_now = 1'000'000'000;
  // What the views are built with in place of a window's timers, install
  // poll interval and GPU reading.
  ModelViewsOptions options;

  std::shared_ptr<ScriptedBackendPort> port = std::make_shared<ScriptedBackendPort>();
  std::shared_ptr<ScriptedConfigurator> configurator = std::make_shared<ScriptedConfigurator>();
  std::shared_ptr<BackendUi> ui;
  // The reads inspect_over_controller starts.
  TaskScope controller_reads;
  // The installs' pauses, once hold_install_pauses held them.
  std::shared_ptr<FakeTimer::Record> install_pauses = std::make_shared<FakeTimer::Record>();
};

} // namespace vesk::test
