// The probe harness: readers of widget lists, the menu walk, the probes' application and fixtures.
#include "probes/probe_harness.hpp"

#include "app/application.hpp"
#include "platform-core/product.hpp"
#include "platform-core/key_chord.hpp"
#include "ui/switch_row.hpp"
#include "ui/visible_dialog.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The cast needs an AdwPreferencesRow, so callers test the type first. A null title becomes an
// empty string, because a std::string must not be built from a null pointer.
std::string row_title(GtkWidget* row) {
  const char* title = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row));
  return title ? title : "";
}

// Both type tests run before row_title, since `type` alone need not be a preferences row and the
// title can only be read from one. The title must match in full, including case.
bool is_row_titled(GtkWidget* widget, GType type, std::string_view title) {
  return G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && ADW_IS_PREFERENCES_ROW(widget) &&
         row_title(widget) == title;
}

// Looks only at the list's own items and not at their children. When several rows share the title,
// the earliest in the list wins.
Ref<GtkWidget> first_row_titled(const WidgetList& widgets, GType type, std::string_view title) {
  for (const Ref<GtkWidget>& widget : widgets)
    if (is_row_titled(widget, type, title))
      return widget;
  return nullptr;
}

// A pair with a null first half is passed over before its type is read. The second half is not
// examined, so the caller has to check it.
std::optional<WidgetPair> pair_titled(const std::vector<WidgetPair>& rows, std::string_view title) {
  for (const WidgetPair& pair : rows)
    if (pair.first && ADW_IS_PREFERENCES_ROW(pair.first.get()) && row_title(pair.first) == title)
      return pair;
  return std::nullopt;
}

// Recursion keeps the menu order: items win.a, a section holding win.b and win.c, then win.d give
// win.a, win.b, win.c, win.d. `menu` must not be null, and `actions` is appended to, never
// cleared.
void walk_menu(GMenuModel* menu, std::vector<std::string>& actions) {
  const int count = g_menu_model_get_n_items(menu);
  for (int i = 0; i < count; ++i) {
    char* action = nullptr;
    // The "s" format makes GLib skip an action attribute that is not a string, and it hands out a
    // copy that has to be freed below.
    if (g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &action)) {
      actions.emplace_back(action);
      g_free(action);
    }
    // The link comes back with a reference of its own, so it is released once the section has been
    // walked.
    if (GMenuModel* section = g_menu_model_get_item_link(menu, i, G_MENU_LINK_SECTION)) {
      walk_menu(section, actions);
      g_object_unref(section);
    }
  }
}

} // namespace

WidgetList retain_all(const std::vector<GtkWidget*>& widgets) {
  WidgetList held;
  for (GtkWidget* widget : widgets)
    held.push_back(retain(widget));
  return held;
}

std::vector<std::string> collect_style_classes(GtkWidget* widget) {
  std::vector<std::string> classes;
  // GTK returns a newly allocated array here. StrvPtr holds it while the names are copied out, and
  // a null array simply yields an empty list.
  StrvPtr names(gtk_widget_get_css_classes(widget));
  for (char** name = names.get(); name && *name; ++name)
    classes.emplace_back(*name);
  return classes;
}

bool is_sensitive(GtkWidget* widget) {
  return gtk_widget_is_sensitive(widget);
}

// The type test has to come first, as the spinner getter is valid only on a GtkSpinner. The
// visible flag read here is the widget's own, so a spinner inside a hidden parent still counts.
bool is_visible_spinning_spinner(GtkWidget* widget) {
  return GTK_IS_SPINNER(widget) && gtk_widget_get_visible(widget) &&
         gtk_spinner_get_spinning(GTK_SPINNER(widget));
}

bool is_button(GtkWidget* widget) {
  return GTK_IS_BUTTON(widget);
}

// Any class beyond the two known ones fails the button. With `suggested` true, "text-button" plus
// "suggested-action" passes and "text-button" alone does not; with it false, a button with no
// classes at all passes too.
bool button_has_plain_style(GtkWidget* button, bool suggested) {
  char** classes = gtk_widget_get_css_classes(button);
  bool only_allowed = true;
  bool has_suggested = false;
  for (char** c = classes; c && *c; ++c) {
    const std::string_view name(*c);
    if (name == "suggested-action")
      has_suggested = true;
    else if (name != "text-button")
      only_allowed = false;
  }
  // The views in the loop point into this array, so it can be freed only after the last
  // comparison.
  g_strfreev(classes);
  int width_request = 0;
  // -1 is GTK's value for a width request that was never set, so any explicit width fails the
  // button.
  g_object_get(button, "width-request", &width_request, nullptr);
  return only_allowed && has_suggested == suggested && width_request == -1;
}

