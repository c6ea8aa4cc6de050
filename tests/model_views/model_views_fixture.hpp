// A main window's model views in a plain window: the General tab's model
// group, the Model and Diagnostics tabs' navigation views and the toast
// overlay, built over scripted ports (or real adapters), with an
// application for the switch's task scope and a clock the test sets.
#pragma once

#include "ui/toast_overlay.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/model_refresh.hpp"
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
  // Scripts the next refresh's answers.
  void script_refresh(const BackendConnections& connections);
  // Iterates until the controller has applied every ticket it issued.
  bool wait_for_refresh();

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
};

} // namespace vesk::test
