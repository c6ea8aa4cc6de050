// The probe harness and the window driving it shares with the UI tests:
// what its pumps and waits run, its search order and readers, the menu walk, the dialog closing,
// the probes' application and the assessment fixtures.
#include "app/application.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_report.hpp"
#include "ui/switch_row.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The cast rounds down to whole milliseconds, so a wait of 349.9 ms counts as 349 and a lower
// bound of 350 ms is not met by rounding.
std::chrono::milliseconds elapsed_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Settling that asks for quiet turns the context while anything is
// dispatched and until a quiet spell passes, so what is due within the quiet
// runs before it ends; on a context that never settles the probes' pump ends
// all the same, at its limit.
TEST(ProbePumps, SettlingRunsWhatIsDueMeanwhileAndEndsOnAContextThatNeverSettles) {
  // Sources left over from earlier tests are run off first, so they neither prolong the settling
  // nor count as its work.
  test::drain();
  bool due_ran = false;
  g_timeout_add(
      10,
      [](gpointer ran) -> gboolean {
        *static_cast<bool*>(ran) = true;
        return G_SOURCE_REMOVE;
      },
      &due_ran);
  // The timer is due after 10 ms and the quiet asked for is 25 ms, so the pump may not end before
  // the timer has had its turn.
  settle(25ms, probe_pump_limit);
  EXPECT_TRUE(due_ran) << "a timer due within the quiet ran before the pump ended";

  // A context that never settles: an idle that always asks to run again.
  int turns = 0;
  const guint busy = g_idle_add(
      [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
      },
      &turns);
  settle_within(probe_pump_limit);
  // The idle never removes itself and writes to a local variable, so it has to go before the test
  // returns.
  g_source_remove(busy);
  EXPECT_GT(turns, 1) << "the pump kept turning a busy context until its limit";
}

TEST(ProbePumps, AWaitLooksBeforeItTurnsAndGivesUpAtItsDeadline) {
  test::drain();
  bool idle_ran = false;
  guint idle = g_idle_add(
      [](gpointer ran) -> gboolean {
        *static_cast<bool*>(ran) = true;
        return G_SOURCE_REMOVE;
      },
      &idle_ran);
  // The condition holds at the first look, so the pending idle must still be pending afterwards;
  // the next wait is the one that lets it run.
  EXPECT_TRUE(iterate_until([] { return true; }));
  EXPECT_FALSE(idle_ran) << "a condition that holds returns without turning the context";
  EXPECT_TRUE(iterate_until([&] { return idle_ran; }));
  // An idle that ran has already removed itself and its id is no longer valid; GLib complains when
  // asked to remove such an id.
  if (!idle_ran)
    g_source_remove(idle);

  int looks = 0;
  EXPECT_FALSE(iterate_until(
      [&] {
        ++looks;
        return false;
      },
      200ms));
  // One look comes before the first turn and at least one more would come at the deadline, so only
  // a count above two shows looks made in between.
  EXPECT_GT(looks, 2) << "the condition is looked at after every turn";
}

class ProbeWidgets : public test::UiTest {
protected:
  // A wide window, shown, whose one label holds a single letter at its start.
  static bool present_short_label(GtkWidget*& window, GtkWidget*& label) {
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 100);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    label = gtk_label_new("a");
    // Aligned to the start, the label keeps to its natural width instead of filling the space, so
    // its allocated width tells whether a new text has been laid out.
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(box), label);
    gtk_window_set_child(GTK_WINDOW(window), box);
    return present_and_wait(GTK_WINDOW(window));
  }
};

