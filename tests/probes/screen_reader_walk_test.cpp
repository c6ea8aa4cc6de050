// Every page and dialog walked with Tab and with Shift+Tab under Orca, as a
// user who cannot see the screen goes through them: each control is reached
// both ways, no class name is said, and no control or list is said without
// its name. Beside the walk, what Orca says where the shortcut cannot be set
// up here (the command to bind and its Copy button), in the capture and in
// the "Replace Shortcut?" dialog, and where the focus goes when a dialog
// closes under a window manager (openbox), which gives the focus back to
// the window the dialog was over as a desktop does.
#include "screen_reader.hpp"
#include "screen_reader_fixture.hpp"

#include "adapters/drup_backend.hpp"
#include "app/application.hpp"
#include "app/main_window.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "log_checks.hpp"
#include "platform-core/glib_ptr.hpp"
#include "platform-core/product.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_setup_wizards.hpp"
#include "setup/setup_wizard.hpp"
#include "ui/alert_dialog.hpp"
#include "ui/backend_page.hpp"
#include "ui/command_box.hpp"
#include "ui/install_models_dialog.hpp"
#include "ui/navigation_view.hpp"
#include "ui/onboarding_shortcut.hpp"
#include "ui/onboarding_window.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::IsEmpty;

// What Orca says of a key it echoes, which is not what it says of a control.
bool is_key_echo(const std::string& said) {
  std::string trimmed = said;
  while (!trimmed.empty() && trimmed.back() == ' ')
    trimmed.pop_back();
  static const std::set<std::string> keys = {"tab",    "left shift", "shift",      "space",
                                             "escape", "return",     "left super", "super"};
  return keys.contains(trimmed);
}

// The words of what Orca said that are names of registered classes.
std::vector<std::string> class_names_in(const std::string& said) {
  std::vector<std::string> found;
  std::string words = said;
  for (char& c : words)
    if (!g_ascii_isalnum(c) && c != '_')
      c = ' ';
  std::istringstream in(words);
  for (std::string word; in >> word;)
    if (g_type_from_name(word.c_str()) != 0)
      found.push_back(word);
  return found;
}

// Whether an utterance starts with what Orca says of a control's kind, so
// that it names nothing first ("push button.", "List with 99 items.").
bool starts_with_a_role(const std::string& said) {
  static const char* roles[] = {
      "List with", "list",        "push button", "toggle button", "check box", "radio button",
      "label",     "text",        "panel",       "combo box",     "page tab",  "spin button",
      "slider",    "entry",       "link",        "image",         "switch",    "list item",
      "menu",      "scroll pane", "section",     "filler",        "icon",      "tool bar"};
  for (const char* role : roles) {
    const std::string_view r(role);
    if (said.starts_with(r) && (said.size() == r.size() || !g_ascii_isalnum(said[r.size()])))
      return true;
  }
  return false;
}

