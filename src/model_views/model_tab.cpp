// The Model tab's provider pages: filling them, recording their setting
// rows, re-rendering them and keeping the focused row across a re-render.
#include "model_views/model_tab.hpp"

#include "plans/model_family.hpp"
#include "ui/accessible_announce.hpp"
#include "failures/failure_report.hpp"
#include "model_views/backend_ui.hpp"
#include "model_views/model_refresh.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/signal_connect.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/info_row.hpp"
#include "ui/row_layout.hpp"
#include "ui/switch_row.hpp"
#include "ui/ui_helpers.hpp"
#include "ui/whole_words.hpp"

#include <glib/gi18n-lib.h>

#include <map>
#include <utility>

namespace vesk {
namespace {

// Rebuilds a provider's page from its current entry: an overview group, the family groups that
// move between pages, and one group of setting rows per category. BackendUi::render_provider_page
// drives it: it remembers the focused row, has fill_backend_page build new widgets, stores the
// returned row records with the page, shows the page if its provider is the shown one, and puts
// the focus back. The order matters, because filling discards the rows the focus lives in, and the
// restore looks them up again in the new records. Row signals reach the page's owner through weak
// references, as change_model_setting calls.
constexpr const char* apply_progress_name = "vesk-apply-progress";

// The page owns the inspection it asked for: it ends with the page.
void refresh_provider(GtkWidget* page, const std::weak_ptr<BackendController>& controller,
                      const std::string& package) {
  // The controller is held weakly by the page's action, so a refresh asked for after it is gone
  // does nothing.
  if (const std::shared_ptr<BackendController> strong = controller.lock())
    start_provider_inspection(strong, package, object_tasks(page));
}

// Title and description are read as markup by libadwaita, so both are escaped here; callers pass
// plain text, and escaping it beforehand would show the entities.
AdwPreferencesGroup* new_group(const std::string& title, const std::string& description) {
  AdwPreferencesGroup* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  adw_preferences_group_set_title(group, escape_markup(title).c_str());
  adw_preferences_group_set_description(group, escape_markup(description).c_str());
  keep_words_whole_under(GTK_WIDGET(group));
  return group;
}

// Only shown: the keyboard passes the row by.
void add_overview_row(AdwPreferencesGroup* group, const std::string& title,
                      const std::string& subtitle) {
  GtkWidget* row = info_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), escape_markup(title).c_str());
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), escape_markup(subtitle).c_str());
  adw_preferences_group_add(group, row);
}

// The switch has no default: a mark without a case of its own falls through to the empty text
// below it.
std::string connection_text(ConnectionMark mark) {
  switch (mark) {
  case ConnectionMark::NotConnected:
    return _("Not connected to Vesk.");
  case ConnectionMark::Connected:
    return _("Active. Vesk uses this model for dictation.");
  case ConnectionMark::ConnectedWithOthers:
    return _("Several models are connected. Only one should be active.");
  }
  return {};
}

// The separator goes before each part but the first, so {"a", "b"} with ", " gives "a, b", a
// single part stays as it is and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i)
      joined += separator;
    joined += parts[i];
  }
  return joined;
}

// Takes the header button before it has its final icon, label or action: the group becomes its
// parent here, and set_header_action finishes it later through the caller's pointer.
AdwPreferencesGroup* build_overview(const ProviderEntryView& view, const std::string& name,
                                    GtkWidget* header_button) {
  std::string description = name + " (" + view.slot.package + ").";
  if (view.inspecting)
    description += std::string(" ") + _("Refreshing…");
  AdwPreferencesGroup* group = new_group(_("Overview"), description);
  adw_preferences_group_set_header_suffix(group, header_button);

  const std::optional<ProviderInspection>& inspection = view.inspection;
  add_overview_row(group, _("Connection"), connection_text(view.connection));
  // Without a known active model the row is left out, whereas the engine row below is added in
  // either case, since its fallback text tells the user what to do.
  if (inspection && inspection->models && inspection->models->active_model)
    add_overview_row(group, _("Active model"), *inspection->models->active_model);
  const bool engine = inspection && inspection->engines && inspection->engines->active_engine;
  add_overview_row(group, _("Active engine"),
                   engine ? *inspection->engines->active_engine
                          : std::string(_("None selected. Choose one below.")));
  // A missing status and an empty one differ: without a status there is no Services row, while a
  // status that formats to no lines gets a row saying so.
  if (inspection && inspection->status) {
    const std::vector<std::string> lines = format_service_lines(*inspection->status);
    add_overview_row(group, _("Services"),
                     lines.empty() ? std::string(_("No service health reported"))
                                   : join(lines, " \u00b7 "));
  }
  return group;
}

