// Presenting, searching and closing windows from outside them.
#include "probes/window_driving.hpp"

#include "ui/visible_dialog.hpp"

#include <cstring>

namespace vesk {
namespace {

void search(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match,
            std::vector<GtkWidget*>& found, bool first_only) {
  if (match(widget)) {
    found.push_back(widget);
    if (first_only)
      return;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    search(child, match, found, first_only);
    if (first_only && !found.empty())
      return;
  }
}

} // namespace

bool present_and_wait(GtkWindow* window, std::chrono::milliseconds deadline) {
  gtk_window_present(window);
  const bool mapped =
      iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, deadline);
  settle();
  return mapped;
}

GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> found;
  search(root, match, found, true);
  return found.empty() ? nullptr : found.front();
}

std::vector<GtkWidget*> find_widgets(GtkWidget* root,
                                     const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> found;
  search(root, match, found, false);
  return found;
}

std::vector<std::string> label_texts(GtkWidget* root) {
  std::vector<std::string> texts;
  for (GtkWidget* label : find_widgets(root, [](GtkWidget* w) { return GTK_IS_LABEL(w); }))
    texts.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
  return texts;
}

GtkWidget* find_button_labelled(GtkWidget* root, const std::string& label) {
  return find_widget(root, [&](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
           label == gtk_button_get_label(GTK_BUTTON(w));
  });
}

bool is_toast_widget(GtkWidget* widget) {
  return std::strcmp(G_OBJECT_TYPE_NAME(widget), "VeskToastWidget") == 0;
}

bool force_close_visible_dialog(GtkWindow* window, GtkWindow* dialog,
                                std::optional<std::chrono::steady_clock::time_point>& last_close,
                                std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  GMainContext* context = g_main_context_default();
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    if (!window_visible_dialog(window))
      return true;
    const Clock::time_point now = Clock::now();
    if (!last_close || now - *last_close >= std::chrono::milliseconds(100)) {
      force_close_dialog(dialog);
      last_close = now;
    }
    if (Clock::now() >= end)
      return false;
    if (!g_main_context_iteration(context, FALSE))
      g_usleep(1000);
  }
}

} // namespace vesk