TEST_F(ProbeWidgets, SearchesGoDepthFirstWithTheWidgetItselfFirst) {
  // The box gets no parent, so its floating reference is sunk and held here; the children are
  // owned by the boxes they are appended to.
  Ref<GtkWidget> root = adopt(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
  GtkWidget* a = gtk_label_new("a");
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* b = gtk_label_new("b");
  GtkWidget* c = gtk_label_new("c");
  gtk_box_append(GTK_BOX(root.get()), a);
  gtk_box_append(GTK_BOX(root.get()), inner);
  gtk_box_append(GTK_BOX(inner), b);
  gtk_box_append(GTK_BOX(root.get()), c);

  // The tree is root with a, inner and c, and b inside inner. Depth first gives a, b, c, where a
  // walk level by level would give a, c, b.
  const WidgetList labels =
      retain_all(find_widgets(root, [](GtkWidget* w) { return GTK_IS_LABEL(w); }));
  EXPECT_EQ(collect_label_texts(labels), (std::vector<std::string>{"a", "b", "c"}));
  // Everything matches here, so the answer shows that the search starts at the widget it is given
  // and not at its first child.
  EXPECT_EQ(find_widget(root, [](GtkWidget*) { return true; }), root.get());
  EXPECT_EQ(find_widget(root, [](GtkWidget* w) { return GTK_IS_BOX(w); }), root.get());
  EXPECT_EQ(find_widget(inner, [](GtkWidget* w) { return GTK_IS_LABEL(w); }), b);
  EXPECT_FALSE(find_widget(root, is_button));
  EXPECT_EQ(label_texts(root), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(label_texts(inner), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(probe_find_label_with_text(labels, "b"));
  // The text has to match in case as well.
  EXPECT_FALSE(probe_find_label_with_text(labels, "B"));
}

// Whatever the quiet and the limit, and however long the machine keeps the
// process from running, a resize queued before settling is allocated when
// it returns: the windows paint a frame first.
TEST_F(ProbeWidgets, SettlingAllocatesWhatWasQueuedBeforeIt) {
  GtkWidget* window = nullptr;
  GtkWidget* label = nullptr;
  ASSERT_TRUE(present_short_label(window, label));
  const int narrow = gtk_widget_get_width(label);

  gtk_label_set_text(GTK_LABEL(label), "a text many times as wide");
  // With no quiet and no time allowed, only the frame painted up front can have allocated the new
  // text.
  settle(0ms, 0ms);
  // The new text has 25 characters against one, so a factor of four leaves ample room for narrow
  // letters in whatever font is used.
  EXPECT_GT(gtk_widget_get_width(label), 4 * narrow);
  gtk_window_destroy(GTK_WINDOW(window));
}

// Settling waits for no fixed quiet, yet what its own turns of the context
// queue for layout (here an idle added once a frame was painted) is
// allocated when it returns: it paints again after a drain that ran anything.
TEST_F(ProbeWidgets, SettlingAllocatesWhatIsQueuedWhileItRuns) {
  GtkWidget* window = nullptr;
  GtkWidget* label = nullptr;
  ASSERT_TRUE(present_short_label(window, label));
  const int narrow = gtk_widget_get_width(label);

  // The label to change and whether that has been asked for already; it sits on the stack and is
  // passed to the signal handler by address.
  struct Widen {
    GtkWidget* label;
    bool queued = false;
  } widen{label};
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  const gulong handler = g_signal_connect(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Widen* w) {
        // The signal comes after every frame, including the one that paints the wider text, so
        // only the first emission may queue the change.
        if (std::exchange(w->queued, true))
          return;
        // The text changes in an idle and not in the handler itself, so the change arrives in a
        // later turn of the context, once the frame just painted has finished its layout.
        g_idle_add_once(
            [](gpointer data) { gtk_label_set_text(GTK_LABEL(data), "a text many times as wide"); },
            w->label);
      }),
      &widen);
  settle();
  // The handler keeps a pointer to the local struct, so it is taken off the clock before the
  // struct goes out of scope.
  g_signal_handler_disconnect(clock, handler);
  // Without a painted frame no change would have been queued, and the width below would say
  // nothing about settling.
  EXPECT_TRUE(widen.queued);
  EXPECT_GT(gtk_widget_get_width(label), 4 * narrow);
  gtk_window_destroy(GTK_WINDOW(window));
}

// g_object_ref_sink for the type-safe Ref.
template <typename T> Ref<T> sunk(T* object) {
  // New widgets come with a floating reference. Sinking turns it into an owned one, and adopt
  // takes that over without adding another, so the Ref's release is the last one for a widget
  // without a parent.
  return adopt(static_cast<T*>(g_object_ref_sink(object)));
}

TEST_F(ProbeWidgets, PlainButtonStyleIsTextButtonAndAtMostSuggested) {
  // One button to build and the verdict expected of it: suggested is what the check is asked for,
  // plain is what it should answer. A width request of -1 means none.
  struct Case {
    const char* name;
    std::vector<const char*> extra_classes;
    int width_request;
    bool suggested;
    bool plain;
  };
  // The suggested class has to agree with the question both ways: present when not asked for
  // fails, and so does absent when asked for. Any further class or a fixed width fails too.
  const Case cases[] = {
      {"a text button", {}, -1, false, true},
      {"a suggested one asked as plain", {"suggested-action"}, -1, false, false},
      {"a suggested one", {"suggested-action"}, -1, true, true},
      {"a plain one asked as suggested", {}, -1, true, false},
      {"with another class", {"suggested-action", "pill"}, -1, true, false},
      {"with a width of its own", {}, 120, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<GtkWidget> button = sunk(gtk_button_new_with_label("Install"));
    for (const char* name : c.extra_classes)
      gtk_widget_add_css_class(button, name);
    gtk_widget_set_size_request(button, c.width_request, -1);
    // GTK adds this class itself to a button created with a label, which is why the cases do not
    // list it.
    EXPECT_TRUE(gtk_widget_has_css_class(button, "text-button"));
    EXPECT_EQ(button_has_plain_style(button, c.suggested), c.plain);
  }
  Ref<GtkWidget> labelled = sunk(gtk_button_new_with_label("Install"));
  EXPECT_EQ(find_button_labelled(labelled, "Install"), labelled.get());
  EXPECT_FALSE(find_button_labelled(labelled, "Install all"));
  // A label with the right text is not enough; the widget has to be a button.
  EXPECT_FALSE(find_button_labelled(sunk(gtk_label_new("Install")), "Install"));
  Ref<GtkWidget> spinner = sunk(gtk_spinner_new());
  EXPECT_FALSE(is_visible_spinning_spinner(spinner));
  gtk_spinner_start(GTK_SPINNER(spinner.get()));
  EXPECT_TRUE(is_visible_spinning_spinner(spinner));
  // Hiding leaves the spinner's spinning state on, so this step shows that visibility is checked
  // separately.
  gtk_widget_set_visible(spinner, FALSE);
  EXPECT_FALSE(is_visible_spinning_spinner(spinner));
}

TEST_F(ProbeWidgets, RowReadersTakeTheRowsThatQualifyInOrder) {
  GtkWidget* model = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(model), "Parakeet");
  adw_action_row_set_subtitle(ADW_ACTION_ROW(model), "Installed");
  GtkWidget* busy = adw_action_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(busy), "Whisper");
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  adw_action_row_add_suffix(ADW_ACTION_ROW(busy), spinner);
  GtkWidget* entry = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(entry), "Language");
  GtkWidget* sounds = switch_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(sounds), "Sounds on start, stop and error");
  GtkWidget* style = adw_combo_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(style), "Sound style");
  GtkWidget* group = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "Models");
  GtkWidget* hidden = adw_preferences_group_new();
  gtk_widget_set_visible(hidden, FALSE);
  // The list takes ownership of the widgets, none of which has a parent. The raw pointers above
  // stay usable for the comparisons below because the list lives to the end of the test.
  const WidgetList widgets = {sunk(model), sunk(busy),  sunk(entry),  sunk(sounds),
                              sunk(style), sunk(group), sunk(hidden), sunk(gtk_label_new("note"))};

  // The entry row is missing here but present in the next list: AdwEntryRow is a preferences row
  // without being an action row, while the combo row is both.
  EXPECT_EQ(collect_action_row_titles(widgets),
            (std::vector<std::string>{"Parakeet", "Whisper", "Sounds on start, stop and error",
                                      "Sound style"}));
  EXPECT_EQ(collect_preference_row_titles(widgets),
            (std::vector<std::string>{"Parakeet", "Whisper", "Language",
                                      "Sounds on start, stop and error", "Sound style"}));
  EXPECT_EQ(collect_busy_row_titles(widgets), std::vector<std::string>{"Whisper"});
  // A row without a subtitle still gives a pair, with an empty second half.
  EXPECT_EQ(collect_action_row_pairs({widgets[0], widgets[1]}),
            (std::vector<std::pair<std::string, std::string>>{{"Parakeet", "Installed"},
                                                              {"Whisper", ""}}));
  // The hidden group has no title and is listed as an empty string, so titles are collected
  // whatever the visibility; only the next reader leaves it out.
  EXPECT_EQ(collect_group_titles(widgets), (std::vector<std::string>{"Models", ""}));
  EXPECT_EQ(collect_visible_preference_groups(widgets).size(), 1u);
  EXPECT_EQ(probe_find_sounds_switch_row(widgets).get(), sounds);
  EXPECT_EQ(probe_find_sound_style_row(widgets).get(), style);

  Ref<GtkWidget> whisper_check = sunk(gtk_check_button_new());
  Ref<GtkWidget> parakeet_check = sunk(gtk_check_button_new());
  gtk_check_button_set_active(GTK_CHECK_BUTTON(parakeet_check.get()), TRUE);
  // Whisper comes first while only Parakeet is checked, so a reader that simply took the first
  // pair would be caught.
  const std::vector<WidgetPair> pairs = {{widgets[1], whisper_check}, {widgets[0], parakeet_check}};
  EXPECT_EQ(collect_checked_row_titles(pairs), std::vector<std::string>{"Parakeet"});
  EXPECT_EQ(probe_find_whisper_row(pairs)->second.get(), whisper_check.get());
  EXPECT_EQ(probe_find_parakeet_row(pairs)->second.get(), parakeet_check.get());
  EXPECT_FALSE(probe_find_parakeet_row({pairs[0]}));

  // gtk_string_list_new reads up to a null entry, so the array has to end with one.
  const char* strings[] = {"Soft", "Clear", nullptr};
  Ref<GtkStringList> list = adopt(gtk_string_list_new(strings));
  EXPECT_EQ(collect_string_list_items(G_LIST_MODEL(list.get())),
            (std::vector<std::string>{"Soft", "Clear"}));
  EXPECT_TRUE(list_contains_text({"a", "win.refresh"}, "win.refresh"));
  EXPECT_TRUE(contains_refresh_action({"app.quit", "win.refresh"}));
  // The whole action name has to match; a longer name that begins with it does not count.
  EXPECT_FALSE(contains_refresh_action({"win.refresh-all"}));
}

