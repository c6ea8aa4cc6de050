// The hub's apply of a setting changed on the Model tab: scheduled out of
// the row's handler, refused while another long operation runs, planned,
// run as one privileged plan while the provider's download progress shows
// on its row, confirmed by reading the provider back, and reported.
#include "async/application_hold.hpp"
#include "async/async.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/failure_reports.hpp"
#include "backends/language_texts.hpp"
#include "model_views/model_tab.hpp"
#include "backends/model_setting_commands.hpp"
#include "platform-core/text.hpp"
#include "ui/ui_helpers.hpp"

#include <glib/gi18n-lib.h>

#include <chrono>
#include <utility>
#include <variant>

namespace vesk {
namespace {

using namespace std::chrono_literals;

// The wait between two reads of drupd's changes while an apply runs.
constexpr std::chrono::seconds progress_pause{1};

std::string joined_errors(const std::vector<ValidationError>& errors) {
  std::string text;
  for (const ValidationError& error : errors) {
    if (!text.empty())
      text += " \u00b7 ";
    text += error.field + ": " + error.message;
  }
  return text;
}

} // namespace

// The Model tab's tasks.
struct BackendUi::ModelTabTasks {
  // A setting row's edit.
  struct ScheduledChange {
    std::weak_ptr<BackendUi> ui;
    std::string package;
    std::string key;
    ConfigValue value;
  };
  // Begins the change once the main context is idle: out of the row's
  // handler, after the redraw and the other work it set off.
  static Task<void> run_scheduled_change(ScheduledChange change);

  // What an apply runs with and whom it tells of its end. `hold` keeps the
  // application until then: closing the last window must not end the
  // process while the privileged run applies the change.
  struct SettingApply {
    ApplicationHold hold;
    ModelSettingChange change;
    std::string package;
    std::shared_ptr<SystemConfiguratorPort> configurator;
    std::shared_ptr<BackendPort> backend;
    std::shared_ptr<Timer> read_back_timer;
    CancellationToken token;          // the gate operation's
    CancellationToken progress_token; // ends the progress task
    std::shared_ptr<OperationTracker> operations;
    std::weak_ptr<BackendUi> ui;
    std::uint64_t operation = 0;
  };
  // Applies and confirms the change, stops the progress task, finishes the
  // operation (releasing the gate and telling the other windows) and, while
  // the state exists, finishes the change.
  static Task<void> run_model_setting_apply(SettingApply apply);

