// Reading back what the model views tell assistive technologies. The
// program's tests run with GTK's test accessibility back-end (GTK_A11Y=test,
// set before GTK starts), since GTK 4.8 has no getter for accessible
// properties.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

namespace vesk::test {

// The text property equals `expected`.
::testing::AssertionResult has_accessible_text(GtkWidget* widget, GtkAccessibleProperty property,
                                               const std::string& expected);
// The property is set at all (a reset one is not).
bool has_accessible_property(GtkWidget* widget, GtkAccessibleProperty property);
// The boolean state equals `expected`.
::testing::AssertionResult has_accessible_state(GtkWidget* widget, GtkAccessibleState state,
                                                bool expected);

} // namespace vesk::test
