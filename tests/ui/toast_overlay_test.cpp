// The toast overlay in a real window: the order toasts are shown in, the
// ways a toast goes, its button's action, and the overlay going away with
// toasts up, hiding and queued.
#include "ui/toast_overlay.hpp"
#include "ui_test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::test {
namespace {

// What happened to one toast.
struct ToastCounts {
  int dismissed = 0;
  int button_clicked = 0;
};

class ToastOverlayTest : public UiTest {
protected:
  void SetUp() override { open_window(640); }

  // A window `width` pixels wide whose content is the overlay, shown.
  void open_window(int width) {
    window_ = GTK_WINDOW(adw_window_new());
    gtk_window_set_default_size(window_, width, 480);
    overlay_ = VESK_TOAST_OVERLAY(vesk_toast_overlay_new());
    vesk_toast_overlay_set_child(overlay_, gtk_label_new("content"));
    adw_window_set_content(ADW_WINDOW(window_), GTK_WIDGET(overlay_));
    ASSERT_TRUE(present_and_wait(window_));
  }

  void TearDown() override {
    if (window_)
      gtk_window_destroy(window_);
    UiTest::TearDown();
  }

  // A toast titled `title`, counted in `counts` (which outlives it).
  Ref<AdwToast> make_toast(const char* title, ToastCounts& counts,
                           AdwToastPriority priority = ADW_TOAST_PRIORITY_NORMAL) {
    Ref<AdwToast> toast = adopt(adw_toast_new(title));
    adw_toast_set_priority(toast, priority);
    // No time-out: a toast goes only when the test makes it go.
    adw_toast_set_timeout(toast, 0);
    g_signal_connect(toast.get(), "dismissed",
                     G_CALLBACK(+[](AdwToast*, ToastCounts* c) { ++c->dismissed; }), &counts);
    g_signal_connect(toast.get(), "button-clicked",
                     G_CALLBACK(+[](AdwToast*, ToastCounts* c) { ++c->button_clicked; }), &counts);
    return toast;
  }

  void add(const Ref<AdwToast>& toast) {
    vesk_toast_overlay_add_toast(overlay_, static_cast<AdwToast*>(g_object_ref(toast.get())));
  }

  std::vector<GtkWidget*> toast_widgets() const {
    return find_widgets(GTK_WIDGET(overlay_), [](GtkWidget* w) {
      return g_strcmp0(G_OBJECT_TYPE_NAME(w), "VeskToastWidget") == 0;
    });
  }

  // The one toast widget showing `toast`, or null.
  GtkWidget* widget_of(AdwToast* toast) const {
    for (GtkWidget* widget : toast_widgets())
      if (vesk_toast_widget_get_toast(VESK_TOAST_WIDGET(widget)) == toast)
        return widget;
    return nullptr;
  }

  // Dismisses the shown toast; a test stops where none is shown, since
  // dismissing none is GTK's critical, which ends the whole program.
  void dismiss_shown() {
    AdwToast* shown = vesk_toast_overlay_get_shown_toast(overlay_);
    ASSERT_NE(shown, nullptr) << "no toast is shown";
    vesk_toast_dismiss(shown);
  }

  // The shown toast's title once the overlay has settled on one.
  std::string shown_title_after_dismissal() {
    EXPECT_TRUE(iterate_until([&] { return vesk_toast_overlay_get_shown_toast(overlay_); }));
    AdwToast* shown = vesk_toast_overlay_get_shown_toast(overlay_);
    return shown ? adw_toast_get_title(shown) : "";
  }