TEST(WalkChecks, TellAControlSaidWithoutItsNameFromOneSaidWithIt) {
  const struct {
    const char* said;
    bool unnamed;
  } cases[] = {
      {"List with 99 items.", true},
      {"push button", true},
      {"Vocabulary. List with 99 items.", false},
      {"Copy command push button", false},
      {"Listen push button", false},
      {"text field", true},
      {"Textual push button", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(starts_with_a_role(c.said), c.unnamed);
  }
  g_type_ensure(GTK_TYPE_IMAGE);
  EXPECT_THAT(class_names_in("GtkImage Copy command push button."),
              ::testing::ElementsAre("GtkImage"));
  EXPECT_TRUE(is_key_echo("tab "));
  EXPECT_FALSE(is_key_echo("Tabs push button"));
}

// One stop of a walk: the focus widget after a key, and what Orca said of
// it (its utterances but the key's echo).
struct Stop {
  GtkWidget* widget = nullptr;
  std::vector<std::string> said;
  std::string heard() const {
    std::string out;
    for (const std::string& it : said)
      out += (out.empty() ? "" : " | ") + it;
    return out;
  }
};

std::string describe(GtkWidget* widget) {
  return widget ? G_OBJECT_TYPE_NAME(widget) : "no focus";
}

class WalkTest : public ScreenReaderFixture {
protected:
  WalkTest() : ScreenReaderFixture("Walk") {}

  // Presses Tab (or Shift+Tab) until the focus comes to a stop it has been
  // at, `limit` presses at the most; the stops on the way, in order. Where
  // the walk begins counts only once the keys come back to it: the focus may
  // be on a widget of a page no longer shown.
  std::vector<Stop> walk(ScreenReader& reader, GtkWidget* window, bool forward, int limit = 60) {
    std::vector<Stop> stops;
    std::set<GtkWidget*> seen;
    for (int press = 0; press < limit; ++press) {
      const std::size_t mark = reader.mark();
      if (!reader.press(window, GDK_KEY_Tab, forward ? GdkModifierType(0) : GDK_SHIFT_MASK)) {
        ADD_FAILURE() << "Orca did not catch up with a Tab";
        break;
      }
      Stop stop{focus_of(window), {}};
      for (const std::string& said : reader.spoken_since(mark))
        if (!is_key_echo(said))
          stop.said.push_back(said);
      // Round once: the first stop met again ends the walk.
      if (!seen.insert(stop.widget).second)
        break;
      stops.push_back(std::move(stop));
    }
    return stops;
  }

  // Walks `window` as it shows now both ways, and fails on each control
  // reached one way only, a class name said, and a control or list said
  // without its name; `where` names the page in the failures.
  void walk_both_ways(ScreenReader& reader, GtkWidget* window, const std::string& where) {
    SCOPED_TRACE(where);
    const std::vector<Stop> forward = walk(reader, window, true);
    const std::vector<Stop> backward = walk(reader, window, false);
    const auto reached = [](const std::vector<Stop>& stops) {
      std::set<GtkWidget*> widgets;
      for (const Stop& stop : stops)
        widgets.insert(stop.widget);
      return widgets;
    };
    const std::set<GtkWidget*> by_tab = reached(forward);
    const std::set<GtkWidget*> by_shift_tab = reached(backward);
    std::vector<std::string> faults;
    for (const auto& [stops, other, only] :
         {std::tuple{&forward, &by_shift_tab, "Tab"}, std::tuple{&backward, &by_tab, "Shift+Tab"}})
      for (const Stop& stop : *stops) {
        if (!other->contains(stop.widget))
          faults.push_back(std::string("reached by ") + only + " only: " + describe(stop.widget) +
                           " heard as '" + stop.heard() + "'");
        // Orca says a list's name ("Vocabulary.") and then the list
        // ("List with 99 items."), each apart: a list said first, with no
        // name before it, has none.
        for (std::size_t i = 0; i < stop.said.size(); ++i) {
          for (const std::string& name : class_names_in(stop.said[i]))
            faults.push_back("class name " + name + " said in '" + stop.said[i] + "'");
          if (stop.said[i].starts_with("List with") &&
              (i == 0 || starts_with_a_role(stop.said[i - 1])))
            faults.push_back("a list heard without its name: " + describe(stop.widget) + " as '" +
                             stop.heard() + "'");
        }
        if (!stop.said.empty() && starts_with_a_role(stop.said.front()))
          faults.push_back("heard without its name: " + describe(stop.widget) + " as '" +
                           stop.heard() + "'");
      }
    std::sort(faults.begin(), faults.end());
    faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
    for (const std::string& fault : faults)
      std::printf("walk fault on %s: %s\n", where.c_str(), fault.c_str());
    EXPECT_THAT(faults, IsEmpty());
    std::printf("walked %s: %zu stops by Tab, %zu by Shift+Tab\n", where.c_str(), forward.size(),
                backward.size());
  }
};

GtkWidget* chooser_row(GtkWidget* window, const char* title) {
  return find_widget(window, [&](GtkWidget* widget) {
    return ADW_IS_ACTION_ROW(widget) &&
           g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)), title) == 0;
  });
}

// The shown dialog over `window`, once it is mapped.
GtkWidget* wait_for_dialog(GtkWidget* window) {
  GtkWidget* dialog = nullptr;
  iterate_until([&] {
    Ref<GtkWindow> shown = window_visible_dialog(GTK_WINDOW(window));
    dialog =
        shown && gtk_widget_get_mapped(GTK_WIDGET(shown.get())) ? GTK_WIDGET(shown.get()) : nullptr;
    return dialog != nullptr;
  });
  return dialog;
}

