// The program's application over stand-ins of everything it runs: a fake
// drupd that keeps the connections (and can hold a request or a connect), a
// fake drup that answers the model control commands of two providers, and
// fake pkexec and systemctl scripts first on PATH; with the reads of what a
// main window shows of a running operation.
#pragma once

#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "app/application.hpp"
#include "app/main_window.hpp"
#include "fake_drup.hpp"
#include "fake_drupd.hpp"
#include "fake_system_commands.hpp"
#include "model_views/install_control.hpp"
#include "scripted_components.hpp"
#include "thread_gate.hpp"
#include "ui/status_page.hpp"
#include "ui/vesk_page.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vesk::test {

class StandInApplicationTest : public UiTest {
protected:
  StandInApplicationTest() {
    for (const char* package : {"vesk-parakeet", "vesk-whisper"})
      drup.answer_idle_provider(package);
    drupd.set_router([this](const std::string& line) -> std::optional<FakeReply> {
      std::lock_guard lock(mutex);
      if (line.starts_with("GET /v2/drups "))
        return sync_reply(std::string("[") +
                          (vesk_installed ? R"({"name":"vesk","version":"0.3.3"},)" : "") +
                          R"({"name":"vesk-parakeet","version":"1.0"},)"
                          R"({"name":"vesk-whisper","version":"1.0"}])");
      if (line.starts_with("GET /v2/system-info"))
        return sync_reply(R"({"features":{"user-daemons":{"enabled":true}}})");
      if (line.starts_with("GET /v2/connections"))
        return sync_reply(connections_json());
      if (connect_holds && line.starts_with("POST /v2/interfaces"))
        return async_reply(std::to_string(next_change));
      if (connect_holds && line.starts_with("GET /v2/changes/5"))
        return interface_change_state(line);
      if (line.starts_with("GET /v2/changes?select=in-progress"))
        return sync_reply("[]");
      if (line.starts_with("POST /v2/interfaces"))
        return sync_reply("null");
      if (line.starts_with("POST /v2/drups/"))
        return async_reply("41");
      if (line.starts_with("GET /v2/changes/41"))
        return change_state_reply(false, "Doing");
      return error_reply(404, "not-found", "not found");
    });
    drupd.on_request([this](const std::string& request, std::size_t) {
      const bool interface = request.starts_with("POST /v2/interfaces");
      const bool connect = interface && request.find(R"("action":"connect")") != std::string::npos;
      {
        std::lock_guard lock(mutex);
        if (interface)
          for (auto& [package, connected] : connected_slots)
            if (request.find("\"" + package + "\"") != std::string::npos) {
              if (connect_holds)
                interface_changes[std::to_string(next_change++)] = {package, connect};
              else
                connected = connect;
            }
      }
      // A held request waits here, so drupd answers it only once let go.
      if (!held_request.empty() && request.starts_with(held_request) &&
          (held_request != "POST /v2/interfaces" || connect)) {
        held_arrived = true;
        held_gate.wait();
      }
    });
  }

  // The poll of an interface change while connects are held: done, and its
  // connection made or undone, unless it is a connect and `connect_gate` is
  // still shut. Under `mutex`.
  FakeReply interface_change_state(const std::string& line) {
    const std::string path = line.substr(4, line.find(' ', 4) - 4);
    const std::string id = path.substr(path.rfind('/') + 1);
    const auto change = interface_changes.find(id);
    if (change == interface_changes.end())
      return error_reply(404, "not-found", "no such change");
    const auto& [package, connect] = change->second;
    if (connect && !connect_gate.is_open()) {
      connect_waiting = true;
      return change_state_reply(false, "Doing");
    }
    connected_slots[package] = connect;
    return change_state_reply(true, "Done");
  }