  GtkWindow* window_ = nullptr;
  VeskToastOverlay* overlay_ = nullptr;
};

TEST_F(ToastOverlayTest, ShowsOneToastAtATimeHighPriorityFirstAndDropsDismissedQueuedOnes) {
  ToastCounts counts[5];
  Ref<AdwToast> first = make_toast("first", counts[0]);
  Ref<AdwToast> second = make_toast("second", counts[1]);
  Ref<AdwToast> urgent = make_toast("urgent", counts[2], ADW_TOAST_PRIORITY_HIGH);
  Ref<AdwToast> dropped = make_toast("dropped", counts[3]);
  Ref<AdwToast> urgent_too = make_toast("urgent too", counts[4], ADW_TOAST_PRIORITY_HIGH);
  for (const Ref<AdwToast>* toast : {&first, &second, &urgent, &dropped, &urgent_too})
    add(*toast);
  // Adding one already held changes nothing.
  add(second);

  // The first is shown at once, in this turn, and the second waits; a
  // high-priority toast is shown at once too, pushing the shown one back
  // to the front of the queue, so that the newest high-priority toast is
  // up and the others wait in the order they would have shown.
  AdwToast* shown = vesk_toast_overlay_get_shown_toast(overlay_);
  EXPECT_EQ(shown, urgent_too.get());
  EXPECT_EQ(vesk_toast_overlay_get_queued(overlay_), 4u);
  ASSERT_NE(widget_of(urgent_too), nullptr);
  EXPECT_EQ(label_texts(widget_of(urgent_too)).front(), "urgent too");

  // A queued toast dismissed leaves the queue and is never shown.
  vesk_toast_dismiss(dropped);
  EXPECT_EQ(vesk_toast_overlay_get_queued(overlay_), 3u);

  std::vector<std::string> shown_order = {"urgent too"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NO_FATAL_FAILURE(dismiss_shown());
    shown_order.push_back(shown_title_after_dismissal());
  }
  EXPECT_EQ(shown_order, (std::vector<std::string>{"urgent too", "urgent", "first", "second"}));
  for (const ToastCounts& c : counts)
    EXPECT_LE(c.dismissed, 1);
  EXPECT_EQ(counts[3].dismissed, 1);

  // The dismissed toasts' widgets go once hidden; the last one stays.
  ASSERT_TRUE(iterate_until([&] { return toast_widgets().size() == 1; }));
  EXPECT_EQ(widget_of(second), toast_widgets().front());
  EXPECT_EQ(counts[0].dismissed + counts[2].dismissed + counts[4].dismissed, 3)
      << "stepping aside is no dismissal; each went once";
}

// The ways a shown toast goes: its close button and vesk_toast_dismiss. Each
// dismisses it once, its widget goes when hidden, and the next one shows.
TEST_F(ToastOverlayTest, ClosedByItsCloseButtonOrDismissedItGoesOnceAndTheNextShows) {
  struct Case {
    const char* name;
    void (*close)(AdwToast* toast, GtkWidget* widget);
  };
  const Case cases[] = {
      {"close button",
       [](AdwToast*, GtkWidget* widget) {
         GtkWidget* close = find_widget(widget, [](GtkWidget* w) {
           return GTK_IS_BUTTON(w) &&
                  g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(w)), "window-close-symbolic") == 0;
         });
         ASSERT_NE(close, nullptr);
         EXPECT_TRUE(gtk_widget_has_css_class(close, "circular"));
         EXPECT_TRUE(gtk_widget_has_css_class(close, "flat"));
         EXPECT_STREQ(gtk_widget_get_tooltip_text(close), "Close");
         g_signal_emit_by_name(close, "clicked");
       }},
      {"vesk_toast_dismiss", [](AdwToast* toast, GtkWidget*) { vesk_toast_dismiss(toast); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToastCounts shown_counts, next_counts;
    Ref<AdwToast> shown = make_toast("<b>Shown</b> &amp; up", shown_counts);
    Ref<AdwToast> next = make_toast("next", next_counts);
    add(shown);
    add(next);
    GtkWidget* widget = widget_of(shown);
    ASSERT_NE(widget, nullptr);
    // The title is markup, as AdwToast's is; the toast has no button.
    EXPECT_EQ(label_texts(widget), (std::vector<std::string>{"Shown & up"}));
    EXPECT_STREQ(gtk_widget_get_css_name(widget), "toast");

    c.close(shown, widget);
    EXPECT_EQ(shown_counts.dismissed, 1);
    // Dismissed again on its way out: nothing more happens.
    vesk_toast_dismiss(shown);
    EXPECT_EQ(shown_counts.dismissed, 1);
    ASSERT_TRUE(iterate_until([&] { return widget_of(shown) == nullptr && widget_of(next); }));
    EXPECT_EQ(vesk_toast_overlay_get_shown_toast(overlay_), next.get());
    drain();
    EXPECT_EQ(shown_counts.dismissed, 1);
    EXPECT_EQ(next_counts.dismissed, 0);
    EXPECT_EQ(shown_counts.button_clicked, 0);

    vesk_toast_dismiss(next);
    ASSERT_TRUE(iterate_until([&] { return toast_widgets().empty(); }));
  }
}

TEST_F(ToastOverlayTest, ItsButtonRunsTheToastsActionOnceThenTheToastGoes) {
  struct Ran {
    int times = 0;
    int target = -1;
  } ran;
  Ref<GSimpleActionGroup> actions = adopt(g_simple_action_group_new());
  Ref<GSimpleAction> action = adopt(g_simple_action_new("run", G_VARIANT_TYPE_INT32));
  g_signal_connect(action.get(), "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, Ran* r) {
                     ++r->times;
                     r->target = g_variant_get_int32(parameter);
                   }),
                   &ran);
  g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(action.get()));
  gtk_widget_insert_action_group(GTK_WIDGET(window_), "toast", G_ACTION_GROUP(actions.get()));

  ToastCounts counts;
  Ref<AdwToast> toast = make_toast("Could not switch", counts);
  adw_toast_set_button_label(toast, "_Details");
  adw_toast_set_detailed_action_name(toast, "toast.run(7)");
  add(toast);
  GtkWidget* widget = widget_of(toast);
  ASSERT_NE(widget, nullptr);
  GtkWidget* button = find_button_labelled(widget, "_Details");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(button));

  // Rewritten while it is up (as the program's toast slots do), it shows
  // the new title and button at once.
  adw_toast_set_title(toast, "Could not switch again");
  adw_toast_set_button_label(toast, "_More");
  EXPECT_EQ(label_texts(widget), (std::vector<std::string>{"Could not switch again", "More"}));
  EXPECT_EQ(find_button_labelled(widget, "_More"), button);

  g_signal_emit_by_name(button, "clicked");
  EXPECT_EQ(ran.times, 1);
  EXPECT_EQ(ran.target, 7);
  EXPECT_EQ(counts.button_clicked, 1);
  EXPECT_EQ(counts.dismissed, 1);
  ASSERT_TRUE(iterate_until([&] { return toast_widgets().empty(); }));
  drain();
  EXPECT_EQ(ran.times, 1);
  EXPECT_EQ(counts.button_clicked, 1);
  EXPECT_EQ(counts.dismissed, 1);

  // Without a button label the button is hidden.
  ToastCounts plain_counts;
  Ref<AdwToast> plain = make_toast("plain", plain_counts);
  add(plain);
  ASSERT_NE(widget_of(plain), nullptr);
  EXPECT_EQ(label_texts(widget_of(plain)), (std::vector<std::string>{"plain"}));
}

