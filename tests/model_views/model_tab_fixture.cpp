// The Model tab's page readers.
#include "model_tab_fixture.hpp"

#include "backends/known_model_settings.hpp"
#include "ui/switch_row.hpp"

namespace vesk::test {

// Builds provider test data, turns the model page's widgets into plain lines that tests can
// compare, and steps an apply through held pauses. page_lines walks the groups and has row_line
// describe each row by its kind, name, title, value and progress. For a held apply hold_applies
// comes first, then apply_and_hold, then read_progress_again as often as needed, and last
// end_held_apply, which leaves the timers held for the next one. These share the two pause records
// and restarting_, a flag the plan raises and the next inspection takes down.
ServiceStatus service_of(const char* name, const char* state) {
  return ServiceStatus{name, ServiceState::from_report(state)};
}

ProviderInspection inspection_of(const ProviderSlot& slot, ModelctlConfig config,
                                 std::optional<std::vector<ServiceStatus>> services,
                                 std::optional<ModelOptions> models,
                                 std::optional<EngineOptions> engines) {
  ProviderInspection inspection;
  // A copy, so filling in the app leaves the caller's slot alone. A slot without one gets it from
  // its package: vesk-parakeet gives vesk-parakeet.modelctl.
  inspection.provider = slot;
  // The reads went through the package's control command, as they do.
  if (!inspection.provider.app)
    inspection.provider.app = slot.package + ".modelctl";
  inspection.status = std::move(services);
  // No services means the status read failed, so the inspection carries an error for it. Missing
  // models or engines add no error.
  if (!inspection.status)
    inspection.errors.emplace(BackendSurface::status, BackendError{"command exited with status 1",
                                                                   "", BackendSurface::status});
  inspection.config = std::move(config);
  inspection.models = std::move(models);
  inspection.engines = std::move(engines);
  return inspection;
}

ProviderEntryView view_of(const ProviderSlot& slot, std::optional<ProviderInspection> inspection,
                          bool inspecting, ConnectionMark connection) {
  ProviderEntryView view;
  view.slot = slot;
  // Without an inspection the rows and failures keep their defaults, as for a provider that has
  // not been read yet.
  if (inspection) {
    view.rows =
        build_model_setting_rows(inspection->config, inspection->models, inspection->engines);
    for (const auto& [surface, error] : inspection->errors)
      view.failures.push_back(error);
    view.has_failures = !inspection->errors.empty();
  }
  // Moved last, because the rows and failures above are built from it.
  view.inspection = std::move(inspection);
  view.inspecting = inspecting;
  view.connection = connection;
  return view;
}

std::string shown_text(const char* markup) {
  if (!markup)
    return {};
  char* text = nullptr;
  // Removes the tags and resolves entities, so "a &amp; b" gives "a & b". Broken markup gives a
  // visible marker that fails the test's comparison.
  if (!pango_parse_markup(markup, -1, 0, nullptr, &text, nullptr, nullptr))
    return "<bad markup>";
  // Pango hands over a newly allocated string, so it is copied and then freed.
  std::string shown = text;
  g_free(text);
  return shown;
}

namespace {

// The order of the checks matters: a combo row is also an action row, and an entry row is not one,
// so both must be handled before the cast at the end. Any other row has to be an AdwActionRow.
std::string row_value(GtkWidget* row) {
  if (VESK_IS_SWITCH_ROW(row))
    return switch_row_get_active(VESK_SWITCH_ROW(row)) ? "on" : "off";
  if (ADW_IS_ENTRY_ROW(row))
    return gtk_editable_get_text(GTK_EDITABLE(row));
  if (ADW_IS_COMBO_ROW(row)) {
    // With nothing selected the item is null, which fails the type check and gives "-".
    GObject* item = G_OBJECT(adw_combo_row_get_selected_item(ADW_COMBO_ROW(row)));
    return GTK_IS_STRING_OBJECT(item) ? gtk_string_object_get_string(GTK_STRING_OBJECT(item)) : "-";
  }
  return shown_text(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)));
}

// Checks in the same order as row_value, so that kind and value on a line belong together.
std::string row_kind(GtkWidget* row) {
  if (VESK_IS_SWITCH_ROW(row))
    return "switch";
  if (ADW_IS_ENTRY_ROW(row))
    return "entry";
  if (ADW_IS_COMBO_ROW(row))
    return "combo";
  return "row";
}

} // namespace