// Builds a new group on each call; fill_backend_page keeps the result per category, so that rows
// of one category share a group.
AdwPreferencesGroup* insert_category_group(SettingCategory category) {
  switch (category) {
  case SettingCategory::General:
    return new_group(_("General"), _("Common settings for this model."));
  case SettingCategory::Runtime:
    return new_group(_("Runtime"), _("Runtime and performance related settings."));
  case SettingCategory::Advanced:
  case SettingCategory::Sensitive: // never Visible, so never asked for
    return new_group(_("Advanced"), _("Advanced settings."));
  }
  return nullptr;
}

GtkWidget* started_spinner() {
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_valign(spinner, GTK_ALIGN_CENTER);
  gtk_spinner_start(GTK_SPINNER(spinner));
  return spinner;
}

// The row shows the apply but takes no part in it: sensitive so that it
// reads clearly, yet out of the pointer's and the keyboard's reach.
void mark_row_busy(GtkWidget* row) {
  gtk_widget_set_sensitive(row, TRUE);
  gtk_widget_set_can_target(row, FALSE);
  // In GTK 4 this also bars the row's descendants from the focus. restore_setting_focus checks the
  // same property and therefore leaves a busy row alone.
  gtk_widget_set_can_focus(row, FALSE);
  gtk_accessible_update_state(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_STATE_BUSY, TRUE, -1);
}

// Overwrites the subtitle, so it has to run after the row's description was set there; the
// description stays available as the accessible description that build_setting_row sets.
void show_row_progress(AdwActionRow* row, const std::string& text) {
  adw_action_row_set_subtitle(row, escape_markup(text).c_str());
  adw_action_row_add_prefix(row, started_spinner());
  mark_row_busy(GTK_WIDGET(row));
}

// The label that shows the progress (borrowed from the row).
GtkLabel* show_entry_progress(AdwEntryRow* row, const std::string& text) {
  // The figures come last ("Downloading vesk-parakeet: 52.4 MB of 734.0
  // MB"): cut short, the label would hide the total. It wraps instead, at
  // most a narrow column wide, so that the row's title and value keep room,
  // and never inside a package name.
  GtkWidget* label = gtk_label_new(nullptr);
  set_text_joined_at_hyphens(GTK_LABEL(label), text);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 24);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_RIGHT);
  // Justification aligns wrapped lines with one another; this alignment places the text block at
  // the right end of the label's own width. A progress text of one line needs the latter.
  gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
  gtk_widget_add_css_class(label, "dim-label");
  gtk_widget_set_name(label, apply_progress_name);
  adw_entry_row_add_suffix(row, label);
  adw_entry_row_add_prefix(row, started_spinner());
  mark_row_busy(GTK_WIDGET(row));
  // libadwaita 1.2's entry row shows a pencil while it is not being edited;
  // the progress takes its place.
  for (GtkWidget* descendant : collect_widget_descendants(GTK_WIDGET(row)))
    if (gtk_widget_has_css_class(descendant, "edit-icon"))
      gtk_widget_set_visible(descendant, FALSE);
  return GTK_LABEL(label);
}

