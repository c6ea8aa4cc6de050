// What rows and buttons tell assistive technologies beyond what GTK 4.8
// and libadwaita 1.2 tell them: an action to press a row by, a name for an
// entry row's text field (and that field itself), a button named once.
#pragma once

#include <adwaita.h>

namespace vesk {

// Offers assistive tools the action "`prefix`.`name`", which activates
// `widget` as Enter does (a row: its activation; a check button: its
// toggle). GTK 4.8 offers a widget's own actions over AT-SPI, and a list
// row or a check button has none of its own, so a tool could reach such a
// row but not press it. The action holds the widget weakly; the widget owns
// the action. Main thread.
void expose_activation(GtkWidget* widget, const char* prefix, const char* name);

// The text field `row` delegates its editing to, which takes the row's
// focus and its keys; a row without one is a broken invariant and stops the
// program. Main thread.
GtkText* entry_row_text(AdwEntryRow* row);

// Gives the text field of `row` the text box role and the row's title as
// its name. libadwaita 1.2 keeps the field, a GtkText, out of the
// accessibility tree (GTK 4.8 gives GtkText no role), so while the user
// types in it the tree reports nothing focused. GTK fixes an element's role
// once the element is exported: call this before the row is in a window,
// after its title is set. Main thread.
void name_entry_row_text(AdwEntryRow* row);

// Names a button with a mnemonic label once, by the text it shows. GTK 4.8
// gives such a button its label text as its name and its label as the
// element that labels it, so a screen reader says the text twice. Call it
// after every gtk_button_set_label. Main thread.
void name_button_by_its_label(GtkButton* button);

// The same for every such button under `root` (the response buttons of a
// message dialog, which libadwaita builds).
void name_buttons_by_their_labels(GtkWidget* root);

// Names a button that shows only an icon by what it does (`label`), and
// keeps its icon out of what assistive technologies read: GTK 4.8 names an
// image without a text of its own by its class, and a screen reader says
// that name with the button's ("GtkImage Refresh push button"). The icon
// stays hidden when the button's icon name changes (GTK keeps the image).
// Call it again after gtk_button_set_child. Main thread.
void name_icon_button(GtkWidget* button, const char* label);

// Keeps the icons inside `root` (a menu button's, a row's arrow) out of
// what assistive technologies read, for the same reason; the widgets that
// hold them keep their own names. Main thread.
void hide_icons_from_assistive_technologies(GtkWidget* root);

// Names the panels of `stack`'s pages by the titles of its view pages
// ("General"). libadwaita 1.2 keeps a view stack's pages in a GtkStack of
// its own, and GTK 4.8 puts each page in a panel that it names by its class
// ("GtkStackPage") unless the GtkStack page has a title: a screen reader
// says that name as the focus enters the page. Call it once the pages are
// added; pages added later are named by a later call. Main thread.
void name_view_stack_panels(AdwViewStack* stack);

// Names the first element of `role`'s kind inside `root` (a preferences
// group's list of rows, a view switcher) by `label`: libadwaita 1.2 gives
// them no name, and GTK 4.8 then names them by their class, which a screen
// reader passes on its way to the rows. Main thread.
void name_inner_list(GtkWidget* root, GType type, const char* label);

// Presents the first list of rows inside `root` (a preferences group's) as
// a group of controls: a screen reader counts the items of a list by the
// rows that are plain list items, so a list of combo, check and spin rows
// is said to hold two items where it shows six. Call it before the list is
// in a window: GTK 4.8 fixes an element's role once it is exported. Main
// thread.
void present_inner_list_as_group(GtkWidget* root);

// Shows assistive technologies the pages of `stack` as the screen shows
// them: only the visible page (GTK 4.8 exports the others too, with what
// they hold: an empty label, which it names by its class, or a button a
// reader may land on), each in a panel without a name (GTK names it by its
// class, "GtkStackPage"). Follows the visible page from then on. Main
// thread.
void present_stack_pages(GtkStack* stack);

// Names the menu that `button` pops up by `label` ("Main Menu") and gives
// the panels of its pages no name: GTK 4.8 names a popover menu and each
// page of the stack it keeps its pages in by their classes
// ("GtkPopoverMenu", "GtkStackPage"), which a screen reader says as the
// focus enters the menu. An empty label is GTK 4.8's way of giving an
// element no name. Call it once the button has its menu. Main thread.
void name_menu_button_popover(GtkMenuButton* button, const char* label);

// What a combo row shows a screen reader beside its title: libadwaita 1.2
// names the list of its current value and the list of its popover by their
// class ("GtkListView"), and each choice in the popover holds a check mark
// that GTK names by its class, which a reader says with the choice. The
// popover's list is named by the row's title, the current value's has no
// name of its own (the row speaks for it), the check marks are kept out of
// what assistive technologies read, and each choice offers the action
// "choice.select", which chooses it as Enter does. Call it after the row's
// title is set. Main thread.
void name_combo_row_lists(AdwComboRow* row);

} // namespace vesk
