// The hub's installs of model families: the install dialog and the install
// controls, and the flows that start, follow and finish installs, one at a
// time; and the install tasks they run.
#include "model_views/model_installs.hpp"

#include "drupd/drup_changes.hpp"
#include "ui/accessible_announce.hpp"
#include "failures/failure_report.hpp"
#include "failures/redaction.hpp"
#include "backends/language_texts.hpp"
#include "model_views/backend_ui.hpp"
#include "plans/store_http_error.hpp"
#include "platform-core/signal_connect.hpp"
#include "platform-core/text.hpp"
#include "model_views/install_control.hpp"
#include "ui/language_widgets.hpp"
#include "ui/row_layout.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/visible_dialog.hpp"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

namespace vesk {
namespace {

// Data on a dialog row: what it offers (its subtitle and its pill's text,
// its accessible description while it offers), and the install status it shows and has told a
// screen reader of ("Installing 42%", "Installed"), none while it offers.
constexpr const char* row_offer_key = "vesk-install-offer";
constexpr const char* row_status_key = "vesk-install-status";

// The row's accessible description becomes what it offers followed by its
// status. When the status changed
// from what the row showed, a screen reader hears the new one with the
// element that has the focus in the dialog: an install's start, each change
// of its percent and its end, and nothing else (not the same text again,
// not "Installing…" once more after the last percent, while the finished
// install waits for the refresh that shows it installed).
void show_row_status(const InstallDialogRow& dialog_row, GtkWindow* dialog,
                     std::optional<std::string> status) {
  GObject* row = G_OBJECT(dialog_row.row.get());
  const auto* shown = static_cast<const std::string*>(g_object_get_data(row, row_status_key));
  if ((shown ? std::optional<std::string>(*shown) : std::nullopt) == status)
    return;
  const bool told = status && (!shown || *status != install_progress_label(std::nullopt));
  if (status)
    g_object_set_data_full(row, row_status_key, new std::string(*status),
                           &destroy_owned<std::string>);
  else
    g_object_set_data(row, row_status_key, nullptr);
  // Said first: on the focused row itself the announcement then holds the
  // description, and the reader hears one change, not two.
  if (told && dialog)
    announce_with_focus(dialog, *status);
  const auto* offer = static_cast<const std::string*>(g_object_get_data(row, row_offer_key));
  const std::optional<std::string> description =
      join_nonempty_lines({offer ? std::optional<std::string>(*offer) : std::nullopt, status});
  set_accessible_description(GTK_WIDGET(dialog_row.row.get()), description);
}

// A focused button about to hide takes the focus with it: the row that
// holds it keeps it, so that the install is heard and Tab goes on there.
void keep_focus_in_row(const InstallDialogRow& dialog_row) {
  GtkWidget* button = GTK_WIDGET(install_control_get_button(dialog_row.control));
  GtkRoot* root = gtk_widget_get_root(button);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  if (focus && (focus == button || gtk_widget_is_ancestor(focus, button)))
    gtk_widget_grab_focus(GTK_WIDGET(dialog_row.row.get()));
}

// The open dialog's rows as the install states and the installed
// `providers` have them.
void update_dialog_controls_of(const InstallDialogRecord& record, const InstallStates& states,
                               const std::vector<ProviderSlot>& providers) {
  const bool running = std::any_of(states.begin(), states.end(),
                                   [](const auto& entry) { return entry.second.running(); });
  const Ref<GtkWidget> dialog = record.dialog.get();
  GtkWindow* window = dialog && GTK_IS_WINDOW(dialog.get()) ? GTK_WINDOW(dialog.get()) : nullptr;
  for (const InstallDialogRow& dialog_row : record.rows) {
    const auto state = states.find(dialog_row.family);
    const bool has_state = state != states.end();
    gtk_accessible_update_state(GTK_ACCESSIBLE(dialog_row.row.get()), GTK_ACCESSIBLE_STATE_BUSY,
                                has_state ? TRUE : FALSE, -1);
    const std::string_view package = family_package_name(dialog_row.family);
    const bool installed =
        std::any_of(providers.begin(), providers.end(),
                    [&](const ProviderSlot& slot) { return slot.package == package; });
    if (installed && !has_state) {
      keep_focus_in_row(dialog_row);
      set_install_control_state(dialog_row.control, std::nullopt, std::nullopt, true);
      show_row_status(dialog_row, window, std::string(_("Installed")));
    } else if (has_state) {
      const std::string progress = install_progress_label(state->second.shown_percent());
      keep_focus_in_row(dialog_row);
      set_install_control_state(dialog_row.control, std::nullopt, progress, false);
      show_row_status(dialog_row, window, progress);
    } else {
      const std::string model = model_family_display(package).name;
      show_install_offer(dialog_row.control, _("Install"),
                         replace_placeholder(_("Install {model}"), "{model}", model));
      gtk_widget_set_sensitive(GTK_WIDGET(install_control_get_button(dialog_row.control)),
                               !running);
      show_row_status(dialog_row, window, std::nullopt);
    }
  }
}

// The store error that a failed install carries in its message.
std::optional<StoreHttpError> store_error_of(const InstallOutcome& outcome) {
  if (outcome || outcome.error().kind() != ApplyError::Kind::Failed)
    return std::nullopt;
  return parse_store_http_error(outcome.error().failure_message());
}

void write_store_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

} // namespace

// The installs' tasks.
struct BackendUi::InstallTasks {
  // What finishing an install awaits and tells. `hold` keeps the
  // application until the install ends: an install this window asked for
  // holds it, so that closing the window does not end the process while
  // drupd still answers the request; following one started elsewhere holds
  // nothing.
  struct FinishedInstall {
    ApplicationHold hold;
    Task<InstallOutcome> install;
    std::weak_ptr<BackendUi> ui;
    ModelFamily family;
  };
  // Awaits the install and, while the state exists, ends it
  // (install_ended).
  static Task<void> finish_install(FinishedInstall finished);