// A null root gives null, so lookups can be chained when a page or row is not there.
GtkWidget* named_widget(GtkWidget* root, const std::string& name) {
  return root ? find_widget(root,
                            [&](GtkWidget* widget) { return name == gtk_widget_get_name(widget); })
              : nullptr;
}

// nullopt means the row has no progress label at all, while an empty string means the label is
// there without text.
std::optional<std::string> apply_progress_text(GtkWidget* row) {
  GtkWidget* label = named_widget(row, "vesk-apply-progress");
  if (!label || !GTK_IS_LABEL(label))
    return std::nullopt;
  std::string text = gtk_label_get_text(GTK_LABEL(label));
  // U+2060 is an invisible word joiner; left in, equal-looking texts would not compare equal.
  // After an erase the search goes on at the same position, since the rest of the text has moved
  // up to it.
  for (std::size_t joiner = text.find("\u2060"); joiner != std::string::npos;
       joiner = text.find("\u2060", joiner))
    text.erase(joiner, std::string_view("\u2060").size());
  return text;
}

namespace {

std::string row_line(GtkWidget* row) {
  std::string line = "  " + row_kind(row) + " ";
  const std::string name = gtk_widget_get_name(row);
  // A widget that was given no name reports its type name, so only names with the prefix are
  // written.
  if (name.starts_with("vesk-"))
    line += name + " ";
  line += shown_text(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))) + ": ";
  line += row_value(row);
  // A row that takes no pointer input is read as the one being applied. This is checked before
  // sensitivity, so such a row is not listed as insensitive.
  if (!gtk_widget_get_can_target(row)) {
    const std::optional<std::string> progress = apply_progress_text(row);
    // Without a progress label the subtitle is used, which needs an action row.
    line += " (applying: " +
            (progress ? *progress : shown_text(adw_action_row_get_subtitle(ADW_ACTION_ROW(row))));
    if (!find_widget(row, [](GtkWidget* w) {
          return GTK_IS_SPINNER(w) && gtk_spinner_get_spinning(GTK_SPINNER(w));
        }))
      line += ", no spinner";
    // Like the missing spinner above, a pencil still visible is written out, so a row without
    // either oddity ends right after its progress text.
    if (find_widget(row, [](GtkWidget* w) {
          return gtk_widget_has_css_class(w, "edit-icon") && gtk_widget_get_visible(w);
        }))
      line += ", with its pencil";
    line += ")";
  } else if (!gtk_widget_get_sensitive(row)) {
    line += " (insensitive)";
  }
  return line;
}

} // namespace

std::vector<std::string> page_lines(GtkWidget* page) {
  std::vector<std::string> lines;
  // Also covers a null page, which gives an empty list.
  if (!VESK_IS_BACKEND_PAGE(page))
    return lines;
  for (AdwPreferencesGroup* group : backend_page_get_groups(VESK_BACKEND_PAGE(page))) {
    lines.push_back("[" + shown_text(adw_preferences_group_get_title(group)) + "] " +
                    shown_text(adw_preferences_group_get_description(group)));
    if (GtkWidget* header = adw_preferences_group_get_header_suffix(group)) {
      const char* tooltip = gtk_widget_get_tooltip_text(header);
      lines.push_back(std::string("header ") + (tooltip ? tooltip : "") +
                      (gtk_widget_get_sensitive(header) ? "" : " (disabled)"));
    }
    for (GtkWidget* row : find_widgets(
             GTK_WIDGET(group), [](GtkWidget* widget) { return ADW_IS_PREFERENCES_ROW(widget); }))
      lines.push_back(row_line(row));
  }
  return lines;
}

GtkWidget* setting_row(GtkWidget* root, const std::string& name) {
  return named_widget(root, name);
}

GtkWidget* ModelTabTest::model_page() const {
  return GTK_WIDGET(navigation_view_get_visible_page(model_nav));
}

// Looks the row up anew on each call, so it finds the current widget after the page was rendered
// again, or null when the page has no such row.
GtkWidget* ModelTabTest::shown_row(const std::string& key) const {
  return setting_row(model_page(), build_setting_widget_name(key));
}

void ModelTabTest::hold_applies() {
  read_back_pauses->hold = true;
  progress_pauses->hold = true;
  options.read_back_timer = std::make_shared<FakeTimer>(read_back_pauses);
  options.progress_timer = std::make_shared<FakeTimer>(progress_pauses);
  // Plays only the success of the commands and raises the flag for the restart. The values the
  // provider reports afterwards are up to the test's own inspect.
  configurator->on_apply = [this](const CancellationToken&) {
    std::vector<PlanResult> results;
    for (const CommandRequest& command : configurator->apply_changes.back().commands)
      results.push_back({command.executable, command.arguments, 0, "", ""});
    configurator->apply_answers.push_back(PlanOutcome(std::move(results)));
    *restarting_ = true;
  };
}