TEST_F(WalkTest, EveryPageAndDialogOfTheMainWindowIsWalkedBothWays) {
  // A vocabulary with words in it, each a control of the page.
  {
    Ref<GSettings> settings = adopt(g_settings_new("com.halvaren.Vesk.Dictation"));
    const char* words[] = {"kernel", "lexicon", "Vesk", nullptr};
    ASSERT_TRUE(g_settings_set_strv(settings, "vocabulary", words));
    g_settings_sync();
  }
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  AdwViewStack* stack = main_window_get_view_stack(main_window);

  walk_both_ways(*reader, window, "the General tab");

  // The vocabulary's page, opened from its row.
  GtkWidget* link = find_widget(window, [](GtkWidget* widget) {
    return g_strcmp0(gtk_widget_get_name(widget), "vocabulary-link") == 0;
  });
  ASSERT_NE(link, nullptr);
  gtk_widget_grab_focus(link);
  ASSERT_TRUE(reader->press(window, GDK_KEY_Return));
  NavigationView* general = main_window_get_general_nav(main_window);
  NavigationPage* root = nullptr;
  ASSERT_TRUE(iterate_until([&] {
    NavigationPage* shown = navigation_view_get_visible_page(general);
    if (!root)
      root = shown;
    return shown && find_widget(GTK_WIDGET(shown), [](GtkWidget* widget) {
             return ADW_IS_ENTRY_ROW(widget) && gtk_widget_get_mapped(widget);
           });
  }));
  settle();
  walk_both_ways(*reader, window, "the vocabulary page");
  navigation_view_pop(general);
  settle();

  for (const char* tab : {"model", "diagnostics"}) {
    adw_view_stack_set_visible_child_name(stack, tab);
    settle();
    walk_both_ways(*reader, window, std::string("the ") + tab + " tab");
  }
  adw_view_stack_set_visible_child_name(stack, "general");
  settle();

  // Install more models.
  GtkWidget* open = find_widget(window, [](GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) && !label_texts(widget).empty() &&
           label_texts(widget).front() == "Install more models";
  });
  ASSERT_NE(open, nullptr);
  g_signal_emit_by_name(open, "clicked");
  GtkWidget* install = wait_for_dialog(window);
  ASSERT_NE(install, nullptr);
  ASSERT_TRUE(focus_window(GTK_WINDOW(install)));
  settle();
  walk_both_ways(*reader, install, "Install more models");
  ASSERT_TRUE(reader->press(install, GDK_KEY_Escape));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  settle();

  // A failed switch's Details.
  ASSERT_TRUE(focus_window(GTK_WINDOW(window)));
  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_NE(whisper, nullptr);
  machine->refuse_switch = true;
  gtk_widget_grab_focus(whisper);
  const std::size_t before_switch = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  ASSERT_TRUE(reader->wait_for_text(before_switch, "Changing to Whisper failed"))
      << reader->transcript();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(whisper); }));
  GtkWidget* details =
      find_button_labelled(GTK_WIDGET(main_window_get_overlay(main_window)), "Details");
  ASSERT_NE(details, nullptr);
  g_signal_emit_by_name(details, "clicked");
  GtkWidget* report = wait_for_dialog(window);
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(focus_window(GTK_WINDOW(report)));
  settle();
  walk_both_ways(*reader, report, "the failure's Details");
  ASSERT_TRUE(reader->press(report, GDK_KEY_Escape));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  settle();
}