// One setting row's widget, its state set before its signal is connected,
// with the widgets the page's record keeps of it (none for a read-only row).
std::pair<GtkWidget*, std::optional<SettingRowWidgets>>
build_setting_row(const ModelSettingRow& row, const std::string& package,
                  const std::optional<PendingApplyView>& pending,
                  const std::weak_ptr<ProviderPageOwner>& weak) {
  const bool applying = pending && pending->key == row.key;
  // While this row's apply runs it shows the requested value, not the one last read: a switch read
  // as off and being turned on appears on. Otherwise the row would seem to jump back until the
  // next inspection.
  const std::optional<ConfigValue> shown = applying ? pending->requested : row.value;
  const std::string title = escape_markup(row.info.label);

  GtkWidget* widget = nullptr;
  SettingRowWidgets record;
  switch (row.info.control) {
  case ModelSettingControl::Switch: {
    widget = switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widget), title.c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(widget),
                                escape_markup(row.info.description).c_str());
    // A missing value, or one that is not a boolean, shows as off.
    const bool* on = shown ? std::get_if<bool>(&*shown) : nullptr;
    switch_row_set_active(VESK_SWITCH_ROW(widget), on && *on);
    if (applying) {
      show_row_progress(ADW_ACTION_ROW(widget), pending->text);
      record.progress = ADW_ACTION_ROW(widget);
    }
    // The handler captures the package and key by value, because the row data it was built from
    // does not outlive the render, and reaches the owner weakly, so a late signal cannot keep it
    // alive.
    connect_weak(widget, "notify::active", weak,
                 [package, key = row.key](ProviderPageOwner& owner, GObject* toggled, GParamSpec*) {
                   const bool active = switch_row_get_active(VESK_SWITCH_ROW(toggled));
                   owner.change_model_setting(package, key, ConfigValue(active));
                 });
    break;
  }
  case ModelSettingControl::NumberEntry:
  case ModelSettingControl::TextEntry: {
    widget = adw_entry_row_new();
    wrap_entry_row_title(ADW_ENTRY_ROW(widget));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widget), title.c_str());
    gtk_editable_set_text(GTK_EDITABLE(widget), format_config_value(shown).c_str());
    // The entry row emits "apply" only with this button enabled. The text is thus handed over when
    // the user confirms it, not at each keystroke.
    adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(widget), TRUE);
    // An entry row has no subtitle to carry the description, hence the tooltip. It takes plain
    // text, so the description is not escaped here as it is for the other rows.
    gtk_widget_set_tooltip_text(widget, row.info.description.c_str());
    name_entry_row_text(ADW_ENTRY_ROW(widget));
    // The focus belongs on the inner text widget, not on the row around it, so the record names it
    // as the target.
    record.focus_target = GTK_WIDGET(entry_row_text(ADW_ENTRY_ROW(widget)));
    if (applying)
      record.progress = show_entry_progress(ADW_ENTRY_ROW(widget), pending->text);
    connect_weak(
        widget, "apply", weak,
        [package, key = row.key, numeric = row.info.control == ModelSettingControl::NumberEntry](
            ProviderPageOwner& owner, AdwEntryRow* applied) {
          // The text is read when the signal arrives and parsed as a number or as text according
          // to the control; the parsed result goes to the owner as it is.
          const char* text = gtk_editable_get_text(GTK_EDITABLE(applied));
          owner.change_model_setting(package, key, parse_entry_value(numeric, text ? text : ""));
        });
    break;
  }
  case ModelSettingControl::Combo: {
    widget = adw_combo_row_new();
    fit_row_to_width(ADW_ACTION_ROW(widget));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widget), title.c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(widget),
                                escape_markup(row.info.description).c_str());
    GtkStringList* list = gtk_string_list_new(nullptr);
    for (const std::string& choice : row.choices)
      gtk_string_list_append(list, choice.c_str());
    adw_combo_row_set_model(ADW_COMBO_ROW(widget), G_LIST_MODEL(list));
    // The combo row holds its own reference to the model, so the one from the constructor is given
    // up here.
    g_object_unref(list);
    expose_activation(widget, "row", "open");
    name_combo_row_lists(ADW_COMBO_ROW(widget));
    // The stored text is matched against the choices to find its index: with choices {"a", "b",
    // "c"} and the value "b", index 1 is selected. A value that is missing or not text skips the
    // search.
    if (const std::string* text = shown ? std::get_if<std::string>(&*shown) : nullptr)
      for (std::size_t i = 0; i < row.choices.size(); ++i)
        if (row.choices[i] == *text) {
          adw_combo_row_set_selected(ADW_COMBO_ROW(widget), static_cast<guint>(i));
          break;
        }
    if (applying) {
      show_row_progress(ADW_ACTION_ROW(widget), pending->text);
      record.progress = ADW_ACTION_ROW(widget);
    }
    // Connected after the model and the selection are set, since both can emit "notify::selected",
    // and a mere render would then be taken for a change by the user.
    connect_weak(widget, "notify::selected", weak,
                 [package, key = row.key, choices = row.choices](ProviderPageOwner& owner,
                                                                 GObject* combo, GParamSpec*) {
                   const guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(combo));
                   // With nothing selected the index is GTK_INVALID_LIST_POSITION, the largest
                   // guint, which this bound also turns away.
                   if (selected < choices.size())
                     owner.change_model_setting(package, key, ConfigValue(choices[selected]));
                 });
    break;
  }
  case ModelSettingControl::ReadOnlyRow:
    // Not activatable, and passed by the keyboard.
    widget = info_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(widget), title.c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(widget),
                                escape_markup(format_config_value(shown)).c_str());
    break;
  }

  if (row.info.control != ModelSettingControl::ReadOnlyRow)
    gtk_widget_set_name(widget, build_setting_widget_name(row.key).c_str());
  set_accessible_description(GTK_WIDGET(widget), row.info.description.c_str());
  // One pending apply locks the page's other setting rows until it ends. The row being applied is
  // skipped, because mark_row_busy has already made it readable but out of reach.
  if (!applying)
    gtk_widget_set_sensitive(widget, !pending);
  if (row.info.control == ModelSettingControl::ReadOnlyRow)
    return {widget, std::nullopt};
  record.row = retain(widget);
  // Entry rows have set their inner text as the target above; switches and combos take the focus
  // themselves.
  if (!record.focus_target)
    record.focus_target = widget;
  return {widget, std::move(record)};
}

