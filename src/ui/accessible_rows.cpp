// Row actions, entry fields and button names for assistive technologies.
#include "ui/accessible_rows.hpp"

#include "platform-core/glib_ptr.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk {
namespace {

void activate_widget(GSimpleAction*, GVariant*, gpointer widget) {
  gtk_widget_activate(GTK_WIDGET(widget));
}

// The row's title as the user reads it: a title that is markup is parsed.
std::string plain_title(AdwPreferencesRow* row) {
  const char* title = adw_preferences_row_get_title(row);
  if (!title)
    return {};
  if (!adw_preferences_row_get_use_markup(row))
    return title;
  char* text = nullptr;
  if (!pango_parse_markup(title, -1, 0, nullptr, &text, nullptr, nullptr))
    return title;
  GCharPtr owned(text);
  return owned.str();
}

} // namespace

void expose_activation(GtkWidget* widget, const char* prefix, const char* name) {
  Ref<GSimpleActionGroup> group = adopt(g_simple_action_group_new());
  Ref<GSimpleAction> action = adopt(g_simple_action_new(name, nullptr));
  // Disconnected when the widget goes, which owns the group.
  g_signal_connect_object(action.get(), "activate", G_CALLBACK(activate_widget), widget,
                          G_CONNECT_DEFAULT);
  g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action.get()));
  gtk_widget_insert_action_group(widget, prefix, G_ACTION_GROUP(group.get()));
}

GtkText* entry_row_text(AdwEntryRow* row) {
  GtkEditable* delegate = gtk_editable_get_delegate(GTK_EDITABLE(row));
  if (!GTK_IS_TEXT(delegate)) {
    std::fputs("an entry row without its text field\n", stderr);
    std::abort();
  }
  return GTK_TEXT(delegate);
}

void name_entry_row_text(AdwEntryRow* row) {
  GtkText* text = entry_row_text(row);
  g_object_set(text, "accessible-role", GTK_ACCESSIBLE_ROLE_TEXT_BOX, nullptr);
  const std::string title = plain_title(ADW_PREFERENCES_ROW(row));
  gtk_accessible_update_property(GTK_ACCESSIBLE(text), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(),
                                 -1);
}

void name_button_by_its_label(GtkButton* button) {
  // The label, the button's mnemonic label, names it through the relation
  // and reads its text without the mnemonic underscore.
  if (gtk_button_get_use_underline(button) && GTK_IS_LABEL(gtk_button_get_child(button)))
    gtk_accessible_reset_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL);
}

void hide_icons_from_assistive_technologies(GtkWidget* root) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_IMAGE(child))
      gtk_accessible_update_state(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    hide_icons_from_assistive_technologies(child);
  }
}

void name_icon_button(GtkWidget* button, const char* label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  hide_icons_from_assistive_technologies(button);
}

void name_view_stack_panels(AdwViewStack* stack) {
  Ref<GListModel> pages = adopt(G_LIST_MODEL(adw_view_stack_get_pages(stack)));
  for (guint i = 0; i < g_list_model_get_n_items(pages); ++i) {
    Ref<AdwViewStackPage> page = adopt(ADW_VIEW_STACK_PAGE(g_list_model_get_item(pages, i)));
    GtkWidget* child = adw_view_stack_page_get_child(page);
    GtkWidget* inner = child ? gtk_widget_get_parent(child) : nullptr;
    const char* title = adw_view_stack_page_get_title(page);
    if (!GTK_IS_STACK(inner) || !title)
      continue;
    if (GtkStackPage* panel = gtk_stack_get_page(GTK_STACK(inner), child))
      gtk_stack_page_set_title(panel, title);
  }
}

namespace {

bool name_first_of_type(GtkWidget* root, GType type, const char* label) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(root), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
    return true;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child))
    if (name_first_of_type(child, type, label))
      return true;
  return false;
}

} // namespace

void name_inner_list(GtkWidget* root, GType type, const char* label) {
  name_first_of_type(root, type, label);
}

void name_buttons_by_their_labels(GtkWidget* root) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_BUTTON(child))
      name_button_by_its_label(GTK_BUTTON(child));
    name_buttons_by_their_labels(child);
  }
}

} // namespace vesk
