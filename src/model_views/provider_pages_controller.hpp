// The Model tab's own state: a page per provider package with the setting
// rows its last render built, the connection it shows, whether the tab is
// visible, and the setting changes that hold the gate, with the two waits an
// apply takes. Main thread only.
#pragma once

#include "async/cancellation_token.hpp"
#include "async/timer.hpp"
#include "backends/backend_connections.hpp"
#include "backends/modelctl_outputs.hpp"
#include "platform-core/glib_ptr.hpp"
#include "settings/operation_gate.hpp"

#include <adwaita.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

// A model-setting change that holds the gate, by provider package.
struct PendingSettingApply {
  std::string key;
  std::string initial_text;                 // "Applying and restarting the model…"
  std::optional<std::string> progress_text; // the latest progress, none at first
  ConfigValue requested;
  std::optional<std::string> focus; // the focused setting row's key
  CancellationToken token;          // the gate operation's: the tracker cancels it
  std::uint64_t operation = 0;
};

// A package's pending apply as its page shows it.
struct PendingApplyView {
  std::string key;
  std::optional<ConfigValue> requested;
  std::string text; // the latest progress, or the apply's initial text
};

// What the row being applied shows after a progress change.
struct ApplyProgressShown {
  std::string key;  // the setting's
  std::string text; // the latest progress, or the apply's initial text
};

// One setting row of a provider page as the page's last render built it.
// `row` keeps the row; the other widgets are its descendants, borrowed from
// it (the row holds them).
struct SettingRowWidgets {
  Ref<GtkWidget> row; // the entry, switch or combo row
  // What takes the focus: an entry row's text field, the row itself for the
  // others.
  GtkWidget* focus_target = nullptr;
  // Only on the row being applied: where it shows the apply's progress, an
  // entry row's label or the subtitle of a switch's or a combo's row.
  std::variant<std::monostate, GtkLabel*, AdwActionRow*> progress;
};

// A page's editable setting rows, by setting key (read-only rows take no
// part in an apply or in the focus, and are not listed).
using SettingRows = std::map<std::string, SettingRowWidgets>;

// It starts no task of its own: the scheduled changes and the progress
// reads resume on the hub and run in its scope.
class ProviderPagesController {
public:
  // `tab_visible` as the view stack shows it at first. The timers pace an
  // apply: the pause between two read-back reads of the provider, and the
  // one between two reads of drupd's changes for its progress; empty ones
  // are main-loop timers.
  ProviderPagesController(bool tab_visible, std::shared_ptr<Timer> read_back_timer,
                          std::shared_ptr<Timer> progress_timer);
  ProviderPagesController(const ProviderPagesController&) = delete;
  ProviderPagesController& operator=(const ProviderPagesController&) = delete;

  // The package's BackendPage, or null before its first render (borrowed).
  GtkWidget* page(const std::string& package) const;
  // The same, made on first use.
  GtkWidget* page_or_new(const std::string& package);
  // Drops the pages of packages not in `current`, with their rows; the
  // packages they showed, in order.
  std::vector<std::string> drop_pages_except(const std::set<std::string>& current);

  // Records the rows the package's page was just filled with, in place of
  // those of its last render. Nothing when the package has no page.
  void set_setting_rows(const std::string& package, SettingRows rows);
  // The rows of the package's page, or of the page `page` (one of this
  // controller's); null when there is no such page (borrowed, until the
  // page's next render or its drop).
  const SettingRows* setting_rows(const std::string& package) const;
  const SettingRows* setting_rows_of_page(GtkWidget* page) const;

  // The package the tab shows, when it shows one provider.
  std::optional<std::string> shown_package() const;
  bool shows(const std::string& package) const { return shown_package() == package; }
  // Whether the tab shows `now` already. It shows none before the first
  // show_connection, which agrees with nothing.
  bool shows_connection(const ActiveConnection& now) const;
  void show_connection(const ActiveConnection& now) {
    shown_ = now;
    change_shown_.reset();
  }
  // The tab says that the connections are being changed (a model switch or
  // a set-up run of `kind`) in place of any provider: it shows no
  // connection until the next show_connection.
  void show_change(OperationKind kind) {
    shown_.reset();
    change_shown_ = kind;
  }
  // The kind of change the tab says is under way, none while it shows a
  // connection (or nothing yet).
  std::optional<OperationKind> change_shown() const { return change_shown_; }

  bool tab_visible() const { return tab_visible_; }
  // The view stack showed or hid the tab; whether it was visible before.
  bool tab_visibility_changed(bool visible) { return std::exchange(tab_visible_, visible); }

  bool applying(const std::string& package) const { return applies_.count(package) != 0; }
  // Records the package's apply, in place of one it had.
  void begin_apply(const std::string& package, PendingSettingApply apply);
  std::optional<PendingApplyView> apply_view(const std::string& package) const;
  // A copy of the package's pending apply (its token shares the apply's
  // state); none when none is pending.
  std::optional<PendingSettingApply> pending_apply(const std::string& package) const;
  // Records `text` (none: the initial text) as the apply's progress; what
  // the row shows now when that changed it, none when it did not or when no
  // apply is pending.
  std::optional<ApplyProgressShown> apply_progressed(const std::string& package,
                                                     const std::optional<std::string>& text);
  // Removes the package's apply and gives it back; none when none is pending.
  std::optional<PendingSettingApply> take_apply(const std::string& package);
  // Removes every apply and gives them back, by package.
  std::map<std::string, PendingSettingApply> take_applies() { return std::exchange(applies_, {}); }
  // The gate operation of the package's apply, none when none is pending.
  std::optional<std::uint64_t> apply_operation(const std::string& package) const;

  const std::shared_ptr<Timer>& read_back_timer() const { return read_back_timer_; }
  const std::shared_ptr<Timer>& progress_timer() const { return progress_timer_; }

private:
  struct ProviderPage {
    Ref<GtkWidget> page; // a BackendPage
    SettingRows rows;    // its last render's
  };

  std::map<std::string, ProviderPage> pages_; // by package
  std::optional<ActiveConnection> shown_;
  std::optional<OperationKind> change_shown_;
  std::map<std::string, PendingSettingApply> applies_;
  bool tab_visible_ = false;
  std::shared_ptr<Timer> read_back_timer_;
  std::shared_ptr<Timer> progress_timer_;
};

} // namespace vesk