// The wizard's steps where the desktop cannot bind the shortcut, so that
// its last step shows the command to bind by hand. Each step stays as it
// opened while it is walked.
TEST_F(WalkTest, EveryStepOfTheWizardIsWalkedBothWays) {
  SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                         new_probe_desktop_components(
                             DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                         nullptr};
  // No re-check changes a step while it is walked.
  SetupWizardDelays delays;
  delays.advance_delay = std::chrono::hours(1);
  delays.recheck_interval = std::chrono::hours(1);
  // Everything is set up already: the components step says so and waits
  // for Next.
  SetupFacts facts;
  facts.user_daemons = true;
  facts.vesk_installed = true;
  facts.model_installed = true;
  facts.status_surface = std::nullopt;
  facts.input_method = DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active);
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
      app(), probe_component_states(facts), ports, nullptr,
      ShortcutDesktop{std::optional<std::shared_ptr<DesktopShortcuts>>(nullptr), DaemonWatch::None},
      delays);
  Ref<OnboardingWindow> onboarding = retain(wizard->onboarding_window());
  wizard.reset(); // the window owns it
  GtkWidget* window = GTK_WIDGET(onboarding.get());
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);
  GtkWidget* forward = GTK_WIDGET(get_onboarding_forward_button(onboarding).get());
  for (const char* step : {"welcome", "components", "shortcut"}) {
    ASSERT_TRUE(iterate_until([&] { return onboarding_visible_page_tag(onboarding) == step; },
                              std::chrono::seconds(60)))
        << "at " << onboarding_visible_page_tag(onboarding);
    settle();
    walk_both_ways(*reader, window, std::string("the wizard's ") + step + " step");
    if (std::string_view(step) != "shortcut")
      g_signal_emit_by_name(forward, "clicked");
  }
  gtk_window_destroy(GTK_WINDOW(window));
  settle();
}

// Whether Orca said `text` in exactly `times` utterances since `mark`.
std::size_t times_said(const ScreenReader& reader, std::size_t mark, const std::string& text) {
  const std::vector<std::string> said = reader.spoken_since(mark);
  return static_cast<std::size_t>(
      std::count_if(said.begin(), said.end(),
                    [&](const std::string& it) { return it.find(text) != std::string::npos; }));
}

constexpr const char* manual_binding =
    "This desktop cannot set up the shortcut. Bind this command to a key in its settings:";

// Where the desktop cannot bind a shortcut, the command to bind and its Copy
// button are reached from the control before them with Tab, and from the
// one after them with Shift+Tab, the command first; Copy is said by its name
// alone, with why the command is there.
TEST_F(WalkTest, TheCommandToBindIsReachedBothWaysAndSaysWhyItIsThere) {
  const struct {
    const char* where;
    bool wizard;
  } cases[] = {{"the General tab", false}, {"the wizard's shortcut step", true}};
  std::unique_ptr<ScreenReader> reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    GtkWidget* window = nullptr;
    CommandBox* command = nullptr;
    Ref<OnboardingWindow> onboarding;
    if (c.wizard) {
      SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                             new_probe_desktop_components(
                                 DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                             nullptr};
      std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
          app(), probe_component_states(probe_fake_setup_status({}, true)), ports, nullptr,
          ShortcutDesktop{std::optional<std::shared_ptr<DesktopShortcuts>>(nullptr),
                          DaemonWatch::None});
      onboarding = retain(wizard->onboarding_window());
      Ref<OnboardingShortcut> step = retain(wizard->shortcut_step());
      wizard.reset();
      window = GTK_WIDGET(onboarding.get());
      ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
      GtkWidget* forward = GTK_WIDGET(get_onboarding_forward_button(onboarding).get());
      for (int next = 0; next < 2 && onboarding_visible_page_tag(onboarding) != "shortcut";
           ++next) {
        g_signal_emit_by_name(forward, "clicked");
        settle();
      }
      ASSERT_TRUE(
          iterate_until([&] { return onboarding_visible_page_tag(onboarding) == "shortcut"; }));
      command = get_shortcut_step_command(step).get();
    } else {
      MainWindow* main_window = open_main_window();
      ASSERT_NE(main_window, nullptr);
      window = GTK_WIDGET(main_window);
      command = VESK_COMMAND_BOX(find_widget(window, [](GtkWidget* widget) {
        return VESK_IS_COMMAND_BOX(widget) && gtk_widget_is_drawable(widget);
      }));
    }
    ASSERT_NE(command, nullptr);
    settle();
    ASSERT_TRUE(gtk_widget_is_drawable(GTK_WIDGET(command)));
    if (!reader)
      reader = start_reader(GTK_WINDOW(window));
    else
      ASSERT_TRUE(focus_window(GTK_WINDOW(window)));
    ASSERT_TRUE(reader);
    GtkWidget* label = GTK_WIDGET(command_box_get_label(command));
    GtkWidget* copy = GTK_WIDGET(command_box_get_copy_button(command));

    // Forward: from wherever the focus is, Tab comes to the command, then
    // to its Copy button.
    std::string passed;
    const std::size_t before = reader->mark();
    bool reached = false;
    for (int press = 0; press < 40 && !reached; ++press) {
      ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
      GtkWidget* focus = focus_of(window);
      passed += describe(focus) + " ";
      reached = focus == label || focus == copy;
    }
    ASSERT_TRUE(reached) << "Tab passed " << passed << "\n" << reader->transcript();
    EXPECT_EQ(focus_of(window), label) << "Tab reached Copy before the command";
    const std::size_t on_copy = reader->mark();
    ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
    EXPECT_EQ(focus_of(window), copy);
    EXPECT_TRUE(reader->wait_for_text(on_copy, "Copy command push button")) << reader->transcript();
    EXPECT_TRUE(reader->wait_for_text(on_copy, manual_binding)) << reader->transcript();
    settle();
    EXPECT_EQ(times_said(*reader, before, manual_binding), 1u) << reader->transcript();

    // Backward: on past it, then Shift+Tab back to Copy and the command.
    ASSERT_TRUE(reader->press(window, GDK_KEY_Tab));
    const std::size_t back = reader->mark();
    ASSERT_TRUE(reader->press(window, GDK_KEY_Tab, GDK_SHIFT_MASK));
    EXPECT_EQ(focus_of(window), copy);
    EXPECT_TRUE(reader->wait_for_text(back, manual_binding)) << reader->transcript();
    ASSERT_TRUE(reader->press(window, GDK_KEY_Tab, GDK_SHIFT_MASK));
    EXPECT_EQ(focus_of(window), label);
    settle();
    EXPECT_EQ(times_said(*reader, back, manual_binding), 1u) << reader->transcript();
    for (const std::string& said : reader->spoken())
      EXPECT_THAT(class_names_in(said), IsEmpty()) << said;
    std::printf("Orca at the command to bind on %s:\n%s", c.where, reader->transcript().c_str());
    gtk_window_destroy(GTK_WINDOW(window));
    settle();
  }
}

