// Helpers every window uses: the resource bundle, markup escaping, plain
// toasts, pushing a page onto the enclosing navigation view, owning copies
// of object lists, a window's size, and an action kept disabled while work
// runs.
#pragma once

#include "ui/toast_overlay.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/navigation_view.hpp"

#include <adwaita.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Registers the UI resource bundle (templates, style sheets and icons under
// /com/halvaren/Vesk/Config/) on the first call; later calls do nothing. A
// bundle that cannot be registered stops the program. Main thread.
void ensure_ui_resources();

// The one check of a template child, after gtk_widget_init_template: a
// missing child `id`, or one that is no `type`, is a broken template, and
// stops the program with "the <owner's class> template has no <type> named
// <id>". `owner` is the widget whose template it is.
void require_template_child(gpointer owner, gpointer child, GType type, const char* id);

// The text with "&", "<", ">", '"' and "'" replaced by their entities, for
// labels, toast titles and descriptions that treat their text as markup.
std::string escape_markup(std::string_view text);

// Shows `text` in `label` as plain text that never wraps right after a
// hyphen (a plug name such as "vesk-parakeet", an option such as "--user",
// stays whole): allow-breaks attributes over each "-" and the character
// after it, in place of the label's attributes. Nothing is put into the
// text, so that a screen reader and a selection get it as it stands. Main
// thread.
void set_text_joined_at_hyphens(GtkLabel* label, std::string_view text);
// The attributes that does it for `text` (owned by the caller), for a
// layout of the same text.
PangoAttrList* hyphen_joining_attributes(std::string_view text);

// Shows `text` literally in the overlay's message toast (libadwaita 1.2
// reads a toast's title as markup, so the text is escaped); a message toast
// still up takes the new text instead of a second toast (toast_slots.hpp).
void add_text_toast(VeskToastOverlay* overlay, std::string_view text);

// Pushes `page` onto the nearest NavigationView among the ancestors of
// `widget`; does nothing (and gives false) when there is none.
bool push_page_onto_nearest_navigation_view(GtkWidget* widget, NavigationPage* page);

// The width and height of `window` as shown, or its default size while it
// is not yet (0 or less where none is set). Main thread.
std::pair<int, int> window_size(GtkWindow* window);

// Owning references to the objects of a GList, in list order, skipping empty
// entries (for gtk_application_get_windows and lists of child widgets). The
// list itself is left as it is.
template <typename T> std::vector<Ref<T>> collect_object_list(GList* list) {
  std::vector<Ref<T>> objects;
  for (GList* item = list; item; item = item->next)
    if (item->data)
      objects.push_back(retain(static_cast<T*>(item->data)));
  return objects;
}

// Keeps an action disabled for as long as it lives: disables it when made
// and enables it again when destroyed, however the work holding it ends (a
// task that finishes or is dropped with its scope). Moved-from: nothing.
// Main thread.
class DisabledAction {
public:
  explicit DisabledAction(GSimpleAction* action) : action_(retain(action)) {
    if (action_)
      g_simple_action_set_enabled(action_, FALSE);
  }
  DisabledAction(DisabledAction&& other) noexcept = default;
  DisabledAction& operator=(DisabledAction&&) = delete;
  DisabledAction(const DisabledAction&) = delete;
  DisabledAction& operator=(const DisabledAction&) = delete;
  ~DisabledAction() {
    if (action_)
      g_simple_action_set_enabled(action_, TRUE);
  }

private:
  Ref<GSimpleAction> action_;
};

} // namespace vesk
