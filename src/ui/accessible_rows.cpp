// Row actions, entry fields and button names for assistive technologies.
#include "ui/accessible_rows.hpp"

#include "platform-core/glib_ptr.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Adjusts what assistive technologies read of rows, buttons, menus, stacks and combo lists, by
// writing accessible names, states and roles onto the widgets and by giving some of them a small
// action group. The recursive walks over the widget tree reach only the widgets that exist when
// they run, so a later widget needs a later call. Two signals keep up without one: a stack's
// change of visible child, and the bind of a combo row's choices. Object data on a choice and on a
// factory marks it as set up, so that repeated binds and calls add no second action group or
// handler.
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
  // "Save &amp; quit" comes out as "Save & quit". A title that does not parse, such as one with a
  // bare "&", is returned as it stands, and `text` then holds nothing to free.
  if (!pango_parse_markup(title, -1, 0, nullptr, &text, nullptr, nullptr))
    return title;
  GCharPtr owned(text);
  return owned.str();
}

// The item a choice's widget shows now; the widget is rebound as the list
// scrolls, and owns the item. Choosing it is what the keys do: the focus on
// it selects it, and Enter activates it, which closes the list.
void choose_item(GSimpleAction*, GVariant*, gpointer widget) {
  // The data is a bare pointer without a reference, written anew by expose_choice at each bind. An
  // item that is bound to no row has no valid position, and the action then does nothing.
  auto* item = static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(widget), "vesk-choice"));
  if (!item || gtk_list_item_get_position(item) == GTK_INVALID_LIST_POSITION)
    return;
  gtk_widget_activate_action(GTK_WIDGET(widget), "listitem.select", "(bb)", FALSE, FALSE);
  gtk_widget_activate_action(GTK_WIDGET(widget), "list.activate-item", "u",
                             gtk_list_item_get_position(item));
}

void expose_choice(GtkWidget* choice, GtkListItem* item) {
  // Read before the next line stores the item, or the test below would hold at once and the action
  // would never be added. On a rebind only the pointer changes: the one action looks the item up
  // when it runs.
  const bool exposed = g_object_get_data(G_OBJECT(choice), "vesk-choice") != nullptr;
  g_object_set_data(G_OBJECT(choice), "vesk-choice", item);
  if (exposed)
    return;
  Ref<GSimpleActionGroup> group = adopt(g_simple_action_group_new());
  Ref<GSimpleAction> action = adopt(g_simple_action_new("select", nullptr));
  // The handler must not own the widget: the widget holds the group, the group the action and the
  // action this handler, so a reference back would close a circle and keep them all alive.
  g_signal_connect_object(action.get(), "activate", G_CALLBACK(choose_item), choice,
                          G_CONNECT_DEFAULT);
  g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action.get()));
  gtk_widget_insert_action_group(choice, "choice", G_ACTION_GROUP(group.get()));
}

} // namespace

void expose_activation(GtkWidget* widget, const char* prefix, const char* name) {
  // The prefix "row" with the name "press" gives "row.press". A second call with the same prefix
  // replaces the widget's earlier group, so two actions on one widget need two prefixes.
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
  // The check is false for a null delegate too, so callers can use the result without testing it.
  // They do not own it.
  if (!GTK_IS_TEXT(delegate)) {
    std::fputs("an entry row without its text field\n", stderr);
    std::abort();
  }
  return GTK_TEXT(delegate);
}

void name_entry_row_text(AdwEntryRow* row) {
  GtkText* text = entry_row_text(row);
  g_object_set(text, "accessible-role", GTK_ACCESSIBLE_ROLE_TEXT_BOX, nullptr);
  // The title is copied here once; a title set later does not reach the field's name.
  const std::string title = plain_title(ADW_PREFERENCES_ROW(row));
  gtk_accessible_update_property(GTK_ACCESSIBLE(text), GTK_ACCESSIBLE_PROPERTY_LABEL, title.c_str(),
                                 -1);
}

// A button with an icon or another kind of child fails the test and keeps the name it was given,
// so a walk can pass every button it meets.
void name_button_by_its_label(GtkButton* button) {
  // The label, the button's mnemonic label, names it through the relation
  // and reads its text without the mnemonic underscore.
  if (gtk_button_get_use_underline(button) && GTK_IS_LABEL(gtk_button_get_child(button)))
    gtk_accessible_reset_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL);
}

// `root` itself is never hidden, even when it is an image; only what lies below it is.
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
    // The inner GtkStack is found as the parent of a page's child. The type check below also
    // covers a child without a parent, and a page without a title is passed over.
    GtkWidget* inner = child ? gtk_widget_get_parent(child) : nullptr;
    const char* title = adw_view_stack_page_get_title(page);
    if (!GTK_IS_STACK(inner) || !title)
      continue;
    if (GtkStackPage* panel = gtk_stack_get_page(GTK_STACK(inner), child))
      gtk_stack_page_set_title(panel, title);
  }
}

namespace {

// Takes a plain pointer because a GtkStackPage is accessible but is no widget.
void set_label(gpointer accessible, const char* label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(accessible), GTK_ACCESSIBLE_PROPERTY_LABEL, label,
                                 -1);
}

// Tests `root` first, then each subtree in order, and the first match ends the whole search: with
// a box holding list A followed by list B, only A is named.
bool name_first_of_type(GtkWidget* root, GType type, const char* label) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) {
    set_label(root, label);
    return true;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child))
    if (name_first_of_type(child, type, label))
      return true;
  return false;
}

