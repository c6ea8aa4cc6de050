// Reads what a widget tells assistive technologies (the test accessibility
// backend keeps it; see ui_test_support.hpp).
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vesk::test {

// Whether `widget` carries the text property (label, description...) with
// exactly `text`; `why` gets GTK's explanation when it does not.
inline bool has_accessible_text(GtkWidget* widget, GtkAccessibleProperty property, const char* text,
                                std::string* why = nullptr) {
  char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), property, text);
  if (mismatch && why)
    *why = mismatch;
  const bool matches = mismatch == nullptr;
  g_free(mismatch);
  return matches;
}

} // namespace vesk::test
