// The Model tab's pages in the model views' window: provider views and
// inspections to fill them from, and a page read back as lines of text, one
// per group and row, as a user would read them.
#pragma once

#include "model_views/model_tab.hpp"
#include "model_views_fixture.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

ServiceStatus service_of(const char* name, const char* state);

// An inspection of `slot` that read its services (`services`; none: the
// status read failed), its configuration and, when given, its models and
// engines.
ProviderInspection inspection_of(const ProviderSlot& slot, ModelctlConfig config,
                                 std::optional<std::vector<ServiceStatus>> services =
                                     std::vector<ServiceStatus>{service_of("server", "active")},
                                 std::optional<ModelOptions> models = std::nullopt,
                                 std::optional<EngineOptions> engines = std::nullopt);

// The controller's view of a provider with that inspection (its rows built
// from it), as the controller would give it.
ProviderEntryView view_of(const ProviderSlot& slot, std::optional<ProviderInspection> inspection,
                          bool inspecting = false,
                          ConnectionMark connection = ConnectionMark::Connected);

// The text a label shows for `markup` (a row title, a subtitle, a group's
// description), or "<bad markup>" where GTK would show nothing.
std::string shown_text(const char* markup);

// One line per group ("[title] description"), its header button ("header
// {tooltip}", "(disabled)" when insensitive), and one per row ("  {kind}
// {name} {title}: {value}", the name only when it is a setting's), with
// "(insensitive)" or "(applying: {progress})" after the value.
std::vector<std::string> page_lines(GtkWidget* page);

// The text of the row's apply progress label as a user reads it (without
// the word joiners that keep a package name on one line), or none when the
// row has no such label.
std::optional<std::string> apply_progress_text(GtkWidget* row);

// The first widget named `name` under `root` (the root included), depth
// first, or null.
GtkWidget* named_widget(GtkWidget* root, const std::string& name);

// The first row named `name` under `root`, or null.
GtkWidget* setting_row(GtkWidget* root, const std::string& name);

class ModelTabTest : public ModelViewsTest {
public:
  // The Model tab's visible page.
  GtkWidget* model_page() const;
  // The shown page's row of the setting, or null.
  GtkWidget* shown_row(const std::string& key) const;
  // Shows the Model tab in the window, waiting until it is mapped.
  void show_model_tab();

  // Makes each apply rest in its read-back, and after each read of drupd's
  // changes, until the test lets it go on (call before building); each plan
  // then succeeds at once, and the model restarts: the read after it finds
  // its service inactive.
  void hold_applies();
  // The user changes the shown page's setting `key` (an entry row gets
  // `text` and Enter, a combo row picks `text`, a switch row is toggled) while drupd's changes list
  // `changes`; true once the apply rests in its read-back and its progress
  // read. The provider is read through `reader` (the fixture's port when
  // null).
  bool apply_and_hold(const std::string& key, const std::string& text,
                      std::vector<ChangeInProgress> changes = {},
                      ScriptedBackendPort* reader = nullptr);
  // The resting apply's progress read runs again, finding `changes`; true
  // once it rests again.
  bool read_progress_again(std::vector<ChangeInProgress> changes);
  // The resting apply reads the provider back until it confirms the change
  // or gives up, and ends; so does its progress read. The next apply rests
  // again.
  bool end_held_apply();

  std::shared_ptr<FakeTimer::Record> read_back_pauses = std::make_shared<FakeTimer::Record>();
  std::shared_ptr<FakeTimer::Record> progress_pauses = std::make_shared<FakeTimer::Record>();

private:
  std::shared_ptr<bool> restarting_ = std::make_shared<bool>(false);
  bool reads_restarts_ = false; // the reader's inspections show a restart
};

} // namespace vesk::test