  struct RunningInstallsLook {
    std::shared_ptr<SystemConfiguratorPort> configurator;
    std::weak_ptr<BackendUi> ui;
  };
  // Reads the changes drupd runs and, while the state exists, follows the
  // installs among them (follow_found_installs).
  static Task<void> find_running_installs(RunningInstallsLook look);
};

void BackendUi::update_install_controls() {
  if (general_page) {
    const std::optional<ModelRecommendation> recommendation = model_recommendation();
    update_install_hint(recommendation ? recommendation->better : std::nullopt);
  }
  update_chooser_install_state();
  update_dialog_controls();
}

void BackendUi::update_dialog_controls() {
  if (const InstallDialogRecord* dialog = installs_.dialog())
    update_dialog_controls_of(*dialog, installs_.states(), active_backend_.connections().providers);
}

std::function<void(ModelFamily)> BackendUi::install_callback() {
  return [weak = weak()](ModelFamily family) {
    if (const std::shared_ptr<BackendUi> ui = weak.lock())
      ui->start_family_install(family);
  };
}

InstallProgressCallback BackendUi::progress_callback(ModelFamily family) {
  return [weak = weak(), family](std::optional<std::uint8_t> percent) {
    if (const std::shared_ptr<BackendUi> ui = weak.lock())
      ui->report_install_progress(family, percent);
  };
}

std::vector<InstallDialogRow> build_install_dialog_rows(InstallModelsDialog* dialog,
                                                        const InstallOfferState& offer,
                                                        bool nvidia_gpu,
                                                        std::function<void(ModelFamily)> install) {
  const std::optional<std::string> code = offer.language_code;
  const std::optional<std::string_view> code_view =
      code ? std::optional<std::string_view>(*code) : std::nullopt;
  std::vector<InstallDialogRow> rows;
  std::vector<AdwActionRow*> widgets;
  for (const ModelFamily family : offer.offers) {
    const ModelFamilyDisplay display = model_family_display(family_package_name(family));
    AdwActionRow* row = ADW_ACTION_ROW(adw_action_row_new());
    fit_row_to_width(row);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), escape_markup(display.name).c_str());

    const std::string size = model_offer_size_text(model_offer(family, nvidia_gpu));
    std::string subtitle = size;
    if (display.tagline)
      subtitle = replace_placeholder(replace_placeholder(_("{description}\u00a0\u00b7\u00a0{size}"),
                                                         "{description}", *display.tagline),
                                     "{size}", size);
    adw_action_row_set_subtitle(row, escape_markup(subtitle).c_str());