bool ModelTabTest::apply_and_hold(const std::string& key, const std::string& text,
                                  std::vector<ChangeInProgress> changes,
                                  ScriptedBackendPort* reader) {
  GtkWidget* row = shown_row(key);
  if (!row)
    return false;
  // The port is wrapped only on the first call, as further calls would nest one wrapper in
  // another. A reader passed to a later call therefore has no effect.
  if (!reads_restarts_) {
    reads_restarts_ = true;
    ScriptedBackendPort& read_by = reader ? *reader : *port;
    // The capture copies the earlier inspect before the assignment replaces it, so the wrapper can
    // still call it.
    read_by.inspect = [inspect = read_by.inspect,
                       restarting = restarting_](const ProviderSlot& slot, std::size_t read) {
      ProviderInspection inspection = inspect(slot, read);
      // Takes the flag down as it reads it: just one inspection after a plan sees the server
      // inactive, which makes the apply pause.
      if (std::exchange(*restarting, false))
        inspection.status = std::vector<ServiceStatus>{service_of("server", "inactive")};
      return inspection;
    };
  }
  // Queued before the edit, so the first progress read finds it.
  configurator->changes_answers.push_back(std::move(changes));
  if (ADW_IS_ENTRY_ROW(row)) {
    gtk_editable_set_text(GTK_EDITABLE(row), text.c_str());
    g_signal_emit_by_name(row, "apply");
  } else if (ADW_IS_COMBO_ROW(row)) {
    // A text that is not among the choices selects nothing, so no apply starts and the wait below
    // fails.
    GListModel* choices = adw_combo_row_get_model(ADW_COMBO_ROW(row));
    for (guint i = 0; i < g_list_model_get_n_items(choices); ++i)
      if (text == gtk_string_list_get_string(GTK_STRING_LIST(choices), i))
        adw_combo_row_set_selected(ADW_COMBO_ROW(row), i);
  } else {
    // A switch has only two states, so the text is ignored and the switch is flipped.
    switch_row_set_active(VESK_SWITCH_ROW(row), !switch_row_get_active(VESK_SWITCH_ROW(row)));
  }
  return iterate_until([&] {
    return read_back_pauses->waiting.has_value() && progress_pauses->waiting.has_value();
  });
}

bool ModelTabTest::read_progress_again(std::vector<ChangeInProgress> changes) {
  // Queued before the pause ends, so the read that follows has an answer to take.
  configurator->changes_answers.push_back(std::move(changes));
  // Emptying the record makes the wait below depend on a new pause, reached after the next read.
  std::optional<OneShotSender<bool>> waiting =
      std::exchange(progress_pauses->waiting, std::nullopt);
  if (!waiting)
    return false;
  std::move(*waiting).send(true);
  return iterate_until([&] { return progress_pauses->waiting.has_value(); });
}

bool ModelTabTest::end_held_apply() {
  // Comes before the release, so later read-back pauses pass at once and the apply can run to its
  // end.
  read_back_pauses->hold = false;
  std::optional<OneShotSender<bool>> waiting =
      std::exchange(read_back_pauses->waiting, std::nullopt);
  if (!waiting)
    return false;
  std::move(*waiting).send(true);
  if (!iterate_until([&] { return !ui->operations->running_kind(); }))
    return false;
  // The progress read that rests sees the apply's end.
  progress_pauses->hold = false;
  // There may be no progress read at rest by now; then there is nothing to release.
  if (std::optional<OneShotSender<bool>> resting =
          std::exchange(progress_pauses->waiting, std::nullopt))
    std::move(*resting).send(true);
  // The result is kept and not returned at once, because the holds must be set again first.
  const bool idle = iterate_until([&] { return ui->tasks_idle(); });
  // The next apply rests again.
  read_back_pauses->hold = true;
  progress_pauses->hold = true;
  return idle;
}

void ModelTabTest::show_model_tab() {
  adw_view_stack_set_visible_child_name(view_stack, "model");
  ASSERT_TRUE(present_and_wait(window));
  // Runs pending work but does not promise that an inspection has arrived, so callers still poll
  // for the row they need.
  settle();
}

} // namespace vesk::test