// Reads the text as displayed, with markup and mnemonic underscores already removed, so expected
// texts must be written that way.
std::vector<std::string> collect_label_texts(const WidgetList& widgets) {
  std::vector<std::string> texts;
  for (const Ref<GtkWidget>& widget : widgets)
    if (GTK_IS_LABEL(widget.get()))
      texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget.get())));
  return texts;
}

std::vector<std::string> collect_action_row_titles(const WidgetList& widgets) {
  std::vector<std::string> titles;
  for (const Ref<GtkWidget>& widget : widgets)
    if (ADW_IS_ACTION_ROW(widget.get()))
      titles.push_back(row_title(widget));
  return titles;
}

std::vector<std::string> collect_preference_row_titles(const WidgetList& widgets) {
  std::vector<std::string> titles;
  for (const Ref<GtkWidget>& widget : widgets)
    if (ADW_IS_PREFERENCES_ROW(widget.get()))
      titles.push_back(row_title(widget));
  return titles;
}

std::vector<std::string> collect_busy_row_titles(const WidgetList& rows) {
  std::vector<std::string> titles;
  for (const Ref<GtkWidget>& row : rows)
    if (ADW_IS_PREFERENCES_ROW(row.get()) && find_widget(row, is_visible_spinning_spinner))
      titles.push_back(row_title(row));
  return titles;
}

// Both halves are type-checked before the button's state is read. The GTK type tests are false for
// null, so a pair lacking either half is left out.
std::vector<std::string> collect_checked_row_titles(const std::vector<WidgetPair>& rows) {
  std::vector<std::string> titles;
  for (const auto& [row, check] : rows)
    if (ADW_IS_PREFERENCES_ROW(row.get()) && GTK_IS_CHECK_BUTTON(check.get()) &&
        gtk_check_button_get_active(GTK_CHECK_BUTTON(check.get())))
      titles.push_back(row_title(row));
  return titles;
}

std::vector<std::pair<std::string, std::string>> collect_action_row_pairs(const WidgetList& rows) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Ref<GtkWidget>& row : rows)
    if (ADW_IS_ACTION_ROW(row.get())) {
      const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(row.get()));
      pairs.emplace_back(row_title(row), subtitle ? subtitle : "");
    }
  return pairs;
}

std::vector<std::string> collect_group_titles(const WidgetList& groups) {
  std::vector<std::string> titles;
  for (const Ref<GtkWidget>& group : groups)
    if (ADW_IS_PREFERENCES_GROUP(group.get())) {
      const char* title = adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group.get()));
      titles.emplace_back(title ? title : "");
    }
  return titles;
}

// A null list counts as empty, so a row without a model needs no special case at the caller.
std::vector<std::string> collect_string_list_items(GListModel* list) {
  std::vector<std::string> items;
  const guint count = list ? g_list_model_get_n_items(list) : 0;
  for (guint i = 0; i < count; ++i) {
    // g_list_model_get_item hands its caller a reference, hence adopt rather than retain, which
    // would leave one reference too many.
    Ref<GObject> item = adopt(static_cast<GObject*>(g_list_model_get_item(list, i)));
    if (item && GTK_IS_STRING_OBJECT(item.get()))
      items.emplace_back(gtk_string_object_get_string(GTK_STRING_OBJECT(item.get())));
  }
  return items;
}

// Tests each group's own visible flag, so a group that is itself shown under a hidden ancestor is
// still returned.
WidgetList collect_visible_preference_groups(const WidgetList& widgets) {
  WidgetList groups;
  for (const Ref<GtkWidget>& widget : widgets)
    if (ADW_IS_PREFERENCES_GROUP(widget.get()) && gtk_widget_get_visible(widget))
      groups.push_back(widget);
  return groups;
}

// The title is matched literally, so changing the row's wording in the window makes this finder
// return null until the text here follows.
Ref<GtkWidget> probe_find_sounds_switch_row(const WidgetList& widgets) {
  return first_row_titled(widgets, VESK_TYPE_SWITCH_ROW, "Sounds on start, stop and error");
}

Ref<GtkWidget> probe_find_sound_style_row(const WidgetList& widgets) {
  return first_row_titled(widgets, ADW_TYPE_COMBO_ROW, "Sound style");
}