// A toast without a time-out (a failure waiting for its reader) lets a
// timed message show in front of it and comes back once the message has
// gone; while the user is on it (the focus or the pointer in it), the
// message waits behind it instead.
TEST_F(ToastOverlayTest, AnUntimedToastStepsAsideForATimedOneUnlessTheUserIsOnIt) {
  enum class User { Away, FocusInside, PointerInside };
  const struct {
    const char* name;
    User user;
  } cases[] = {
      {"the user elsewhere", User::Away},
      {"the focus in the toast", User::FocusInside},
      {"the pointer on the toast", User::PointerInside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToastCounts waiting_counts, message_counts;
    Ref<AdwToast> waiting = make_toast("Changing the model failed", waiting_counts);
    adw_toast_set_button_label(waiting, "Details");
    Ref<AdwToast> message = make_toast("Diagnostics copied", message_counts);
    adw_toast_set_timeout(message, 5);
    add(waiting);
    GtkWidget* widget = widget_of(waiting);
    ASSERT_NE(widget, nullptr);
    if (c.user == User::FocusInside) {
      GtkWidget* details = find_button_labelled(widget, "Details");
      ASSERT_NE(details, nullptr);
      ASSERT_TRUE(gtk_widget_grab_focus(details));
    } else if (c.user == User::PointerInside) {
      Ref<GListModel> controllers = adopt(gtk_widget_observe_controllers(widget));
      for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        Ref<GObject> controller = adopt(G_OBJECT(g_list_model_get_item(controllers, i)));
        if (GTK_IS_EVENT_CONTROLLER_MOTION(controller.get()))
          g_signal_emit_by_name(controller.get(), "enter", 0.0, 0.0);
      }
    }

    add(message);
    const bool steps_aside = c.user == User::Away;
    EXPECT_EQ(vesk_toast_overlay_get_shown_toast(overlay_),
              steps_aside ? message.get() : waiting.get());
    EXPECT_EQ(vesk_toast_overlay_get_queued(overlay_), 1u);
    // Stepping aside is no dismissal.
    EXPECT_EQ(waiting_counts.dismissed, 0);

    // The shown one goes; the other shows, and the untimed one, back again,
    // still offers its button.
    ASSERT_NO_FATAL_FAILURE(dismiss_shown());
    ASSERT_TRUE(iterate_until([&] {
      AdwToast* shown = vesk_toast_overlay_get_shown_toast(overlay_);
      return shown && widget_of(shown) && toast_widgets().size() == 1;
    }));
    EXPECT_EQ(vesk_toast_overlay_get_shown_toast(overlay_),
              steps_aside ? waiting.get() : message.get());
    EXPECT_EQ(vesk_toast_overlay_get_queued(overlay_), 0u);
    // A failure here must not go on to search a widget that is not there:
    // GTK's critical would stop the whole program, and every later test
    // with it.
    if (steps_aside) {
      GtkWidget* back = widget_of(waiting);
      ASSERT_NE(back, nullptr);
      EXPECT_NE(find_button_labelled(back, "Details"), nullptr);
    }
    EXPECT_EQ(waiting_counts.dismissed + message_counts.dismissed, 1);

    ASSERT_NO_FATAL_FAILURE(dismiss_shown());
    ASSERT_TRUE(iterate_until([&] { return toast_widgets().empty(); }));
    EXPECT_EQ(waiting_counts.dismissed, 1);
    EXPECT_EQ(message_counts.dismissed, 1);
  }
}