  std::string connections_json() const {
    std::string slots;
    for (const auto& [package, connected] : connected_slots)
      slots += fmt::format(R"({}{{"drup":"{}","slot":"provider","attrs":{{)"
                           R"("content":"inference-provider","task":"speech-to-text"}},)"
                           R"("connections":[{}]}})",
                           slots.empty() ? "" : ",", package,
                           connected ? R"({"drup":"vesk","plug":"backend"})" : "");
    return R"({"slots":[)" + slots + "]}";
  }

  // The adapters the application gives a main window, and its start-up task
  // for the assessment: over the fake drupd and the scripts.
  StartupAdapters window_adapters() const {
    return StartupAdapters{
        runner, client, std::make_shared<DrupBackend>(runner, client),
        std::make_shared<SystemConfigurator>(build_program("VESK_CONFIG_BINARY"), runner, client),
        std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{})};
  }

  static void call_at_shutdown(GtkApplication* application, std::function<void()> at_end) {
    auto* end = new std::function<void()>(std::move(at_end));
    g_signal_connect_data(
        application, "shutdown",
        G_CALLBACK(+[](GApplication*, std::function<void()>* f) { (*f)(); }), end,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        G_CONNECT_DEFAULT);
  }

  static bool shows_toast(MainWindow* window, const std::string& text) {
    if (!window)
      return false;
    for (GtkWidget* toast : find_widgets(GTK_WIDGET(window), is_toast_widget))
      for (const std::string& label : label_texts(toast))
        if (label == text)
          return true;
    return false;
  }

  // What the General tab's chooser shows of the row titled `title`.
  struct ChooserShows {
    bool chosen = false;
    bool spinning = false;
    bool group_sensitive = false;
    std::string description;
    bool operator==(const ChooserShows&) const = default;
  };
  static std::optional<ChooserShows> chooser_shows(MainWindow* window, const char* title) {
    GtkWidget* row = model_row(window, title);
    if (!row)
      return std::nullopt;
    VeskPage* page = VESK_VESK_PAGE(gtk_widget_get_ancestor(row, VESK_TYPE_VESK_PAGE));
    Ref<AdwPreferencesGroup> group = vesk_page_model_group(page);
    GtkWidget* radio = find_widget(row, [](GtkWidget* w) { return GTK_IS_CHECK_BUTTON(w); });
    // The row's own spinner, not the hidden one of its install control.
    GtkWidget* spinner = find_widget(row, [](GtkWidget* w) {
      return GTK_IS_SPINNER(w) && gtk_widget_is_visible(w) &&
             gtk_spinner_get_spinning(GTK_SPINNER(w));
    });
    const char* description = adw_preferences_group_get_description(group);
    return ChooserShows{radio && gtk_check_button_get_active(GTK_CHECK_BUTTON(radio)),
                        spinner != nullptr, gtk_widget_get_sensitive(GTK_WIDGET(group.get())),
                        description ? description : ""};
  }

  // The title and the description of the Model tab's visible status page,
  // "{title}: {description}"; empty when it shows another page.
  static std::string model_tab_status(MainWindow* window) {
    NavigationPage* shown = navigation_view_get_visible_page(main_window_get_backend_nav(window));
    if (!VESK_IS_STATUS_PAGE(shown))
      return "";
    AdwStatusPage* status = status_page_get_status(VESK_STATUS_PAGE(shown));
    const char* description = adw_status_page_get_description(status);
    return std::string(adw_status_page_get_title(status)) + ": " + (description ? description : "");
  }

  // Whether the Model tab shows a setting row of a provider to edit.
  bool setting_row_shown() const {
    GtkWidget* tab = window ? GTK_WIDGET(main_window_get_backend_nav(window)) : nullptr;
    return tab && find_widget(tab, [](GtkWidget* w) {
             return std::string_view(gtk_widget_get_name(w)).starts_with("vesk-setting-");
           });
  }

  // The title of the Model tab's visible page.
  static std::string model_tab_title(MainWindow* window) {
    NavigationPage* shown = navigation_view_get_visible_page(main_window_get_backend_nav(window));
    return shown ? navigation_page_get_title(shown) : "";
  }

  // The text of the apply's progress label on the row named `row`; none
  // without one.
  std::optional<std::string> apply_progress(const std::string& row) const {
    GtkWidget* entry = named(row);
    GtkWidget* label = entry ? find_widget(entry,
                                           [](GtkWidget* w) {
                                             return std::string_view("vesk-apply-progress") ==
                                                    gtk_widget_get_name(w);
                                           })
                             : nullptr;
    if (!label)
      return std::nullopt;
    return gtk_label_get_text(GTK_LABEL(label));
  }

  std::string entry_text(const std::string& row) const {
    GtkWidget* entry = named(row);
    return entry && ADW_IS_ENTRY_ROW(entry) ? gtk_editable_get_text(GTK_EDITABLE(entry)) : "";
  }

  // The first widget under the window named `name`, or null.
  GtkWidget* named(const std::string& name) const {
    if (!window)
      return nullptr;
    return find_widget(GTK_WIDGET(window),
                       [&](GtkWidget* w) { return name == gtk_widget_get_name(w); });
  }

  // The install button of the install dialog's FunASR row, or null.
  GtkWidget* funasr_install_button() const {
    if (!window)
      return nullptr;
    Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window));
    if (!dialog)
      return nullptr;
    GtkWidget* row = find_widget(GTK_WIDGET(dialog.get()), [](GtkWidget* w) {
      return ADW_IS_ACTION_ROW(w) &&
             std::string_view("FunASR") == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w));
    });
    GtkWidget* control =
        row ? find_widget(row, [](GtkWidget* w) { return VESK_IS_INSTALL_CONTROL(w); }) : nullptr;
    return control ? GTK_WIDGET(install_control_get_button(VESK_INSTALL_CONTROL(control)))
                   : nullptr;
  }

  // The General tab's chooser row titled `title`, or null.
  static GtkWidget* model_row(MainWindow* window, const char* title) {
    if (!window)
      return nullptr;
    VeskPage* page = VESK_VESK_PAGE(
        find_widget(GTK_WIDGET(window), [](GtkWidget* w) { return VESK_IS_VESK_PAGE(w); }));
    if (!page)
      return nullptr;
    return find_widget(GTK_WIDGET(page), [title](GtkWidget* w) {
      return ADW_IS_ACTION_ROW(w) &&
             std::string_view(title) == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w));
    });
  }

  TempDir dir;
  FakeDrup drup{dir.path()};
  FakePkexec pkexec{drup.bin(), dir.path()};
  FakeSystemctl systemctl{drup.bin(), dir / "systemctl.log"};
  FakeDrupd drupd;
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(
      drupd.socket_path(), DrupdTimeouts{.change_poll_interval = 10ms});

  MainWindow* window = nullptr; // while it is open
  mutable std::mutex mutex;
  // Whether drupd lists the daemon's package; under `mutex`.
  bool vesk_installed = true;
  std::map<std::string, bool> connected_slots{{"vesk-parakeet", true}, {"vesk-whisper", false}};
  // The request drupd holds until the window has closed ("POST
  // /v2/interfaces" holds the connect), and the drup call the script holds.
  std::string held_request;
  std::string held_call = "none";
  std::atomic<bool> held_arrived{false};
  Gate held_gate;
  // Without blocking drupd: interface actions answer as changes, and a
  // connect's change stays in progress until `connect_gate` opens (drupd
  // answers everything else meanwhile). Set before the run.
  bool connect_holds = false;
  Gate connect_gate;
  bool connect_waiting = false; // a poll found the connect held; under `mutex`
  int next_change = 50;         // the next interface change's id; under `mutex`
  // Interface changes by id: the package and whether it is a connect.
  std::map<std::string, std::pair<std::string, bool>> interface_changes;
};

} // namespace vesk::test