std::optional<WidgetPair> probe_find_whisper_row(const std::vector<WidgetPair>& rows) {
  return pair_titled(rows, "Whisper");
}

std::optional<WidgetPair> probe_find_parakeet_row(const std::vector<WidgetPair>& rows) {
  return pair_titled(rows, "Parakeet");
}

bool probe_find_label_with_text(const WidgetList& widgets, std::string_view text) {
  return list_contains_text(collect_label_texts(widgets), text);
}

// Compares whole strings: "win.refresh" is not found in a list that holds only "win.refresh-all".
bool list_contains_text(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool contains_refresh_action(const std::vector<std::string>& list) {
  return list_contains_text(list, "win.refresh");
}

std::vector<std::string> collect_menu_actions(GMenuModel* menu) {
  std::vector<std::string> actions;
  walk_menu(menu, actions);
  return actions;
}

std::optional<std::string> read_bound_shortcut_text(DesktopShortcuts& shortcuts) {
  auto current = shortcuts.current_shortcut();
  // The result has two layers: the outer one is empty when the port failed, the inner one when
  // nothing is bound. Both must be tested before the double dereference below.
  if (!current || !*current)
    return std::nullopt;
  return **current;
}

// The chord is normalized before the port is asked, and a failure to normalize also gives no
// result. Callers therefore cannot tell a failed lookup from a free chord.
std::optional<Conflict> find_lock_screen_key_holder(DesktopShortcuts& shortcuts) {
  auto chord = normalize_key_chord("<Super>l");
  if (!chord)
    return std::nullopt;
  auto conflicts = shortcuts.conflicts(*chord);
  if (!conflicts || conflicts->empty())
    return std::nullopt;
  return conflicts->front();
}

// For pid 4321 the id ends in ".p4321".
std::string probe_application_id(long pid) {
  return std::string(probe_application_id_base) + ".p" + std::to_string(pid);
}

Ref<AdwApplication> build_probe_application() {
  const std::string id = probe_application_id(static_cast<long>(getpid()));
  Ref<AdwApplication> application = build_application(id.c_str());
  // Registering under an id that holds the process id keeps two probes running at once from
  // becoming remote instances of one another.
  g_application_register(G_APPLICATION(application.get()), nullptr, nullptr);
  return application;
}

// Only the names in `installed` matter, not the versions, and an empty list reads as the package
// being absent.
SetupFacts probe_fake_setup_status(const std::vector<InstalledDrup>& installed, bool model_ready) {
  SetupFacts facts;
  facts.user_daemons = false;
  facts.vesk_installed = std::any_of(installed.begin(), installed.end(),
                                     [](const InstalledDrup& drup) { return drup.name == "vesk"; });
  facts.model_installed = model_ready;
  facts.status_surface = DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotInstalled);
  facts.input_method = std::nullopt;
  return facts;
}

// The braced list fixes the order of the assessment, so a test that compares positions depends on
// it.
SetupAssessment probe_component_states(const SetupFacts& facts) {
  SetupAssessment assessment;
  for (SetupComponent component :
       {SetupComponent::UserDaemons, SetupComponent::Vesk, SetupComponent::Model,
        SetupComponent::InputMethod, SetupComponent::StatusSurface})
    if (std::optional<SetupPair> pair = derive_component_status(facts, component))
      assessment.push_back(*pair);
  return assessment;
}

// The comparison is by position, so the same plans in another order are unequal, while two empty
// lists are equal. The size test also keeps the index within `b`.
bool probe_records_equal(const std::vector<SetUpPlan>& a, const std::vector<SetUpPlan>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].flag != b[i].flag || a[i].installs != b[i].installs || a[i].connect != b[i].connect)
      return false;
  return true;
}

std::shared_ptr<FakeCommandRecord> probe_new_recorder() {
  return std::make_shared<FakeCommandRecord>();
}

// The tag belongs to the page, so it is copied into the returned string while `navigation` still
// holds the view.
std::string onboarding_visible_page_tag(OnboardingWindow* window) {
  Ref<NavigationView> navigation = get_onboarding_navigation(window);
  NavigationPage* page = navigation_view_get_visible_page(navigation);
  const char* tag = page ? navigation_page_get_tag(page) : nullptr;
  return tag ? tag : "";
}

std::vector<std::string> probe_default_locales() {
  return {"en_US"};
}

} // namespace vesk