// Every widget under `root` of `type`, depth first.
void collect_of_type(GtkWidget* root, GType type, std::vector<GtkWidget*>& found) {
  // Unlike name_first_of_type this does not test `root`. A parent comes before its children, so
  // the front of `found` is the first match in tree order.
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(child, type))
      found.push_back(child);
    collect_of_type(child, type, found);
  }
}

// Gives the panels of `stack`'s pages that have no title no name.
void unname_stack_pages(GtkStack* stack) {
  Ref<GListModel> pages = adopt(G_LIST_MODEL(gtk_stack_get_pages(stack)));
  for (guint i = 0; i < g_list_model_get_n_items(pages); ++i) {
    Ref<GObject> page = adopt(G_OBJECT(g_list_model_get_item(pages, i)));
    if (!gtk_stack_page_get_title(GTK_STACK_PAGE(page.get())))
      set_label(page.get(), "");
  }
}

void hide_unshown_stack_pages(GtkStack* stack) {
  GtkWidget* shown = gtk_stack_get_visible_child(stack);
  Ref<GListModel> pages = adopt(G_LIST_MODEL(gtk_stack_get_pages(stack)));
  for (guint i = 0; i < g_list_model_get_n_items(pages); ++i) {
    Ref<GObject> page = adopt(G_OBJECT(g_list_model_get_item(pages, i)));
    GtkWidget* child = gtk_stack_page_get_child(GTK_STACK_PAGE(page.get()));
    // Written for both cases, since a page hidden earlier must be given back when it is shown:
    // going from page A to B sets A hidden and clears B. With no visible child every page is
    // hidden.
    gtk_accessible_update_state(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_STATE_HIDDEN,
                                child != shown ? TRUE : FALSE, -1);
  }
}

} // namespace

void name_inner_list(GtkWidget* root, GType type, const char* label) {
  name_first_of_type(root, type, label);
}

void present_inner_list_as_group(GtkWidget* root) {
  std::vector<GtkWidget*> lists;
  collect_of_type(root, GTK_TYPE_LIST_BOX, lists);
  if (!lists.empty())
    g_object_set(lists.front(), "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr);
}

void present_stack_pages(GtkStack* stack) {
  unname_stack_pages(stack);
  // Done once by hand, as the signal below comes only with the next change. Each call connects
  // another handler, so one call for a stack is enough.
  hide_unshown_stack_pages(stack);
  g_signal_connect(stack, "notify::visible-child", G_CALLBACK(+[](GtkStack* changed, GParamSpec*) {
                     hide_unshown_stack_pages(changed);
                   }),
                   nullptr);
}

void name_menu_button_popover(GtkMenuButton* button, const char* label) {
  GtkPopover* popover = gtk_menu_button_get_popover(button);
  if (!popover)
    return;
  set_label(popover, label);
  std::vector<GtkWidget*> stacks;
  // Finds nested stacks as well, so the pages of submenus that exist by now lose their class names
  // too.
  collect_of_type(GTK_WIDGET(popover), GTK_TYPE_STACK, stacks);
  for (GtkWidget* stack : stacks)
    unname_stack_pages(GTK_STACK(stack));
}

void name_combo_row_lists(AdwComboRow* row) {
  std::vector<GtkWidget*> lists;
  // The popover is a child of the row in the widget tree, so this finds its list as well as the
  // row's own; the popover ancestor tells them apart below.
  collect_of_type(GTK_WIDGET(row), GTK_TYPE_LIST_VIEW, lists);
  const std::string title = plain_title(ADW_PREFERENCES_ROW(row));
  for (GtkWidget* list : lists)
    set_label(list, gtk_widget_get_ancestor(list, GTK_TYPE_POPOVER) ? title.c_str() : "");
  // Its arrow says nothing the row's role does not.
  hide_icons_from_assistive_technologies(GTK_WIDGET(row));
  // The choices' widgets are made, and rebound, by the lists' factory.
  for (GtkWidget* list : lists) {
    GtkListItemFactory* factory = gtk_list_view_get_factory(GTK_LIST_VIEW(list));
    // Lists may share a factory, and this function may run again for the same row; the mark keeps
    // it to one handler for each factory.
    if (!GTK_IS_SIGNAL_LIST_ITEM_FACTORY(factory) ||
        g_object_get_data(G_OBJECT(factory), "vesk-icons-hidden"))
      continue;
    g_object_set_data(G_OBJECT(factory), "vesk-icons-hidden", GINT_TO_POINTER(1));
    // Runs after the factory's own bind handlers, so that the child and its icons are in place. It
    // runs again at each rebind, which gives the choice its new item.
    g_signal_connect_after(factory, "bind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                             GtkWidget* child = gtk_list_item_get_child(item);
                             if (!child)
                               return;
                             hide_icons_from_assistive_technologies(child);
                             // The choice's own widget: activating it chooses
                             // it, as Enter does, and a tool can do that too.
                             // Only in the popover's list: the row's own list
                             // shows the current value.
                             GtkWidget* choice = gtk_widget_get_parent(child);
                             if (choice && gtk_widget_get_ancestor(choice, GTK_TYPE_POPOVER))
                               expose_choice(choice, item);
                           }),
                           nullptr);
  }
}

// Repeating the walk does no harm, as a name already reset stays so: the alert dialog runs it
// after each added response and again when shown.
void name_buttons_by_their_labels(GtkWidget* root) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_BUTTON(child))
      name_button_by_its_label(GTK_BUTTON(child));
    name_buttons_by_their_labels(child);
  }
}

} // namespace vesk