TEST_F(ProbeWidgets, TheMenuWalkTakesItemsBeforeTheirSectionsAndSkipsSubmenus) {
  Ref<GMenu> menu = adopt(g_menu_new());
  g_menu_append(menu, "First", "app.first");
  Ref<GMenu> section = adopt(g_menu_new());
  g_menu_append(section, "Inner", "win.inner");
  // This one item links to a section and also carries an action, which settles the order between
  // the two: its own action comes first, then the section's items.
  Ref<GMenuItem> both = adopt(g_menu_item_new_section(nullptr, G_MENU_MODEL(section.get())));
  g_menu_item_set_attribute(both, G_MENU_ATTRIBUTE_ACTION, "s", "win.own");
  g_menu_append_item(menu, both);
  Ref<GMenu> submenu = adopt(g_menu_new());
  g_menu_append(submenu, "Hidden", "win.hidden");
  // Nothing from this item may show up: it has no action of its own, and the one inside its
  // submenu is not walked.
  g_menu_append_submenu(menu, "More", G_MENU_MODEL(submenu.get()));
  g_menu_append(menu, "Last", "app.last");
  EXPECT_EQ(collect_menu_actions(G_MENU_MODEL(menu.get())),
            (std::vector<std::string>{"app.first", "win.own", "win.inner", "app.last"}));
}