    std::optional<std::string> pill_text;
    if (offer.better == family) {
      GtkLabel* pill = build_recommended_pill();
      const LanguageText text = best_for_text(family, code_view);
      set_label_language_text(pill, text);
      pill_text = text.text;
      add_row_badge(row, GTK_WIDGET(pill));
    }

    GtkMenuButton* languages = build_language_button(family, [code] { return code; });
    set_language_tooltip(GTK_WIDGET(languages), family, code_view);
    adw_action_row_add_suffix(row, GTK_WIDGET(languages));

    InstallControl* control = install_control_new();
    connect(install_control_get_button(control), "clicked",
            [install, family](GtkButton*) { install(family); });
    adw_action_row_add_suffix(row, GTK_WIDGET(control));

    gtk_accessible_reset_relation(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
    if (const std::optional<std::string> description = join_nonempty_lines({subtitle, pill_text})) {
      set_accessible_description(GTK_WIDGET(row), description->c_str());
      g_object_set_data_full(G_OBJECT(row), row_offer_key, new std::string(*description),
                             &destroy_owned<std::string>);
    }

    rows.push_back(
        InstallDialogRow{adopt(ADW_ACTION_ROW(g_object_ref_sink(row))), control, family});
    widgets.push_back(row);
  }
  set_install_dialog_rows(dialog, widgets);
  return rows;
}

void BackendUi::present_install_models_dialog() {
  InstallModelsDialog* dialog = install_models_dialog_new();
  InstallOfferState offer = install_offer_state();
  std::vector<InstallDialogRow> rows =
      build_install_dialog_rows(dialog, offer, installs_.nvidia_gpu(), install_callback());
  installs_.dialog_opened(InstallDialogRecord{std::move(offer), std::move(rows),
                                              WeakRef<GtkWidget>(GTK_WIDGET(dialog))},
                          std::shared_ptr<InstallController>(shared_from_this(), &installs_));
  update_install_controls();
  present_dialog(GTK_WINDOW(dialog), toasts ? GTK_WIDGET(toasts.get()) : nullptr);
  watch_running_installs();
}

void BackendUi::follow_install_offer() {
  const InstallDialogRecord* dialog = installs_.dialog();
  if (!dialog)
    return;
  InstallOfferState offer = install_offer_state();
  if (offer == dialog->offer)
    return;
  const bool keep = keeps_install_rows(dialog->offer, offer);
  installs_.offer_changed(std::move(offer));
  if (!keep)
    rebuild_install_dialog_rows();
}

void BackendUi::rebuild_install_dialog_rows() {
  const InstallDialogRecord* record = installs_.dialog();
  if (!record)
    return;
  const Ref<GtkWidget> dialog = record->dialog.get();
  if (!dialog)
    return;
  installs_.dialog_rows_rebuilt(build_install_dialog_rows(VESK_INSTALL_MODELS_DIALOG(dialog.get()),
                                                          record->offer, installs_.nvidia_gpu(),
                                                          install_callback()));
}

void BackendUi::start_family_install(ModelFamily family) {
  if (installs_.running())
    return;
  installs_.install_started(family);
  update_install_controls();
  const std::uint64_t expected = model_offer(family, installs_.nvidia_gpu()).download_bytes;
  Task<InstallOutcome> install =
      install_with_retry(configurator, std::string(family_package_name(family)), expected,
                         progress_callback(family), installs_.new_context());
  InstallTasks::FinishedInstall finished{ApplicationHold::of_default(), std::move(install), weak(),
                                         family};
  lasting_tasks().spawn(InstallTasks::finish_install(std::move(finished)));
}

void BackendUi::follow_running_install(ModelFamily family, const std::string& change_id,
                                       std::uint64_t expected_bytes) {
  Task<InstallOutcome> follow = await_running_install(
      configurator, change_id, expected_bytes, progress_callback(family), installs_.new_context());
  InstallTasks::FinishedInstall finished{ApplicationHold(), std::move(follow), weak(), family};
  lasting_tasks().spawn(InstallTasks::finish_install(std::move(finished)));
}

void BackendUi::report_install_progress(ModelFamily family, std::optional<std::uint8_t> percent) {
  installs_.install_progressed(family, percent);
  update_install_controls();
}

