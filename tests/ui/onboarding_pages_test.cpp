// The set-up wizard's window and step pages: template defaults, the install
// button's captions and accessible texts, the status line, and the capture
// picture that follows the dark style.
#include "probes/template_layout.hpp"
#include "ui/onboarding_components.hpp"
#include "ui/onboarding_shortcut.hpp"
#include "ui/onboarding_welcome.hpp"
#include "ui/onboarding_window.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

// Builds the set-up window and its step pages directly and checks their starting state, their
// texts and how they react to changes of state, style and layout. Widgets are reached through the
// pages' getter functions, and the small helpers at the top turn GTK's accessibility checks into
// plain booleans. Pages that need a layout are placed in a presented window by the fixture's
// show(). The colour scheme belongs to a style manager shared by the whole process, so tests that
// force it set it back to the default before they end.
bool accessible_property_is(GtkWidget* widget, GtkAccessibleProperty property, const char* text) {
  // GTK returns null when the property matches and an allocated description of the difference
  // otherwise, so null means success. The smart pointer frees the description.
  GCharPtr differs(gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), property, text));
  return !differs;
}

bool accessible_busy_is(GtkWidget* widget, bool busy) {
  // The state is passed as a variable argument, where the bool is promoted to int, the type GTK
  // reads for a boolean state.
  GCharPtr differs(
      gtk_test_accessible_check_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_BUSY, busy));
  return !differs;
}

class OnboardingPagesTest : public UiTest {
protected:
  // `page` in a presented plain window, so that its labels are laid out.
  GtkWindow* show(GtkWidget* page) {
    // The window owns the page once it is set as the child, so destroying the returned window
    // releases the page unless the test holds a reference of its own.
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 800, 600);
    gtk_window_set_child(window, page);
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // window, so a failure is recorded and the test goes on.
    EXPECT_TRUE(present_and_wait(window));
    return window;
  }
};

TEST_F(OnboardingPagesTest, FreshWindowIsTheDesignsSizeWithAnInsensitiveNext) {
  OnboardingWindow* window = onboarding_window_new(nullptr);
  int width = 0;
  int height = 0;
  // This reads the requested size, which is known before the window is presented; the size it
  // really gets is used further down.
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Dictation");
  Ref<GtkButton> next = get_onboarding_forward_button(window);
  EXPECT_STREQ(gtk_button_get_label(next), "Next");
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(next.get())));
  Ref<NavigationView> navigation = get_onboarding_navigation(window);
  // A new window has no step in it yet, so the history starts out empty.
  EXPECT_EQ(navigation_view_get_visible_page(navigation), nullptr);
  // The overlay holds the navigation view, so toasts show over every step.
  Ref<VeskToastOverlay> overlay = get_onboarding_overlay(window);
  EXPECT_EQ(vesk_toast_overlay_get_child(overlay), GTK_WIDGET(navigation.get()));
  // The forward button sits 24 px from the window's right edge.
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  settle();
  // Bounds exist only after layout, which is why the window is presented first. They are relative
  // to the window: at a width of 800 the button's right edge must be at 776.
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(next.get()), GTK_WIDGET(window), &bounds));
  EXPECT_EQ(static_cast<int>(bounds.origin.x + bounds.size.width),
            gtk_widget_get_width(GTK_WIDGET(window)) - 24);
  // GTK keeps its own reference to a toplevel window, so it stays alive until it is destroyed
  // explicitly.
  gtk_window_destroy(GTK_WINDOW(window));
}

TEST_F(OnboardingPagesTest, InstallStatesNameTheButtonAndPlainDescriptionsReset) {
  OnboardingComponents* page = onboarding_components_new();
  show(GTK_WIDGET(page));
  Ref<GtkButton> button = get_components_install_button(page);
  GtkWidget* widget = GTK_WIDGET(button.get());
  // A stack of captions is no label child, so the page gives the class itself.
  EXPECT_TRUE(gtk_widget_has_css_class(widget, "text-button"));

  struct Case {
    const char* state;
    const char* caption;
  };
  // The offer state comes first and last, so the way back from "Installing…" is tested as well as
  // the first setting.
  const Case cases[] = {{install_state_offer, "Install all components"},
                        {install_state_installed, "Installed"},
                        {install_state_installing, "Installing…"},
                        {install_state_offer, "Install all components"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    set_install_state(page, c.state);
    // The visible caption and the accessible label are set separately, so both are compared for
    // each state.
    EXPECT_EQ(read_install_button_text(page), c.caption);
    EXPECT_TRUE(accessible_property_is(widget, GTK_ACCESSIBLE_PROPERTY_LABEL, c.caption));
  }

  // The escape is a no-break space, which keeps the number and its unit on one line.
  set_install_button_description(page, "786\u00a0MB");
  EXPECT_TRUE(accessible_property_is(widget, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "786\u00a0MB"));
  // An empty description must remove the accessible property altogether, not leave it set to an
  // empty text.
  set_install_button_description(page, "");
  EXPECT_FALSE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget),
                                                GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));
}