TEST_F(ProbeWidgets, ForceClosingEndsOnceTheWindowShowsNoDialog) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  ASSERT_TRUE(test::present_and_wait(window));
  GtkWindow* dialog = GTK_WINDOW(gtk_window_new());
  present_dialog(dialog, GTK_WIDGET(window));
  test::settle();
  ASSERT_EQ(window_visible_dialog(window).get(), dialog);
  std::optional<Clock::time_point> last_close;
  // A weak reference does not keep the dialog alive, so once it reads null the dialog is really
  // gone and not just hidden.
  WeakRef<GtkWindow> weak(dialog);
  EXPECT_TRUE(force_close_visible_dialog(window, dialog, last_close));
  EXPECT_TRUE(last_close);
  test::settle();
  EXPECT_FALSE(weak.get());

  // The window shows a dialog the caller does not know: closing the other
  // one again and again, every 100 ms, never clears it.
  GtkWindow* stubborn = GTK_WINDOW(gtk_window_new());
  present_dialog(stubborn, GTK_WIDGET(window));
  // Closing a window drops GTK's own reference to it. This window is closed repeatedly, so the
  // test holds one of its own to keep the pointer valid throughout.
  Ref<GtkWindow> other = retain(GTK_WINDOW(gtk_window_new()));
  test::settle();
  // Cleared so that the time checked below can only have been set by the call that follows.
  last_close.reset();
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(force_close_visible_dialog(window, other, last_close, 350ms));
  EXPECT_GE(elapsed_since(start), 350ms);
  ASSERT_TRUE(last_close);
  // A busy machine may stretch the steps, never shorten them: a close at
  // least 100 ms in is a second one, made after the first failed.
  EXPECT_GE(*last_close - start, 100ms) << "the dialog was force-closed only once";
  // The dialog that was not named has to stay up: the closing goes to the one passed in, not to
  // whatever the window shows.
  EXPECT_EQ(window_visible_dialog(window).get(), stubborn);
}

