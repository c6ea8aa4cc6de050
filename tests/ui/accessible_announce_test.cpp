// An announcement said with the focused element: the element describes the
// message while it has the focus, and gets back the description it had of
// its own once the focus has left (set from code, its tooltip, or none),
// so that what a reader says of it later is not the old message.
#include "ui/accessible_announce.hpp"

#include "accessible_checks.hpp"
#include "probes/main_loop_waits.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <optional>
#include <string>

namespace vesk::test {
namespace {

class AnnounceWithFocusTest : public UiTest {
protected:
  void SetUp() override {
    window_ = GTK_WINDOW(adw_window_new());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    copy_ = gtk_button_new_with_label("Copy");
    other_ = gtk_button_new_with_label("Other");
    gtk_box_append(GTK_BOX(box), copy_);
    gtk_box_append(GTK_BOX(box), other_);
    adw_window_set_content(ADW_WINDOW(window_), box);
    ASSERT_TRUE(present_and_wait(window_));
    // The focus leaves a widget, as a user's does, only in an active window.
    gdk_toplevel_focus(GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(window_))), GDK_CURRENT_TIME);
    ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(window_); }));
    // A focus change in the active window, as each case's are: GTK gives
    // the first focus of a window without telling the widget it entered.
    gtk_widget_grab_focus(other_);
    gtk_widget_grab_focus(copy_);
  }
  void TearDown() override {
    if (window_)
      gtk_window_destroy(window_);
    UiTest::TearDown();
  }

  // Whether the button's description is exactly `text`, or unset for none.
  bool described_as(GtkWidget* widget, std::optional<std::string> text) {
    if (!text)
      return !gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget),
                                               GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
    return has_accessible_text(widget, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text->c_str());
  }

  GtkWindow* window_ = nullptr;
  GtkWidget* copy_ = nullptr;
  GtkWidget* other_ = nullptr;
};

TEST_F(AnnounceWithFocusTest, TheFocusedElementGetsItsOwnDescriptionBackOnceTheFocusLeaves) {
  struct Case {
    const char* name;
    std::optional<const char*> own;     // set through set_accessible_description
    std::optional<const char*> tooltip; // set on the widget
    std::optional<std::string> after;   // the description once the focus left
  };
  const Case cases[] = {
      {"its own, set from code", "Copies the command.", std::nullopt, "Copies the command."},
      {"its tooltip, where nothing was set", std::nullopt, "Copy the command", "Copy the command"},
      {"its own before its tooltip", "Copies the command.", "Copy", "Copies the command."},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gtk_widget_grab_focus(copy_);
    if (c.tooltip)
      gtk_widget_set_tooltip_text(copy_, *c.tooltip);
    if (c.own)
      set_accessible_description(copy_, *c.own);
    announce_with_focus(window_, "Command copied");
    EXPECT_TRUE(described_as(copy_, "Command copied"));
    gtk_widget_grab_focus(other_);
    drain();
    EXPECT_TRUE(described_as(copy_, c.after));
    // The next case starts from a widget with nothing of its own.
    gtk_widget_set_tooltip_text(copy_, nullptr);
    g_object_set_data(G_OBJECT(copy_), "vesk-own-description", nullptr);
    gtk_accessible_reset_property(GTK_ACCESSIBLE(copy_), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  }
}

TEST_F(AnnounceWithFocusTest, TheSameMessageAgainIsSaidAgainAndADescriptionSetMeanwhileWaits) {
  set_accessible_description(copy_, "Copies the command.");
  announce_with_focus(window_, "Command copied");
  // A reader says a description when it changes: the same message again
  // goes out after the widget's own.
  announce_with_focus(window_, "Command copied");
  EXPECT_TRUE(described_as(copy_, "Command copied"));
  // A description set while the message stands takes its place when the
  // announcement ends, not before.
  set_accessible_description(copy_, "Copies the whole command.");
  EXPECT_TRUE(described_as(copy_, "Command copied"));
  gtk_widget_grab_focus(other_);
  drain();
  EXPECT_TRUE(described_as(copy_, "Copies the whole command."));
}

} // namespace
} // namespace vesk::test
