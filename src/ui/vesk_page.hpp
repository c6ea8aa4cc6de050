// VeskPage: the General tab's page, with the group that says dictation
// cannot type yet, the keyboard-shortcut group, the "Dictation" group that
// the settings rows fill and the hidden "Model" group that the model
// chooser fills.
#pragma once

#include "platform-core/glib_ptr.hpp"
#include "ui/command_box.hpp"
#include "ui/navigation_view.hpp"

#include <memory>

G_BEGIN_DECLS

#define VESK_TYPE_VESK_PAGE (vesk_page_get_type())
G_DECLARE_FINAL_TYPE(VeskPage, vesk_page, VESK, VESK_PAGE, NavigationPage)

G_END_DECLS

// A new page (floating) as its template builds it; registers the resource
// bundle first. Main thread.
VeskPage* vesk_page_new();

// Keeps `owner` (what the page's builder made for it: its rows, their task
// scopes) until the page is disposed; what was kept last goes first.
void vesk_page_keep(VeskPage* page, std::shared_ptr<void> owner);

// The template children, each as a new reference.
vesk::Ref<AdwPreferencesPage> vesk_page_preferences_page(VeskPage* page);
// The group at the top that says dictation cannot type yet (hidden unless
// the input method cannot be set up here), and its one row, whose
// subtitle says why.
vesk::Ref<AdwPreferencesGroup> vesk_page_typing_group(VeskPage* page);
vesk::Ref<AdwActionRow> vesk_page_typing_row(VeskPage* page);
vesk::Ref<AdwPreferencesGroup> vesk_page_shortcut_group(VeskPage* page);
vesk::Ref<AdwActionRow> vesk_page_shortcut_row(VeskPage* page);
vesk::Ref<GtkBox> vesk_page_shortcut_keys(VeskPage* page);
vesk::Ref<GtkButton> vesk_page_shortcut_button(VeskPage* page);
// The box under the shortcut group's list that shows the command to bind by
// hand on a desktop without a shortcut service (hidden elsewhere).
vesk::Ref<CommandBox> vesk_page_shortcut_command(VeskPage* page);
vesk::Ref<AdwPreferencesGroup> vesk_page_settings_group(VeskPage* page);
vesk::Ref<AdwPreferencesGroup> vesk_page_model_group(VeskPage* page);
vesk::Ref<GtkButton> vesk_page_install_button(VeskPage* page);
vesk::Ref<GtkLabel> vesk_page_install_hint(VeskPage* page);

// The shortcut row's capture state: the stack with the pages "idle" and
// "capture", the label shown while capturing and its cancel button.
struct VeskPageCaptureWidgets {
  vesk::Ref<GtkStack> stack;
  vesk::Ref<GtkLabel> field;
  vesk::Ref<GtkButton> cancel;
};
VeskPageCaptureWidgets vesk_page_capture_widgets(VeskPage* page);