TEST(ProbeApplication, TheIdCarriesTheProcessAndTheApplicationIsRegistered) {
  // The letter before the number is needed because no element of an application id may begin with
  // a digit.
  EXPECT_EQ(probe_application_id(42), "com.halvaren.Vesk.Config.Probe.p42");
  Ref<AdwApplication> application = build_probe_application();
  GApplication* app = G_APPLICATION(application.get());
  EXPECT_EQ(std::string(g_application_get_application_id(app)),
            "com.halvaren.Vesk.Config.Probe.p" + std::to_string(getpid()));
  // The application is registered without having been run, so its actions can already be used by
  // the probe.
  EXPECT_TRUE(g_application_get_is_registered(app));
  EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(app), "about"));
}

// A shortcut port with one bound chord and a lock-screen binding.
class FixedShortcuts final : public DesktopShortcuts {
public:
  std::optional<std::string> bound;
  // Makes the reading of the shortcut and the search for conflicts fail, as if no desktop
  // answered.
  bool fail = false;
  std::vector<std::string> asked;

  // No value means that nothing is bound, which is a successful answer and distinct from the
  // error.
  vesk::expected<std::optional<std::string>, ActivationError> current_shortcut() override {
    if (fail)
      return vesk::unexpected(ActivationError::unreachable("no desktop"));
    return bound;
  }
  vesk::expected<std::optional<std::string>, ActivationError> bound_command() override {
    return std::nullopt;
  }
  vesk::expected<void, ActivationError> bind(const std::string&, const ShortcutEntry&) override {
    return {};
  }
  vesk::expected<void, ActivationError> unbind() override { return {}; }
  vesk::expected<std::vector<Conflict>, ActivationError>
  conflicts(const std::string& accelerator) override {
    // Noted before the failure check, so a question that is then refused is recorded as well.
    asked.push_back(accelerator);
    if (fail)
      return vesk::unexpected(ActivationError::unreachable("no desktop"));
    return std::vector<Conflict>{{"Lock screen", true, "screensaver"}, {"Other", false, "x"}};
  }
  vesk::expected<void, ActivationError> release(const Conflict&) override { return {}; }
  Subscription watch(std::function<void()>) override { return {}; }
};

TEST(ProbeReaders, TheBoundShortcutAndTheLockScreenKeysHolder) {
  FixedShortcuts shortcuts;
  EXPECT_EQ(read_bound_shortcut_text(shortcuts), std::nullopt);
  shortcuts.bound = "<Super>j";
  EXPECT_EQ(read_bound_shortcut_text(shortcuts), "<Super>j");
  EXPECT_EQ(find_lock_screen_key_holder(shortcuts), (Conflict{"Lock screen", true, "screensaver"}));
  // The chord is compared too, since the conflicts come back the same whatever is asked and would
  // not show a wrong one.
  EXPECT_EQ(shortcuts.asked, std::vector<std::string>{"<Super>l"});
  shortcuts.fail = true;
  // A failed read gives the same empty answer as an unbound shortcut, even though a chord is still
  // set in the port.
  EXPECT_EQ(read_bound_shortcut_text(shortcuts), std::nullopt);
  EXPECT_EQ(find_lock_screen_key_holder(shortcuts), std::nullopt);
}