// The capture says what to press as it starts; "Replace Shortcut?" says
// what it would take the chord from as it opens, once, and the focus is
// back in the capture when it closes, beside a window manager.
TEST_F(WalkTest, TheCaptureSaysItsPromptAndTheReplaceDialogWhatItReplaces) {
  std::string why;
  std::unique_ptr<WindowManager> manager = WindowManager::start(why);
  ASSERT_TRUE(manager) << why;
  ShortcutStepUnderReader shown;
  ASSERT_NO_FATAL_FAILURE(open_shortcut_step(Conflict{"Lock screen", false, "gnome"}, shown));
  GtkWidget* window = shown.window;
  ScreenReader* reader = shown.reader.get();
  GtkWidget* cancel = shown.cancel;
  const std::shared_ptr<FakeDesktopShortcuts>& port = shown.port;

  const std::size_t before_capture = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  EXPECT_EQ(focus_of(window), cancel);
  EXPECT_TRUE(reader->wait_for_text(before_capture, "Press the new shortcut…"))
      << reader->transcript();
  // The capture holds the keyboard, so that the desktop's chords reach it.
  EXPECT_TRUE(keyboard_grabbed(window));

  const std::string body = "Super + L is already used for “Lock screen”. Replacing it removes "
                           "it from there.";
  const std::size_t before_dialog = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_l, GDK_SUPER_MASK));
  GtkWidget* dialog = wait_for_dialog(window);
  ASSERT_NE(dialog, nullptr);
  // The capture holds no keyboard grab once the dialog is up: under a grab
  // the manager's focus would not count, and the dialog's keys would go to
  // the wizard's window.
  EXPECT_FALSE(keyboard_grabbed(dialog)) << "the capture still holds the keyboard";
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }))
      << "the window manager gave the dialog no focus";
  EXPECT_TRUE(reader->wait_for_text(before_dialog, body)) << reader->transcript();
  // On to Replace and back: the body was said once, as the dialog opened.
  ASSERT_TRUE(reader->press(dialog, GDK_KEY_Tab));
  ASSERT_TRUE(reader->press(dialog, GDK_KEY_Tab, GDK_SHIFT_MASK));
  settle();
  EXPECT_EQ(times_said(*reader, before_dialog, body), 1u) << reader->transcript();

  // Escape keeps the other action's chord; the capture goes on, and the
  // focus is back on its Cancel in the wizard's window.
  const std::size_t before_close = reader->mark();
  ASSERT_TRUE(reader->press(dialog, GDK_KEY_Escape));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }))
      << "the focus did not come back to the wizard";
  settle();
  EXPECT_EQ(focus_of(window), cancel);
  EXPECT_TRUE(keyboard_grabbed(window)) << "the capture went on without the keyboard";
  EXPECT_TRUE(reader->wait_for_text(before_close, "Cancel push button")) << reader->transcript();
  EXPECT_EQ(port->count("release"), 0);
  for (const std::string& said : reader->spoken())
    EXPECT_THAT(class_names_in(said), IsEmpty()) << said;
  std::printf("Orca in the capture and Replace Shortcut?:\n%s", reader->transcript().c_str());
  gtk_window_destroy(GTK_WINDOW(window));
}