// Whether a line of `layout` starts inside a word (after a hyphen, or
// between two letters): every break of a title belongs between words.
bool breaks_inside_a_word(PangoLayout* layout) {
  const std::string text = pango_layout_get_text(layout);
  for (GSList* item = pango_layout_get_lines_readonly(layout); item; item = item->next) {
    const auto* line = static_cast<const PangoLayoutLine*>(item->data);
    if (line->start_index > 0 && text[static_cast<std::size_t>(line->start_index) - 1] != ' ')
      return true;
  }
  return false;
}

// The width of `label`'s text on one line, with its attributes.
int one_line_width(GtkLabel* label) {
  Ref<PangoLayout> layout = adopt(pango_layout_copy(gtk_label_get_layout(label)));
  pango_layout_set_width(layout, -1);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  return width;
}

// A failure's heading in its toast, with the toast's Details, in a window
// 900 and 360 pixels wide at the text scales 1 and 1.5: where the window has
// room the title is on one line (not wrapped to a narrower shape beside
// empty room), and where it has not, it wraps between words over as many
// lines as it needs, whole, never cut short and never broken inside a word
// ("speech-/to-text"); the toast stays inside the window.
TEST_F(ToastOverlayTest, ATitleTakesOneLineWhereThereIsRoomAndWrapsWholeWordsWhereNot) {
  // The longest heading the program shows (an unconfirmed change of the
  // provider setting with the longest label), and ones with hyphens.
  const char* titles[] = {
      "Changing “Unload when idle (seconds)” could not be confirmed",
      "Changing “sleep-idle-seconds” could not be confirmed",
      "Installing the speech-to-text model failed",
      "Changing “use-vad” failed",
      "Installing FunASR failed",
  };
  int dpi_before = 0;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi_before, nullptr);
  for (const int width : {900, 360})
    for (const double scale : {1.0, 1.5}) {
      g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", static_cast<int>(96 * 1024 * scale),
                   nullptr);
      gtk_window_destroy(window_);
      ASSERT_NO_FATAL_FAILURE(open_window(width));
      // The window's width as shown, its frame left out.
      const int window_width = gtk_widget_get_width(GTK_WIDGET(window_));
      for (const char* text : titles) {
        SCOPED_TRACE(std::string(text) + " at " + std::to_string(width) + " px, text scale " +
                     std::to_string(scale));
        ToastCounts counts;
        const Ref<AdwToast> toast = make_toast(text, counts);
        adw_toast_set_button_label(toast, "Details");
        add(toast);
        GtkWidget* widget = nullptr;
        ASSERT_TRUE(iterate_until([&] {
          widget = widget_of(toast.get());
          GtkWidget* revealer = widget ? gtk_widget_get_parent(widget) : nullptr;
          return revealer && gtk_revealer_get_child_revealed(GTK_REVEALER(revealer));
        }));
        settle();
        ASSERT_NE(widget_of(toast.get()), nullptr);
        GtkWidget* title = find_widget(widget, [](GtkWidget* w) { return GTK_IS_LABEL(w); });
        ASSERT_NE(title, nullptr);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(title)), text);
        PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(title));
        EXPECT_FALSE(pango_layout_is_ellipsized(layout)) << "the title is cut short";
        EXPECT_FALSE(breaks_inside_a_word(layout))
            << "lines: " << pango_layout_get_line_count(layout);
        if (width == 900 && scale == 1.0) {
          EXPECT_EQ(pango_layout_get_line_count(layout), 1);
          EXPECT_GE(gtk_widget_get_width(title), one_line_width(GTK_LABEL(title)));
        }
        // The longest heading on one line is wider than the narrow window
        // itself: there it shows whole only by wrapping.
        if (width == 360 && text == titles[0]) {
          ASSERT_GT(one_line_width(GTK_LABEL(title)), window_width) << "the case shows nothing";
          EXPECT_GT(pango_layout_get_line_count(layout), 1);
        }
        // Every line of the title shows: its allocation holds the layout.
        int layout_height = 0;
        pango_layout_get_pixel_size(layout, nullptr, &layout_height);
        EXPECT_GE(gtk_widget_get_height(title), layout_height);
        // The window keeps its width: the toast asks for no more.
        EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(window_)), window_width);
        int minimum = 0;
        gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr,
                           nullptr, nullptr);
        EXPECT_LE(minimum, window_width) << "the toast asks for more than the window has";
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(widget, GTK_WIDGET(window_), &bounds));
        EXPECT_GE(bounds.origin.x, 0);
        EXPECT_LE(bounds.origin.x + bounds.size.width, gtk_widget_get_width(GTK_WIDGET(window_)));
        vesk_toast_dismiss(toast.get());
        ASSERT_TRUE(iterate_until([&] { return toast_widgets().empty(); }));
      }
    }
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi_before, nullptr);
}