TEST(ProbeFixtures, AFakeMachinesStatusesAndRecordedPlans) {
  using C = SetupComponent;
  using S = ComponentStatus;
  const SetupFacts with_daemon =
      probe_fake_setup_status({{"vesk-whisper", "0.1.0"}, {"vesk", "1.2.3"}}, true);
  EXPECT_EQ(probe_component_states(with_daemon),
            (SetupAssessment{{C::UserDaemons, S::Missing},
                             {C::Vesk, S::Ready},
                             {C::Model, S::Ready},
                             {C::StatusSurface, S::NotInstalled}}));
  // Without the daemon and its package both Vesk and the model are missing, although vesk-whisper
  // is still listed: the model's package alone does not make the model ready.
  const SetupFacts bare = probe_fake_setup_status({{"vesk-whisper", "0.1.0"}}, false);
  EXPECT_EQ(probe_component_states(bare), (SetupAssessment{{C::UserDaemons, S::Missing},
                                                           {C::Vesk, S::Missing},
                                                           {C::Model, S::Missing},
                                                           {C::StatusSurface, S::NotInstalled}}));
  SetupFacts with_input = bare;
  with_input.input_method = DesktopComponentStatus::of(DesktopComponentStatus::Kind::Failed);
  // Setting an input method changes the fourth entry, which was the status surface in the facts
  // copied from.
  EXPECT_EQ(probe_component_states(with_input)[3], SetupPair(C::InputMethod, S::Failed));

  const SetUpPlan plan{true, {"vesk", "vesk-whisper"}, "vesk-whisper"};
  struct Case {
    const char* name;
    std::vector<SetUpPlan> other;
    bool equal;
  };
  // Each case differs from the recorded plan in one respect. The order of the installs and the
  // number of plans count, and a plan without a connect is not equal to one that names it.
  const Case cases[] = {
      {"the same", {plan}, true},
      {"another flag", {SetUpPlan{false, plan.installs, plan.connect}}, false},
      {"installs in another order",
       {SetUpPlan{true, {"vesk-whisper", "vesk"}, plan.connect}},
       false},
      {"no connect", {SetUpPlan{true, plan.installs, std::nullopt}}, false},
      {"one more", {plan, plan}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(probe_records_equal({plan}, c.other), c.equal) << c.name;
  EXPECT_TRUE(probe_records_equal({}, {}));

  auto recorder = probe_new_recorder();
  EXPECT_TRUE(recorder->requests().empty());
  EXPECT_EQ(recorder->outcomes_left(), 0u);
}

TEST(ProbeReport, LinesAndSentencesHaveTheirFixedForms) {
  // The sentences share one frame, the program's name, the probe's name and the word probe, with
  // the particular text after it; the helpers below are held to the same frame.
  EXPECT_EQ(probe_sentence("onboarding control", "needs a session bus"),
            "vesk-config onboarding control probe needs a session bus");
  EXPECT_EQ(probe_gtk_failure("typing", "no display"),
            "vesk-config typing probe could not initialize GTK: no display");
  EXPECT_EQ(probe_store_failure("backends", "gone"),
            "vesk-config backends probe could not open the settings store: gone");
  EXPECT_EQ(probe_bus_missing("shortcut"), "vesk-config shortcut probe needs a session bus");
  EXPECT_EQ(probe_rows_missing("vocabulary"),
            "vesk-config vocabulary probe found no settings rows");
  testing::internal::CaptureStdout();
  write_probe_line("main-menu", "setup, report-issue and about");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "main-menu: setup, report-issue and about\n");
  testing::internal::CaptureStderr();
  // The returned 1 is checked along with the text: the message goes to standard error with a line
  // end added, apart from the probe's lines on standard output.
  EXPECT_EQ(fail_probe("the wizard did not open on its first step"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "the wizard did not open on its first step\n");
}

} // namespace
} // namespace vesk