TEST_F(OnboardingPagesTest, StatusLineShowsEachKindAndUndoesTheLast) {
  OnboardingComponents* page = onboarding_components_new();
  show(GTK_WIDGET(page));
  // The widgets are fetched once and reused for all cases, so each line must be shown by changing
  // these same widgets.
  Ref<GtkSpinner> spinner = get_components_status_spinner(page);
  Ref<GtkImage> warning = get_components_status_warning(page);
  Ref<GtkLabel> label = get_components_status_label(page);
  Ref<GtkBox> box = get_components_status_box(page);

  // A line and the full look it must give. Listing all the flags for each case catches a spinner,
  // warning or dim style left over from the line before.
  struct Case {
    StatusLine line;
    bool spinning;
    bool warning;
    bool dim;
    const char* text;
  };
  // In this order, so each line follows a different kind.
  const Case cases[] = {
      {StatusLine::busy("Checking the installation"), true, false, false,
       "Checking the installation"},
      {StatusLine::plain("268\u00a0MB"), false, false, true, "268\u00a0MB"},
      {StatusLine::warning("Dictation is not set up yet. Select Next to try again."), false, true,
       false, "Dictation is not set up yet. Select Next to try again."},
      {StatusLine::busy("Starting dictation"), true, false, false, "Starting dictation"},
      {StatusLine::hidden(), false, false, true, ""},
      {StatusLine::plain("10.1\u00a0MB"), false, false, true, "10.1\u00a0MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set_component_status(page, c.line);
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(spinner.get())), c.spinning);
    // A spinner can be visible and still, or turning while hidden, so both properties must follow
    // the busy state.
    EXPECT_EQ(static_cast<bool>(gtk_spinner_get_spinning(spinner)), c.spinning);
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(warning.get())), c.warning);
    EXPECT_EQ(gtk_widget_has_css_class(GTK_WIDGET(label.get()), "dim-label"), c.dim);
    EXPECT_STREQ(gtk_label_get_text(label), c.text);
    // The box stays visible even for the hidden line, which only empties the text and switches off
    // the spinner and the warning.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(box.get())));
    EXPECT_TRUE(accessible_busy_is(GTK_WIDGET(box.get()), c.spinning));
  }
}

TEST_F(OnboardingPagesTest, CapturePictureFollowsTheDarkStyleOnTheSamePage) {
  AdwStyleManager* manager = adw_style_manager_get_default();
  // The scheme is forced before the page is built, so the starting picture does not depend on the
  // desktop's own setting.
  adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_LIGHT);
  OnboardingShortcut* page = onboarding_shortcut_new();
  show(GTK_WIDGET(page));
  Ref<GtkPicture> picture = get_shortcut_capture_illustration(page);
  EXPECT_EQ(get_shortcut_capture_picture_resource(page), enter_shortcut_picture);
  // The resource name alone would match even if the picture failed to load, so the test also wants
  // a paintable with a real width.
  GdkPaintable* light = gtk_picture_get_paintable(picture);
  ASSERT_NE(light, nullptr);
  EXPECT_GT(gdk_paintable_get_intrinsic_width(light), 0);

  adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_DARK);
  settle();
  EXPECT_EQ(get_shortcut_capture_picture_resource(page), enter_shortcut_dark_picture);
  // The same picture widget must be kept: a style change swaps its image in place and does not
  // rebuild the page.
  EXPECT_EQ(get_shortcut_capture_illustration(page), picture);

  adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_LIGHT);
  settle();
  EXPECT_EQ(get_shortcut_capture_picture_resource(page), enter_shortcut_picture);
  adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_DEFAULT);
}

// There is no expectation after the window is destroyed; the test passes by getting through both
// scheme changes with the page gone.
TEST_F(OnboardingPagesTest, AGoneShortcutPageIgnoresStyleChanges) {
  AdwStyleManager* manager = adw_style_manager_get_default();
  OnboardingShortcut* page = onboarding_shortcut_new();
  GtkWindow* window = show(GTK_WIDGET(page));
  gtk_window_destroy(window);
  settle();
  // The handler went with the page: nothing runs on the freed picture.
  adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_FORCE_DARK);
  settle();
  adw_style_manager_set_color_scheme(manager, ADW_COLOR_SCHEME_DEFAULT);
  settle();
}