// The content keeps the room above a shown toast, so that the toast lies
// over none of it, and gets the whole overlay back once the toast has gone.
TEST_F(ToastOverlayTest, TheContentKeepsTheRoomAboveAShownToastAndGetsItBack) {
  GtkWidget* content = vesk_toast_overlay_get_child(overlay_);
  ASSERT_NE(content, nullptr);
  const int height = gtk_widget_get_height(GTK_WIDGET(overlay_));
  EXPECT_EQ(gtk_widget_get_height(content), height);
  ToastCounts counts;
  const Ref<AdwToast> toast = make_toast("Installing the speech-to-text model failed", counts);
  add(toast);
  GtkWidget* revealer = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    GtkWidget* widget = widget_of(toast.get());
    revealer = widget ? gtk_widget_get_parent(widget) : nullptr;
    return revealer && gtk_revealer_get_child_revealed(GTK_REVEALER(revealer));
  }));
  settle();
  graphene_rect_t shown, kept;
  ASSERT_TRUE(gtk_widget_compute_bounds(revealer, GTK_WIDGET(overlay_), &shown));
  ASSERT_TRUE(gtk_widget_compute_bounds(content, GTK_WIDGET(overlay_), &kept));
  EXPECT_GT(shown.size.height, 0);
  EXPECT_EQ(kept.origin.y, 0);
  EXPECT_LE(kept.size.height, shown.origin.y) << "the toast lies over the content";
  EXPECT_EQ(shown.origin.y + shown.size.height, height) << "the toast is off the bottom edge";
  vesk_toast_dismiss(toast.get());
  ASSERT_TRUE(iterate_until([&] { return toast_widgets().empty(); }));
  settle();
  EXPECT_EQ(gtk_widget_get_height(content), height);
}