// Beside a window manager, a dialog opened by keyboard gives the focus back
// to the control that opened it when it closes: "Install more models", and
// a failure's Details (to the row the failure was about, as its toast may be
// gone). The report's text is read as it stands: no word joiner is said in
// "vesk-whisper" or "--user".
TEST_F(WalkTest, DialogsGiveTheFocusBackUnderAWindowManager) {
  std::string why;
  std::unique_ptr<WindowManager> manager = WindowManager::start(why);
  ASSERT_TRUE(manager) << why;
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);

  GtkWidget* open = find_widget(window, [](GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) && !label_texts(widget).empty() &&
           label_texts(widget).front() == "Install more models";
  });
  ASSERT_NE(open, nullptr);
  gtk_widget_grab_focus(open);
  settle();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  GtkWidget* install = wait_for_dialog(window);
  ASSERT_NE(install, nullptr);
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(install)); }))
      << "the window manager gave the dialog no focus";
  settle();
  const std::size_t before_close = reader->mark();
  ASSERT_TRUE(reader->press(install, GDK_KEY_Escape));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  settle();
  EXPECT_EQ(focus_of(window), open) << describe(focus_of(window));
  EXPECT_TRUE(reader->wait_for_text(before_close, "Install more models")) << reader->transcript();

  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_NE(whisper, nullptr);
  machine->refuse_switch = true;
  gtk_widget_grab_focus(whisper);
  const std::size_t before_switch = reader->mark();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  ASSERT_TRUE(reader->wait_for_text(before_switch, "Changing to Whisper failed"))
      << reader->transcript();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(whisper); }));
  settle();
  GtkWidget* details =
      find_button_labelled(GTK_WIDGET(main_window_get_overlay(main_window)), "Details");
  ASSERT_NE(details, nullptr);
  gtk_widget_grab_focus(details);
  settle();
  ASSERT_TRUE(reader->press(window, GDK_KEY_space));
  GtkWidget* report = wait_for_dialog(window);
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(report)); }))
      << "the window manager gave the report no focus";
  settle();
  // Shift+Tab from Copy Details goes to the details' text, which Orca reads.
  GtkWidget* text =
      GTK_WIDGET(operation_error_dialog_get_details_label(VESK_OPERATION_ERROR_DIALOG(report)));
  const std::size_t before_text = reader->mark();
  for (int press = 0; press < 6 && focus_of(report) != text; ++press)
    ASSERT_TRUE(reader->press(report, GDK_KEY_Tab, GDK_SHIFT_MASK));
  ASSERT_EQ(focus_of(report), text);
  EXPECT_TRUE(reader->wait_for_text(before_text, "Message:")) << reader->transcript();
  settle();
  for (const std::string& said : reader->spoken_since(before_text)) {
    EXPECT_EQ(said.find("\u2060"), std::string::npos) << "a word joiner in '" << said << "'";
    EXPECT_EQ(said.find("joiner"), std::string::npos) << said;
  }
  const std::size_t before_report_close = reader->mark();
  ASSERT_TRUE(reader->press(report, GDK_KEY_Escape));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  settle();
  EXPECT_EQ(focus_of(window), whisper) << describe(focus_of(window));
  EXPECT_TRUE(reader->wait_for_text(before_report_close, "Whisper")) << reader->transcript();

  // A report whose details name a plug and an option: read as they stand,
  // and the focus comes back to the row again.
  open_failure_report(FailureReport{"Setting up Whisper failed", "The service did not start.",
                                    "Executable: systemctl\nArguments: --user restart "
                                    "drup.vesk.vesk-whisper.service\nExit status: 1\nMessage: "
                                    "Job for drup.vesk.vesk-whisper.service failed"},
                      GTK_WINDOW(window));
  GtkWidget* plug_report = wait_for_dialog(window);
  ASSERT_NE(plug_report, nullptr);
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(plug_report)); }));
  settle();
  GtkWidget* plug_text = GTK_WIDGET(
      operation_error_dialog_get_details_label(VESK_OPERATION_ERROR_DIALOG(plug_report)));
  const std::size_t before_plug = reader->mark();
  for (int press = 0; press < 6 && focus_of(plug_report) != plug_text; ++press)
    ASSERT_TRUE(reader->press(plug_report, GDK_KEY_Tab, GDK_SHIFT_MASK));
  ASSERT_EQ(focus_of(plug_report), plug_text);
  EXPECT_TRUE(reader->wait_for_text(before_plug, "--user restart drup.vesk.vesk-whisper.service"))
      << reader->transcript();
  settle();
  for (const std::string& said : reader->spoken_since(before_plug))
    EXPECT_EQ(said.find("\u2060"), std::string::npos) << "a word joiner in '" << said << "'";
  ASSERT_TRUE(reader->press(plug_report, GDK_KEY_Escape));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  settle();
  EXPECT_EQ(focus_of(window), whisper) << describe(focus_of(window));
  for (const std::string& said : reader->spoken())
    EXPECT_THAT(class_names_in(said), IsEmpty()) << said;
  std::printf("Orca beside openbox:\n%s", reader->transcript().c_str());
}