TEST_F(OnboardingPagesTest, ShortcutPageHandsTheControllerItsCaptureWidgets) {
  OnboardingShortcut* page = onboarding_shortcut_new();
  show(GTK_WIDGET(page));
  // Gathers the widgets the capture needs in one struct. The stack's child names "idle" and
  // "capture" are part of that agreement, so renaming either in the template breaks it.
  const ShortcutCaptureWidgets widgets = get_shortcut_capture_widgets(page);
  ASSERT_NE(widgets.stack, nullptr);
  EXPECT_NE(gtk_stack_get_child_by_name(widgets.stack, "idle"), nullptr);
  EXPECT_NE(gtk_stack_get_child_by_name(widgets.stack, "capture"), nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(widgets.field), "shortcut-capture"));
  EXPECT_STREQ(gtk_button_get_label(widgets.cancel), "Cancel");
  // The room's first child is the hint the controller shows without a refusal.
  GtkWidget* hint = gtk_widget_get_first_child(GTK_WIDGET(widgets.room));
  ASSERT_TRUE(GTK_IS_LABEL(hint));
  EXPECT_THAT(gtk_label_get_text(GTK_LABEL(hint)), ::testing::HasSubstr("Press Escape to cancel"));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(widgets.refusal_label)), GTK_WIDGET(widgets.room));
  // The description is the label inside the BalancedLabel, empty at first.
  Ref<GtkLabel> description = get_shortcut_step_description(page);
  EXPECT_TRUE(VESK_IS_BALANCED_LABEL(gtk_widget_get_parent(GTK_WIDGET(description.get()))));
  EXPECT_STREQ(gtk_label_get_text(description), "");
  Ref<GtkButton> button = get_shortcut_step_button(page);
  EXPECT_STREQ(gtk_button_get_label(button), "Set up shortcut");
  // A fresh page has no shortcut to show, so the button starts insensitive and the box for the key
  // caps starts hidden.
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(button.get())));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(get_shortcut_step_box(page).get())));
}

// The layout check returns nothing when the page is right and a message when it is not. The first
// block runs it on an untouched page; the other two each break one rule on a new page, to prove
// that the check notices.
TEST_F(OnboardingPagesTest, KeyCapsTakeRoomOnlyWhenBoundAndTheColumnKeepsItsHeight) {
  {
    Ref<OnboardingShortcut> page =
        adopt(VESK_ONBOARDING_SHORTCUT(g_object_ref_sink(onboarding_shortcut_new())));
    EXPECT_EQ(check_onboarding_shortcut_layout(page), std::nullopt);
  }
  {
    // Key caps inside a holder that keeps their height when there are none.
    Ref<OnboardingShortcut> page =
        adopt(VESK_ONBOARDING_SHORTCUT(g_object_ref_sink(onboarding_shortcut_new())));
    // This reference keeps the box alive between its removal from the row and its move into the
    // keeper; without it the removal could free the box.
    Ref<GtkBox> box = get_shortcut_step_box(page);
    GtkWidget* row = gtk_widget_get_parent(GTK_WIDGET(box.get()));
    gtk_box_remove(GTK_BOX(row), GTK_WIDGET(box.get()));
    GtkWidget* keeper = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A width of -1 sets no minimum, while the height of 84 is kept even when the box inside is
    // hidden. That is the empty gap the check must report.
    gtk_widget_set_size_request(keeper, -1, 84);
    gtk_box_prepend(GTK_BOX(row), keeper);
    gtk_box_append(GTK_BOX(keeper), GTK_WIDGET(box.get()));
    const std::optional<std::string> failure = check_onboarding_shortcut_layout(page);
    // The assertion stops the test if there is no message, so the dereference on the next line is
    // valid. Just the start of the message is compared, which leaves the rest free to vary.
    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, ::testing::StartsWith("the key and button are "));
  }
  {
    // A stack sized by its visible page lets the column grow with the caps.
    Ref<OnboardingShortcut> page =
        adopt(VESK_ONBOARDING_SHORTCUT(g_object_ref_sink(onboarding_shortcut_new())));
    // With this off, the stack takes the height of its visible child instead of its tallest one,
    // so the column no longer keeps a fixed height.
    gtk_stack_set_vhomogeneous(get_shortcut_capture_widgets(page).stack, FALSE);
    const std::optional<std::string> failure = check_onboarding_shortcut_layout(page);
    ASSERT_TRUE(failure);
    EXPECT_THAT(*failure, ::testing::StartsWith("the shortcut step's column is "));
  }
}

} // namespace
} // namespace vesk::test