// The header button's state and the page's "backend" action group.
void set_header_action(BackendPage* page, GtkWidget* button, const ProviderEntryView& view,
                       bool pending, const std::weak_ptr<BackendController>& controller) {
  const char* text = _("Refresh");
  const char* icon = "view-refresh-symbolic";
  bool enabled = true;
  if (pending) {
    text = _("Applying changes…");
    icon = "content-loading-symbolic";
    enabled = false;
  } else if (view.inspecting) {
    text = _("Refreshing…");
    icon = "content-loading-symbolic";
    enabled = false;
  }
  gtk_widget_set_tooltip_text(button, text);
  // The button shows just an icon, so its accessible name has to be set, and changed along with
  // the state.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, text, -1);
  gtk_button_set_icon_name(GTK_BUTTON(button), icon);
  hide_icons_from_assistive_technologies(button);
  gtk_widget_set_sensitive(button, enabled);

  // Inserting a group under the same "backend" prefix replaces the one from the previous fill, and
  // with it the old action and its captured package.
  GSimpleActionGroup* group = g_simple_action_group_new();
  GSimpleAction* refresh = g_simple_action_new("refresh", nullptr);
  connect_weak(
      refresh, "activate", WeakRef<GtkWidget>(GTK_WIDGET(page)),
      [controller, package = view.slot.package](GtkWidget* shown, GSimpleAction*, GVariant*) {
        refresh_provider(shown, controller, package);
      });
  // The action is disabled as well as the button, so that activating it by another way than a
  // click has no effect either.
  g_simple_action_set_enabled(refresh, enabled);
  g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(refresh));
  g_object_unref(refresh);
  gtk_widget_insert_action_group(GTK_WIDGET(page), "backend", G_ACTION_GROUP(group));
  g_object_unref(group);
  // The name is resolved through the button's ancestors, so it finds the action once the overview
  // group has been placed on the page.
  gtk_actionable_set_action_name(GTK_ACTIONABLE(button), "backend.refresh");
}

// Gives null for a null widget and for one that is not in a window at the moment, such as a
// navigation view that has been taken out.
GtkWindow* window_of(GtkWidget* widget) {
  if (!widget)
    return nullptr;
  GtkRoot* root = gtk_widget_get_root(widget);
  return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// Whether `widget` lies in one of the groups that move onto the shown
// provider's page.
bool in_family_group(const std::vector<FamilyGroup>& family_groups, GtkWidget* widget) {
  // A group is not its own ancestor, so the test holds for widgets inside a group, not for the
  // group itself.
  for (const FamilyGroup& family_group : family_groups)
    if (gtk_widget_is_ancestor(widget, GTK_WIDGET(family_group.group.get())))
      return true;
  return false;
}

void collect_descendants_into(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    // Recursing before adding puts children ahead of their parent: a row holding a box with a
    // label yields the label, then the box. The starting widget is not included.
    collect_descendants_into(child, out);
    out.push_back(child);
  }
}

} // namespace

// The pointers are borrowed and collected in advance, so a caller may change properties while it
// loops, but must not use the list after widgets in it were removed.
std::vector<GtkWidget*> collect_widget_descendants(GtkWidget* widget) {
  std::vector<GtkWidget*> descendants;
  collect_descendants_into(widget, descendants);
  return descendants;
}