// The window goes (through its close request, or from the toast's own
// button) while one toast is up, one is hiding and two wait. Nothing runs on
// the disposed overlay, the toasts the test holds are let go (dismissing
// them later does nothing), and every widget is freed.
TEST_F(ToastOverlayTest, ClosingTheWindowWithToastsUpHidingAndQueuedIsClean) {
  // GTK's transitions run only with animations on (the harness's default).
  gboolean animations = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
  ASSERT_TRUE(animations);
  enum class Closing { CloseRequest, FromToastButton };
  for (const Closing closing : {Closing::CloseRequest, Closing::FromToastButton}) {
    SCOPED_TRACE(closing == Closing::CloseRequest ? "close request" : "from the toast's button");
    if (!window_)
      SetUp();
    ToastCounts counts[4];
    Ref<AdwToast> hiding = make_toast("hiding", counts[0]);
    Ref<AdwToast> up = make_toast("up", counts[1]);
    Ref<AdwToast> queued = make_toast("queued", counts[2]);
    Ref<AdwToast> queued_too = make_toast("queued too", counts[3]);
    for (const Ref<AdwToast>* toast : {&hiding, &up, &queued, &queued_too})
      add(*toast);
    // A hide that lasts far longer than the test: the toast is still hiding
    // when the window goes, however slow the machine.
    ASSERT_NE(widget_of(hiding), nullptr);
    GtkRevealer* revealer = GTK_REVEALER(gtk_widget_get_parent(widget_of(hiding)));
    ASSERT_TRUE(iterate_until([&] { return gtk_revealer_get_child_revealed(revealer); }));
    gtk_revealer_set_transition_duration(revealer, 600'000);
    vesk_toast_dismiss(hiding);
    ASSERT_TRUE(iterate_until([&] { return vesk_toast_overlay_get_shown_toast(overlay_); }));
    ASSERT_EQ(vesk_toast_overlay_get_shown_toast(overlay_), up.get());
    ASSERT_NE(widget_of(hiding), nullptr);

    WeakRef<VeskToastOverlay> weak_overlay(overlay_);
    std::vector<WeakRef<GtkWidget>> weak_widgets;
    for (GtkWidget* widget : toast_widgets())
      weak_widgets.emplace_back(widget);
    ASSERT_EQ(weak_widgets.size(), 2u);

    GtkWindow* window = std::exchange(window_, nullptr);
    overlay_ = nullptr;
    if (closing == Closing::CloseRequest) {
      gtk_window_close(window);
    } else {
      // The button's action closes the window from inside the click.
      Ref<GSimpleActionGroup> actions = adopt(g_simple_action_group_new());
      Ref<GSimpleAction> action = adopt(g_simple_action_new("close", nullptr));
      g_signal_connect(
          action.get(), "activate",
          G_CALLBACK(+[](GSimpleAction*, GVariant*, GtkWindow* w) { gtk_window_destroy(w); }),
          window);
      g_action_map_add_action(G_ACTION_MAP(actions.get()), G_ACTION(action.get()));
      gtk_widget_insert_action_group(GTK_WIDGET(window), "test", G_ACTION_GROUP(actions.get()));
      adw_toast_set_button_label(up, "Close window");
      adw_toast_set_action_name(up, "test.close");
      GtkWidget* button = find_button_labelled(GTK_WIDGET(window), "Close window");
      ASSERT_NE(button, nullptr);
      g_signal_emit_by_name(button, "clicked");
    }
    ASSERT_TRUE(iterate_until([&] { return !weak_overlay.get(); }));
    for (const WeakRef<GtkWidget>& widget : weak_widgets)
      EXPECT_FALSE(widget.get());
    drain();

    // Only the test holds the toasts now; dismissing them does nothing.
    for (const Ref<AdwToast>* toast : {&hiding, &up, &queued, &queued_too}) {
      EXPECT_EQ(G_OBJECT(toast->get())->ref_count, 1u);
      vesk_toast_dismiss(*toast);
    }
    drain();
    EXPECT_EQ(counts[0].dismissed, 1);
    // A press on its button dismisses the toast as usual, before the window goes.
    EXPECT_EQ(counts[1].dismissed, closing == Closing::FromToastButton ? 1 : 0);
    EXPECT_EQ(counts[2].dismissed, 0);
    EXPECT_EQ(counts[3].dismissed, 0);
  }
}

} // namespace
} // namespace vesk::test
