// The alert dialog on AdwMessageDialog and its awaitable response.
#include "ui/alert_dialog.hpp"

#include "async/async.hpp"
#include "platform-core/glib_ptr.hpp"
#include "ui/accessible_rows.hpp"
#include "ui/visible_dialog.hpp"
#include "ui/whole_words.hpp"

#include <memory>
#include <optional>

G_DEFINE_TYPE(AlertDialog, alert_dialog, ADW_TYPE_MESSAGE_DIALOG)

namespace {

// libadwaita 1.2 builds each response button on a mnemonic label; the
// buttons of a template's responses exist once the dialog is built, and a
// dialog is shown before a screen reader meets it. The body is no Tab stop,
// and a screen reader under GTK 4.8 on X11 reads a dialog's name and the
// control that has the focus, not the text around it: the body describes
// the dialog, which a reader says with its name as the dialog opens, once
// (set before the dialog is shown, while no reader knows of it).
void alert_dialog_show(GtkWidget* widget) {
  vesk::name_buttons_by_their_labels(widget);
  const char* body = adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(widget));
  if (body && *body)
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   body, -1);
  else
    gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  GTK_WIDGET_CLASS(alert_dialog_parent_class)->show(widget);
}

} // namespace

static void alert_dialog_class_init(AlertDialogClass* klass) {
  GTK_WIDGET_CLASS(klass)->show = alert_dialog_show;
}

static void alert_dialog_init(AlertDialog* dialog) {
  // The heading and the body, which libadwaita 1.2 wraps inside words.
  vesk::keep_words_whole_under(GTK_WIDGET(dialog));
}

AlertDialog* alert_dialog_new(std::string_view heading, std::string_view body) {
  return VESK_ALERT_DIALOG(g_object_new(VESK_TYPE_ALERT_DIALOG, "heading",
                                        std::string(heading).c_str(), "body",
                                        std::string(body).c_str(), nullptr));
}

void alert_dialog_add_response(AlertDialog* dialog, const char* id, const char* label) {
  adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), id, label);
  vesk::name_buttons_by_their_labels(GTK_WIDGET(dialog));
}

void alert_dialog_present(AlertDialog* dialog, GtkWidget* parent) {
  vesk::present_dialog(GTK_WINDOW(dialog), parent);
}

namespace {

// Shared by the awaiting task and the dialog's "response" handler; the
// handler's copy goes when the dialog is disposed.
struct Choice {
  std::optional<vesk::OneShotSender<std::string>> sender;
  bool dialog_gone = false;
};

void on_response(AdwMessageDialog*, const char* response, gpointer data) {
  auto& choice = *static_cast<std::shared_ptr<Choice>*>(data);
  if (choice->sender)
    std::move(*std::exchange(choice->sender, std::nullopt)).send(response ? response : "");
}

void drop_choice(gpointer data, GClosure*) {
  auto* choice = static_cast<std::shared_ptr<Choice>*>(data);
  (*choice)->dialog_gone = true;
  (*choice)->sender.reset();
  delete choice;
}

// Force-closes the dialog when the awaiting task is dropped first.
struct CloseUnlessGone {
  vesk::WeakRef<AlertDialog> dialog;
  std::shared_ptr<Choice> choice;
  ~CloseUnlessGone() {
    if (choice->dialog_gone)
      return;
    if (vesk::Ref<AlertDialog> open = dialog.get())
      vesk::force_close_dialog(GTK_WINDOW(open.get()));
  }
};

// The task holds the dialog and its parent only weakly: GTK owns toplevel
// windows, and a strong reference across the wait would keep a destroyed
// dialog (and its response handler) alive.
vesk::Task<std::string> choose(vesk::WeakRef<AlertDialog> dialog, vesk::WeakRef<GtkWidget> parent) {
  auto [sender, receiver] = vesk::make_oneshot<std::string>();
  auto choice = std::make_shared<Choice>();
  std::string close_response;
  {
    vesk::Ref<AlertDialog> open = dialog.get();
    if (!open)
      co_return close_response;
    const char* close = adw_message_dialog_get_close_response(ADW_MESSAGE_DIALOG(open.get()));
    close_response = close ? close : "";
    choice->sender.emplace(std::move(sender));
    g_signal_connect_data(open.get(), "response", G_CALLBACK(on_response),
                          new std::shared_ptr<Choice>(choice), drop_choice, G_CONNECT_DEFAULT);
    alert_dialog_present(open.get(), parent.get().get());
  }
  CloseUnlessGone guard{dialog, choice};
  std::optional<std::string> response = co_await std::move(receiver).receive();
  co_return response.value_or(close_response);
}

} // namespace

vesk::Task<std::string> alert_dialog_choose(AlertDialog* dialog, GtkWidget* parent) {
  return choose(vesk::WeakRef<AlertDialog>(dialog), vesk::WeakRef<GtkWidget>(parent));
}