// Has to run before the page is filled again. Gives nothing unless the page exists, has recorded
// rows and contains the window's focus.
std::optional<SettingFocus> remember_setting_focus(const ProviderPagesController& pages,
                                                   NavigationView* navigation,
                                                   const std::vector<FamilyGroup>& family_groups,
                                                   const std::string& package) {
  GtkWidget* page = pages.page(package);
  const SettingRows* rows = pages.setting_rows(package);
  if (!page || !rows)
    return std::nullopt;
  GtkWindow* window = window_of(GTK_WIDGET(navigation));
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (!focus || !gtk_widget_is_ancestor(focus, page))
    return std::nullopt;
  // The focus usually sits deep in a row, for instance in an entry row's inner text, so the search
  // climbs parent by parent until it meets a known row or reaches the page.
  for (GtkWidget* widget = focus; widget && widget != page;
       widget = gtk_widget_get_parent(widget)) {
    std::optional<SettingFocus> remembered;
    for (const auto& [key, row] : *rows)
      if (row.row.get() == widget) {
        remembered = SettingFocus{key, std::nullopt, 0, {}};
        break;
      }
    // Rows of the family groups are moved rather than rebuilt and have no setting key, so the
    // widget itself is remembered, weakly in case it goes away meanwhile.
    if (!remembered && ADW_IS_PREFERENCES_ROW(widget) && in_family_group(family_groups, widget))
      remembered = SettingFocus{{}, std::nullopt, 0, WeakRef<GtkWidget>(widget)};
    if (!remembered)
      continue;
    // Keeps what was typed but not yet applied, with the caret. If the setting is 10 and the user
    // has typed "12", the rebuilt row starts at 10 and restore_setting_focus brings back "12" with
    // the caret where it was.
    if (ADW_IS_ENTRY_ROW(widget)) {
      remembered->text = gtk_editable_get_text(GTK_EDITABLE(widget));
      remembered->position = gtk_editable_get_position(GTK_EDITABLE(widget));
    }
    return remembered;
  }
  return std::nullopt;
}

void restore_setting_focus(const ProviderPagesController& pages, NavigationView* navigation,
                           const SettingFocus& focus) {
  if (!navigation)
    return;
  NavigationPage* visible = navigation_view_get_visible_page(navigation);
  if (!visible)
    return;
  Ref<GtkWidget> widget;
  GtkWidget* target = nullptr;
  // A moved row still alive but no longer on the visible page ends the restore without a fallback;
  // a setting row is looked up by key in the visible page's new records.
  if (const Ref<GtkWidget> moved = focus.moved_row.get()) {
    if (gtk_widget_is_ancestor(moved.get(), GTK_WIDGET(visible)))
      widget = moved;
  } else if (const SettingRows* rows = pages.setting_rows_of_page(GTK_WIDGET(visible))) {
    if (const auto found = rows->find(focus.key); found != rows->end()) {
      widget = found->second.row;
      target = found->second.focus_target;
    }
  }
  // Drops the restore for rows that cannot take the focus now: the busy one, and those made
  // insensitive while an apply is pending.
  if (!widget || !gtk_widget_get_can_focus(widget) || !gtk_widget_is_sensitive(widget))
    return;
  // Focusing a widget would make the viewport scroll to it; this is off during the restore, so the
  // page does not jump, and is turned on again at the end.
  GtkWidget* viewport = gtk_widget_get_ancestor(widget, GTK_TYPE_VIEWPORT);
  if (viewport)
    gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), FALSE);
  if (ADW_IS_ENTRY_ROW(widget.get())) {
    // A family group's row comes without a record and so without a target; its inner text is
    // looked up here.
    if (!target)
      target = GTK_WIDGET(entry_row_text(ADW_ENTRY_ROW(widget.get())));
    // An ordinary grab selects the whole text, and the next key typed would replace it.
    gtk_text_grab_focus_without_selecting(GTK_TEXT(target));
    if (focus.text) {
      gtk_editable_set_text(GTK_EDITABLE(widget.get()), focus.text->c_str());
      // Set after the text, because replacing the text moves the caret.
      gtk_editable_set_position(GTK_EDITABLE(widget.get()), focus.position);
    } else {
      // The position -1 stands for the end of the text.
      gtk_editable_set_position(GTK_EDITABLE(widget.get()), -1);
    }
  } else {
    gtk_widget_grab_focus(target ? target : widget.get());
  }
  if (viewport)
    gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), TRUE);
}