Task<InstallOutcome> install_with_retry(std::shared_ptr<SystemConfiguratorPort> configurator,
                                        std::string package, std::uint64_t expected_bytes,
                                        InstallProgressCallback progress,
                                        std::shared_ptr<InstallContext> context) {
  InstallOutcome first =
      co_await install_drup_package(configurator, package, context, progress, expected_bytes);
  const std::optional<StoreHttpError> transient = store_error_of(first);
  if (!transient || !is_temporary_store_status(transient->status))
    co_return first;
  write_store_line(store_retry_line(*transient, package, true));
  InstallOutcome second =
      co_await install_drup_package(configurator, package, context, progress, expected_bytes);
  if (const std::optional<StoreHttpError> again = store_error_of(second))
    write_store_line(store_retry_line(*again, package, false));
  co_return second;
}

Task<InstallOutcome> await_running_install(std::shared_ptr<SystemConfiguratorPort> configurator,
                                           std::string change_id, std::uint64_t expected_bytes,
                                           InstallProgressCallback progress,
                                           std::shared_ptr<InstallContext> context) {
  vesk::expected<void, ChangeFollowError> followed = co_await follow_install_change(
      std::move(configurator), std::move(change_id), context, std::move(progress), expected_bytes);
  if (followed)
    co_return InstallOutcome();
  co_return vesk::unexpected(ApplyError::cancelled());
}

Task<void> BackendUi::InstallTasks::finish_install(FinishedInstall finished) {
  InstallOutcome outcome = co_await std::move(finished.install);
  if (const std::shared_ptr<BackendUi> state = finished.ui.lock())
    state->install_ended(finished.family, outcome);
}

void BackendUi::install_ended(ModelFamily family, const InstallOutcome& outcome) {
  const std::string package(family_package_name(family));
  installs_.install_ended(family, outcome);
  if (outcome) {
    g_message("install: %s installed", package.c_str());
    start_visible_refresh();
    update_install_controls();
    return;
  }
  const ApplyError& error = outcome.error();
  if (error.kind() != ApplyError::Kind::Cancelled) {
    const std::string text = redact_report_text(error.message());
    g_message("install: %s failed: %s", package.c_str(), text.c_str());
    const std::string heading = replace_placeholder(_("Installing {model} failed"), "{model}",
                                                    model_family_display(package).name);
    show_failure_toast(apply_failure_report(heading, error));
    // The toast is the main window's, whose focus a screen reader does not
    // follow while the dialog is in front: the dialog's focus says it too.
    if (const InstallDialogRecord* dialog = installs_.dialog())
      if (const Ref<GtkWidget> window = dialog->dialog.get(); window && GTK_IS_WINDOW(window.get()))
        announce_with_focus(GTK_WINDOW(window.get()), heading);
  }
  update_install_controls();
}

Task<void> BackendUi::InstallTasks::find_running_installs(RunningInstallsLook look) {
  // The look-up has a token of its own: nothing else ends it.
  CancellationToken token;
  vesk::expected<std::vector<ChangeInProgress>, std::string> changes =
      co_await look.configurator->changes_in_progress(token);
  if (!changes)
    co_return;
  if (const std::shared_ptr<BackendUi> state = look.ui.lock())
    state->follow_found_installs(*changes);
}

void BackendUi::follow_found_installs(const std::vector<ChangeInProgress>& changes) {
  for (const ModelFamily family : model_families) {
    if (installs_.has_state(family))
      continue;
    const std::string package(family_package_name(family));
    const std::span<const std::string> names(&package, 1);
    const auto change = std::find_if(changes.begin(), changes.end(), [&](const auto& c) {
      return c.kind == "install-drup" && mentions_any_name(c.summary, names);
    });
    if (change == changes.end())
      continue;
    installs_.install_started(family);
    follow_running_install(family, change->id,
                           model_offer(family, installs_.nvidia_gpu()).download_bytes);
  }
  update_install_controls();
}

void BackendUi::watch_running_installs() {
  InstallTasks::RunningInstallsLook look{configurator, weak()};
  tasks_.spawn(InstallTasks::find_running_installs(std::move(look)));
}

} // namespace vesk