  struct ApplyProgress {
    std::shared_ptr<SystemConfiguratorPort> configurator;
    std::string package;
    CancellationToken progress_token;
    std::shared_ptr<Timer> timer;
    std::weak_ptr<BackendUi> ui;
  };
  // Reads drupd's change for the package, shows it on the row, waits a
  // second on `timer`, and again, until `progress_token` is cancelled or
  // the state is gone. Failed reads show nothing new.
  static Task<void> follow_apply_progress(ApplyProgress follow);
};

void BackendUi::change_model_setting(const std::string& package, const std::string& key,
                                     ConfigValue value) {
  ModelTabTasks::ScheduledChange change{weak(), package, key, std::move(value)};
  tasks_.spawn(ModelTabTasks::run_scheduled_change(std::move(change)));
}

Task<void> BackendUi::ModelTabTasks::run_scheduled_change(ScheduledChange change) {
  WakeSlot slot;
  const IdleTurn turn(slot.waker());
  co_await slot.park();
  if (const std::shared_ptr<BackendUi> state = change.ui.lock())
    state->begin_model_setting_change(change.package, change.key, std::move(change.value));
}

void BackendUi::begin_model_setting_change(const std::string& package, const std::string& key,
                                           ConfigValue value) {
  const std::optional<ProviderEntryView> entry = provider_entry(*controller, package);
  if (!entry)
    return;
  if (provider_pages_.applying(package)) {
    render_provider_page(package);
    return;
  }
  SettingChangePlan plan = plan_model_setting_change(*entry, key, value);
  if (std::holds_alternative<SettingChangePlan::Unchanged>(plan.value))
    return;
  if (const auto* invalid = std::get_if<SettingChangePlan::Invalid>(&plan.value)) {
    render_provider_page(package);
    show_toast(joined_errors(invalid->errors));
    return;
  }
  ModelSettingChange change = std::get<SettingChangePlan::Planned>(std::move(plan.value)).change;

  std::optional<BegunOperation> operation =
      operations->begin(ApplyingSetting{package, key, value}, caller_);
  if (!operation) {
    render_provider_page(package);
    show_toast(_("Wait for the current change to finish."));
    return;
  }
  // The key alone: the row's text is the value being applied. A moved
  // group's row is not rebuilt, and each render gives its focus back.
  std::optional<std::string> focus;
  if (std::optional<SettingFocus> remembered =
          remember_setting_focus(provider_pages_, model_navigation, family_groups, package))
    if (!remembered->key.empty())
      focus = std::move(remembered->key);
  provider_pages_.begin_apply(package,
                              PendingSettingApply{key, _("Applying and restarting the model…"),
                                                  std::nullopt, std::move(value), std::move(focus),
                                                  operation->token, operation->id});
  render_provider_page(package);
  render_model_chooser();

  const std::shared_ptr<BackendPort> backend = controller->backend();
  if (!backend) {
    // Nothing to run it with: it ends before it started.
    operations->finish(operation->id);
    provider_pages_.take_apply(package);
    render_provider_page(package);
    render_model_chooser();
    return;
  }
  CancellationToken progress_token;
  ModelTabTasks::ApplyProgress progress{configurator, package, progress_token,
                                        provider_pages_.progress_timer(), weak()};
  tasks_.spawn(ModelTabTasks::follow_apply_progress(std::move(progress)));
  ModelTabTasks::SettingApply apply{ApplicationHold::of_default(),
                                    std::move(change),
                                    package,
                                    configurator,
                                    backend,
                                    provider_pages_.read_back_timer(),
                                    operation->token,
                                    progress_token,
                                    operations,
                                    weak(),
                                    operation->id};
  lasting_tasks().spawn(ModelTabTasks::run_model_setting_apply(std::move(apply)));
}

Task<void> BackendUi::ModelTabTasks::run_model_setting_apply(SettingApply apply) {
  ModelSettingOutcome outcome = co_await apply_model_setting_change(
      std::move(apply.change), std::move(apply.configurator), std::move(apply.backend),
      std::move(apply.read_back_timer), apply.token);
  apply.progress_token.cancel();
  // The other windows hear the end here, and read the provider again.
  apply.operations->finish(apply.operation);
  if (const std::shared_ptr<BackendUi> state = apply.ui.lock())
    state->finish_model_setting_change(std::move(outcome), apply.package);
}

Task<void> BackendUi::ModelTabTasks::follow_apply_progress(ApplyProgress follow) {
  const CancellationToken& progress_token = follow.progress_token;
  while (!progress_token.is_cancelled()) {
    const std::optional<InstallProgress> progress =
        co_await follow.configurator->find_change_for_package(follow.package, progress_token);
    if (progress_token.is_cancelled())
      co_return;
    {
      const std::shared_ptr<BackendUi> state = follow.ui.lock();
      if (!state)
        co_return;
      update_apply_progress(
          state->provider_pages_, follow.package,
          progress ? std::optional<std::string>(format_install_progress(*progress)) : std::nullopt);
    }
    co_await follow.timer->sleep(progress_pause);
  }
}

void update_apply_progress(ProviderPagesController& pages, const std::string& package,
                           const std::optional<std::string>& text) {
  const std::optional<ApplyProgressShown> changed = pages.apply_progressed(package, text);
  if (!changed)
    return;
  // The page's last render built the row as the applying one; a page not
  // rendered yet, or rendered without its settings, shows the stored text
  // once its rows are built.
  const SettingRows* rows = pages.setting_rows(package);
  if (!rows)
    return;
  const auto row = rows->find(changed->key);
  if (row == rows->end())
    return;
  const std::string& shown = changed->text;
  if (GtkLabel* const* label = std::get_if<GtkLabel*>(&row->second.progress))
    set_text_joined_at_hyphens(*label, shown);
  else if (AdwActionRow* const* subtitled = std::get_if<AdwActionRow*>(&row->second.progress))
    adw_action_row_set_subtitle(*subtitled, escape_markup(shown).c_str());
}

void BackendUi::finish_model_setting_change(ModelSettingOutcome outcome,
                                            const std::string& package) {
  std::optional<PendingSettingApply> taken = provider_pages_.take_apply(package);
  if (!taken)
    return;
  const PendingSettingApply pending = std::move(*taken);

  const std::optional<ProviderEntryView> entry = provider_entry(*controller, package);
  if (!entry) {
    render_model_chooser();
    return;
  }
  std::string setting = pending.key;
  for (const ModelSettingRow& row : entry->rows)
    if (row.key == pending.key) {
      setting = row.info.label;
      break;
    }

  SettingChangeFeedback feedback = build_setting_change_feedback(std::move(outcome));
  if (feedback.inspection)
    invalidate_provider_inspection(*controller, package, std::move(*feedback.inspection));
  else
    render_provider_page(package);
  if (provider_pages_.shows(package) && pending.focus)
    restore_setting_focus(provider_pages_, model_navigation,
                          SettingFocus{*pending.focus, std::nullopt, 0});
  render_model_chooser();

  if (feedback.report) {
    const std::string heading = replace_placeholder(
        feedback.report->failed ? _("Changing “{setting}” failed")
                                : _("Changing “{setting}” could not be confirmed"),
        "{setting}", setting);
    show_failure_toast({heading, feedback.report->summary, feedback.report->details});
  }
}

} // namespace vesk