// Builds the groups in display order and replaces the page's content with them in one go. The
// returned records cover the rows that can be changed; the caller must store them, as they refer
// to the new widgets.
SettingRows fill_backend_page(BackendPage* page, const ProviderEntryView& view,
                              const ProviderPageContext& context) {
  const std::string& package = view.slot.package;
  const std::string name = model_family_display(package).name;
  set_backend_page_title(page, name);

  GtkWidget* header_button = gtk_button_new_from_icon_name("view-refresh-symbolic");
  gtk_widget_set_valign(header_button, GTK_ALIGN_CENTER);
  std::vector<AdwPreferencesGroup*> groups = {build_overview(view, name, header_button)};

  if (context.shown) {
    // A widget can have one parent, so the groups leave the page they are on before they join this
    // one. This is done just for the shown provider; filling a hidden page must not pull them
    // away.
    detach_family_groups(context.family_groups);
    if (const std::optional<ModelFamily> family = model_family_of_package(package))
      for (const FamilyGroup& family_group : context.family_groups)
        if (family_group.accepts(*family))
          groups.push_back(family_group.group.get());
  }

  const std::optional<PendingApplyView>& pending = context.pending;
  SettingRows rows;
  // An inspection read earlier stays on the page while a new one runs, so the loading notice
  // appears just for the first read. With neither a running nor a finished inspection, no settings
  // part is added.
  if (view.inspecting && !view.inspection) {
    groups.push_back(new_group(_("Loading"), _("Reading this model's settings…")));
  } else if (view.inspection) {
    const ProviderInspection& inspection = *view.inspection;
    if (inspection.config.empty() && !inspection.models && !inspection.engines)
      groups.push_back(new_group(_("No configuration reported"),
                                 _("The model answered but reported no settings to change.")));
    // Being a sorted map, it puts the groups in the order of the category enum, whatever the order
    // of the rows.
    std::map<SettingCategory, AdwPreferencesGroup*> categories;
    for (const ModelSettingRow& row : view.rows) {
      if (row.info.exposure != ModelSettingExposure::Visible)
        continue;
      // A reference into the map: a category seen for the first time yields null, and the group
      // made below is stored through it. Categories without a visible row therefore get no empty
      // group.
      AdwPreferencesGroup*& group = categories[row.info.category];
      if (!group)
        group = insert_category_group(row.info.category);
      auto [widget, record] = build_setting_row(row, package, pending, context.owner);
      adw_preferences_group_add(group, widget);
      // Read-only rows return no record, so they are on the page but cannot be found again for
      // focus.
      if (record)
        rows.insert_or_assign(row.key, std::move(*record));
    }
    for (const auto& [category, group] : categories)
      groups.push_back(group);
  }

  if (view.has_failures)
    groups.push_back(new_group(_("Some data is unavailable"),
                               _("Raw failure details are recorded on the Diagnostics page.")));

  set_header_action(page, header_button, view, pending.has_value(), context.controller);
  set_backend_page_groups(page, std::move(groups));
  return rows;
}

// Returns early without touching the page if the controller has no entry for the package.
// Otherwise the page is filled even when hidden, but the navigation and the focus are restored
// just for the shown provider.
void BackendUi::render_provider_page(const std::string& package) {
  std::optional<SettingFocus> focus =
      remember_setting_focus(provider_pages_, model_navigation, family_groups, package);
  const std::optional<ProviderEntryView> view = provider_entry(*controller, package);
  if (!view)
    return;
  // Holds the page through the fill and the navigation change below, whatever the navigation view
  // does with its own pages.
  const Ref<GtkWidget> page = retain(provider_pages_.page_or_new(package));

  // Takes the focus off the row before the fill removes it, and only if it was on a row remembered
  // above, so that focus elsewhere in the window is left alone.
  if (focus)
    if (GtkWindow* window = window_of(GTK_WIDGET(model_navigation.get())))
      gtk_window_set_focus(window, nullptr);
  const bool shown = provider_pages_.shows(package);
  const ProviderPageContext context{shown_apply(package), shown, family_groups, controller,
                                    std::weak_ptr<ProviderPageOwner>(weak())};
  provider_pages_.set_setting_rows(
      package, fill_backend_page(VESK_BACKEND_PAGE(page.get()), *view, context));

  if (!shown || !model_navigation)
    return;
  NavigationView* navigation = model_navigation;
  NavigationPage* visible = navigation_view_get_visible_page(navigation);
  // With a subpage open over the provider's page, the page lies just below the visible one.
  // Replacing the stack would then close the subpage, so it is replaced only if the page is in
  // neither place.
  NavigationPage* below =
      visible ? navigation_view_get_previous_page(navigation, visible) : nullptr;
  NavigationPage* own = VESK_NAVIGATION_PAGE(page.get());
  if (visible != own && below != own)
    navigation_view_replace(navigation, {own});
  // Comes after the stack is settled, because the restore works on whichever page is visible.
  if (focus)
    restore_setting_focus(provider_pages_, model_navigation, *focus);
}

} // namespace vesk