// Beside a window manager a window GTK counts as mapped is shown by the
// server only once the manager has framed it: focused at once, as each
// case's window is, it gets the focus once shown, and the program goes on
// (GDK ends it on an X error nobody trapped). Each time a new window.
TEST_F(WalkTest, AWindowFocusedAsItOpensBesideAWindowManagerGetsTheFocus) {
  std::string why;
  std::unique_ptr<WindowManager> manager = WindowManager::start(why);
  ASSERT_TRUE(manager) << why;
  for (int opened = 0; opened < 5; ++opened) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), gtk_button_new_with_label("Focus"));
    gtk_window_present(GTK_WINDOW(window));
    EXPECT_TRUE(focus_window(GTK_WINDOW(window))) << "window " << opened;
    gtk_window_destroy(GTK_WINDOW(window));
    settle();
  }
}

// Starts openbox, asks it to quit as a user's session might, and ends the
// helper with it gone.
void quit_a_window_manager() {
  std::string why;
  std::unique_ptr<WindowManager> manager = WindowManager::start(why);
  ASSERT_TRUE(manager) << why;
  const char* argv[] = {"openbox", "--exit", nullptr};
  ErrorSlot error;
  Ref<GSubprocess> exit = adopt(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, error.out()));
  ASSERT_TRUE(exit);
  ASSERT_TRUE(iterate_until([&] { return !manager->running(); }))
      << "openbox did not quit when asked";
  EXPECT_NE(manager->why_ended().find("its output:"), std::string::npos);
}

// A window manager that quits during a case fails it, with what it wrote:
// the case's windows were without one, whatever it showed.
TEST_F(WalkTest, AWindowManagerThatQuitsFailsTheCase) {
  EXPECT_NONFATAL_FAILURE(quit_a_window_manager(),
                          "the window manager was gone before the end of the case");
}

} // namespace
} // namespace vesk::test
