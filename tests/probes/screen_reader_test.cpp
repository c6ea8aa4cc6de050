// What Orca itself says as a user goes through the main window and the
// wizard by keyboard (XTEST through the test's display): a failed switch
// and a failed set-up install are spoken, no class name is said anywhere on
// the way, and after a switch, after Next and after the failure report
// closes the focus is where the user was, so that the next Tab goes on
// from there. Orca's own log says what it handed to speech.
#include "screen_reader.hpp"

#include "adapters/drup_backend.hpp"
#include "app/application.hpp"
#include "app/main_window.hpp"
#include "platform-core/product.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_setup_wizards.hpp"
#include "setup/setup_wizard.hpp"
#include "ui/backend_page.hpp"
#include "ui/navigation_view.hpp"
#include "ui/onboarding_components.hpp"
#include "ui/toast_overlay.hpp"
#include "ui/visible_dialog.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::IsEmpty;

// The words of what Orca said that are names of registered classes
// ("GtkStackPage", "GtkImage", "BalancedLabel"), with the utterance.
std::vector<std::string> spoken_class_names(const std::vector<std::string>& utterances) {
  std::vector<std::string> found;
  for (const std::string& said : utterances) {
    std::string words = said;
    for (char& c : words)
      if (!g_ascii_isalnum(c) && c != '_')
        c = ' ';
    std::istringstream in(words);
    for (std::string word; in >> word;)
      if (g_type_from_name(word.c_str()) != 0)
        found.push_back(word + " in '" + said + "'");
  }
  return found;
}

TEST(SpokenClassNames, AreTheWordsThatNameAClass) {
  g_type_ensure(GTK_TYPE_STACK_PAGE);
  g_type_ensure(GTK_TYPE_IMAGE);
  EXPECT_THAT(spoken_class_names({"GtkStackPage panel.", "GtkImage Back push button.",
                                  "Details push button.", "Changing to Whisper failed"}),
              ::testing::ElementsAre("GtkStackPage in 'GtkStackPage panel.'",
                                     "GtkImage in 'GtkImage Back push button.'"));
}

std::string current_test_id() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(application_id) + ".Test.Reader." + info->name() + ".p" +
         std::to_string(getpid());
}

GtkWidget* focus_of(GtkWidget* window) {
  return gtk_root_get_focus(GTK_ROOT(window));
}

class ScreenReaderTest : public UiTest {
protected:
  ScreenReaderTest() : application_(build_application(current_test_id().c_str())) {
    g_application_register(G_APPLICATION(application_.get()), nullptr, nullptr);
    // The windows read a probe machine, never the system.
    StartupHooks hooks;
    hooks.build_window_adapters = [machine = machine] { return probe_machine_adapters(machine); };
    set_startup_hooks(G_APPLICATION(application_.get()), std::move(hooks));
  }

  void SetUp() override {
    const std::string missing = ScreenReader::missing();
    if (!missing.empty())
      GTEST_SKIP() << missing;
  }

  GtkApplication* app() const { return GTK_APPLICATION(application_.get()); }

  // Orca, started once the window shows, with the window active.
  std::unique_ptr<ScreenReader> start_reader(GtkWindow* window) {
    std::string why;
    std::unique_ptr<ScreenReader> reader = ScreenReader::start(why);
    EXPECT_TRUE(reader) << why;
    if (reader)
      EXPECT_TRUE(focus_window(window));
    return reader;
  }

  // Presses Tab until `reached` holds for the focus widget (`limit` presses
  // at the most); whether it did.
  bool tab_until(GtkWidget* window, const std::function<bool(GtkWidget*)>& reached,
                 int limit = 40) {
    passed.clear();
    for (int press = 0; press < limit; ++press) {
      GtkWidget* focus = focus_of(window);
      passed += std::string(focus ? G_OBJECT_TYPE_NAME(focus) : "none") + " ";
      if (focus && reached(focus))
        return true;
      if (!press_key(window, GDK_KEY_Tab))
        return false;
    }
    GtkWidget* focus = focus_of(window);
    return focus && reached(focus);
  }

  std::shared_ptr<ProbeMachine> machine = new_probe_machine();
  std::string passed; // the focus widgets' classes on the last Tab walk

private:
  Ref<AdwApplication> application_;
};

// Keeps the toast `overlay` shows from timing out, as a pointer resting on
// it does: the test's steps after a failure may take longer than the
// toast's seconds on a slow build, and the report must still be there to
// open. False when no toast is shown.
bool hold_shown_toast(VeskToastOverlay* overlay) {
  GtkWidget* toast = find_widget(GTK_WIDGET(overlay), [](GtkWidget* widget) {
    return VESK_IS_TOAST_WIDGET(widget) && gtk_widget_get_mapped(widget);
  });
  if (!toast)
    return false;
  Ref<GListModel> controllers = adopt(gtk_widget_observe_controllers(toast));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    Ref<GObject> controller = adopt(G_OBJECT(g_list_model_get_item(controllers, i)));
    if (GTK_IS_EVENT_CONTROLLER_MOTION(controller.get())) {
      g_signal_emit_by_name(controller.get(), "enter", 0.0, 0.0);
      return true;
    }
  }
  return false;
}

GtkWidget* chooser_row(GtkWidget* window, const char* title) {
  return find_widget(window, [&](GtkWidget* widget) {
    return ADW_IS_ACTION_ROW(widget) &&
           g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(widget)), title) == 0;
  });
}

TEST_F(ScreenReaderTest, TheMainWindowSpeaksAFailedSwitchAndKeepsTheFocus) {
  show_main_window(app(), main_window_services(G_APPLICATION(app())));
  GList* windows = gtk_application_get_windows(app());
  ASSERT_NE(windows, nullptr);
  MainWindow* main_window = VESK_MAIN_WINDOW(windows->data);
  GtkWidget* window = GTK_WIDGET(main_window);
  ASSERT_TRUE(iterate_until([&] {
    return VESK_IS_BACKEND_PAGE(
        navigation_view_get_visible_page(main_window_get_backend_nav(main_window)));
  }));
  settle();
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);

  // Tab to Whisper's row in the chooser, as a user does (of a group of
  // radios only the active one is a Tab stop).
  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_NE(whisper, nullptr);
  ASSERT_TRUE(tab_until(window, [&](GtkWidget* focus) { return focus == whisper; }))
      << passed << "\n"
      << reader->transcript();
  ASSERT_TRUE(reader->wait_for_text(0, "Whisper")) << reader->transcript();

  // Space chooses it; the machine refuses the switch.
  machine->refuse_switch = true;
  const std::size_t before_switch = reader->mark();
  VeskToastOverlay* overlay = main_window_get_overlay(main_window);
  ASSERT_TRUE(press_key(window, GDK_KEY_space));
  ASSERT_TRUE(iterate_until([&] { return hold_shown_toast(overlay); }));
  EXPECT_TRUE(reader->wait_for_text(before_switch, "Changing to Whisper failed"))
      << reader->transcript();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(whisper); }));
  settle();
  {
    SCOPED_TRACE("after the switch");
    EXPECT_EQ(focus_of(window), whisper);
    const std::vector<std::string> said = reader->spoken_since(before_switch);
    EXPECT_EQ(std::count(said.begin(), said.end(), "Changing to Whisper failed"), 1)
        << reader->transcript();
  }

  // The next Tab goes on in Whisper's row (its languages button), and Orca
  // says where it went.
  const std::size_t before_tab = reader->mark();
  ASSERT_TRUE(press_key(window, GDK_KEY_Tab));
  GtkWidget* next = focus_of(window);
  EXPECT_TRUE(next && next != whisper && gtk_widget_is_ancestor(next, whisper))
      << (next ? G_OBJECT_TYPE_NAME(next) : "no focus");
  EXPECT_TRUE(reader->wait_for_text(before_tab, "push button")) << reader->transcript();

  // The failure report, opened from the toast and closed again, gives the
  // focus back to where the user was when the failure was shown.
  GtkWidget* details = find_button_labelled(GTK_WIDGET(overlay), "Details");
  ASSERT_NE(details, nullptr);
  g_signal_emit_by_name(details, "clicked");
  ASSERT_TRUE(iterate_until([&] { return window_visible_dialog(GTK_WINDOW(window)); }));
  settle();
  gtk_window_destroy(window_visible_dialog(GTK_WINDOW(window)));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  settle();
  EXPECT_EQ(focus_of(window), whisper);

  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca in the main window:\n%s", reader->transcript().c_str());
}

// A failure's Details are reached by keys alone, however many Tab presses
// away they are: the failure toast waits for its reader. Space opens the
// report, Escape closes it, and the focus is back on the row the user chose.
TEST_F(ScreenReaderTest, TheFailureToastsDetailsAreReachedByKeysAndTheFocusComesBack) {
  show_main_window(app(), main_window_services(G_APPLICATION(app())));
  GList* windows = gtk_application_get_windows(app());
  ASSERT_NE(windows, nullptr);
  MainWindow* main_window = VESK_MAIN_WINDOW(windows->data);
  GtkWidget* window = GTK_WIDGET(main_window);
  ASSERT_TRUE(iterate_until([&] {
    return VESK_IS_BACKEND_PAGE(
        navigation_view_get_visible_page(main_window_get_backend_nav(main_window)));
  }));
  settle();
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);

  GtkWidget* whisper = chooser_row(window, "Whisper");
  ASSERT_NE(whisper, nullptr);
  ASSERT_TRUE(tab_until(window, [&](GtkWidget* focus) { return focus == whisper; })) << passed;
  machine->refuse_switch = true;
  const std::size_t before_switch = reader->mark();
  ASSERT_TRUE(press_key(window, GDK_KEY_space));
  ASSERT_TRUE(reader->wait_for_text(before_switch, "Changing to Whisper failed"))
      << reader->transcript();
  ASSERT_TRUE(iterate_until([&] { return gtk_widget_is_sensitive(whisper); }));
  settle();
  ASSERT_EQ(focus_of(window), whisper);

  // On through the rest of the window's stops to the toast's Details.
  VeskToastOverlay* overlay = main_window_get_overlay(main_window);
  const std::size_t before_tabs = reader->mark();
  ASSERT_TRUE(tab_until(
      window,
      [&](GtkWidget* focus) {
        return focus == find_button_labelled(GTK_WIDGET(overlay), "Details");
      },
      120))
      << passed;
  EXPECT_TRUE(reader->wait_for_text(before_tabs, "Details push button")) << reader->transcript();

  // Space opens the report over the window; it takes the keyboard as a
  // window manager would give it.
  ASSERT_TRUE(press_key(window, GDK_KEY_space));
  Ref<GtkWindow> report;
  ASSERT_TRUE(iterate_until([&] {
    report = window_visible_dialog(GTK_WINDOW(window));
    return static_cast<bool>(report);
  }));
  ASSERT_TRUE(focus_window(report));
  WeakRef<GtkWindow> weak_report(report.get());
  report.reset();
  ASSERT_TRUE(press_key(GTK_WIDGET(weak_report.get().get()), GDK_KEY_Escape));
  ASSERT_TRUE(iterate_until([&] { return !window_visible_dialog(GTK_WINDOW(window)); }));
  settle();
  EXPECT_EQ(focus_of(window), whisper);
  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
}

TEST_F(ScreenReaderTest, TheWizardSpeaksEveryStepTheProgressAndAFailedInstall) {
  machine->nothing_installed = true;
  machine->set_install_held("vesk", true);
  machine->set_install_held("vesk-parakeet", true);
  SetupWizardPorts ports{std::make_shared<DrupBackend>(machine, machine), machine,
                         new_probe_desktop_components(
                             DesktopComponentStatus::of(DesktopComponentStatus::Kind::Active)),
                         nullptr};
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
      app(), probe_component_states(probe_fake_setup_status({}, false)), ports);
  Ref<OnboardingWindow> onboarding = retain(wizard->onboarding_window());
  Ref<OnboardingComponents> components = retain(wizard->components_step());
  wizard.reset(); // the window owns it
  GtkWidget* window = GTK_WIDGET(onboarding.get());
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  std::unique_ptr<ScreenReader> reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(reader);

  // Welcome: Tab to Next, Space.
  GtkWidget* forward = GTK_WIDGET(get_onboarding_forward_button(onboarding).get());
  ASSERT_TRUE(tab_until(window, [&](GtkWidget* focus) { return focus == forward; }))
      << reader->transcript();
  ASSERT_TRUE(reader->wait_for_text(0, "Next push button")) << reader->transcript();
  const std::size_t before_next = reader->mark();
  ASSERT_TRUE(press_key(window, GDK_KEY_space));
  ASSERT_TRUE(
      iterate_until([&] { return onboarding_visible_page_tag(onboarding) == "components"; }));
  settle();
  GtkWidget* install = GTK_WIDGET(get_components_install_button(components).get());
  {
    SCOPED_TRACE("after Next");
    EXPECT_EQ(focus_of(window), install);
    EXPECT_TRUE(reader->wait_for_text(before_next, "Install all components"))
        << reader->transcript();
  }

  // Installing, with its progress, said on the focused install button.
  const std::size_t before_install = reader->mark();
  ASSERT_TRUE(press_key(window, GDK_KEY_space));
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing Dictation app"))
      << reader->transcript();
  machine->set_held_progress(42);
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing Dictation app (42%)"))
      << reader->transcript();
  machine->set_held_progress(std::nullopt);
  machine->set_install_held("vesk", false);
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing speech-to-text model"))
      << reader->transcript();

  // The model's install fails: its toast is said, once, and the focus
  // stays on the install button.
  machine->set_install_failure(std::string("no space left on device"));
  machine->set_install_held("vesk-parakeet", false);
  EXPECT_TRUE(reader->wait_for_text(before_install, "Installing the speech-to-text model failed"))
      << reader->transcript();
  settle();
  {
    SCOPED_TRACE("after the failure");
    const std::vector<std::string> said = reader->spoken_since(before_install);
    EXPECT_EQ(std::count(said.begin(), said.end(), "Installing the speech-to-text model failed"), 1)
        << reader->transcript();
    EXPECT_EQ(focus_of(window), install);
  }

  // Again, and it goes through to the shortcut step, which Orca reads.
  machine->set_install_failure(std::nullopt);
  const std::size_t before_retry = reader->mark();
  ASSERT_TRUE(press_key(window, GDK_KEY_space));
  ASSERT_TRUE(iterate_until([&] { return onboarding_visible_page_tag(onboarding) == "shortcut"; },
                            std::chrono::seconds(90)))
      << reader->transcript();
  settle();
  EXPECT_NE(focus_of(window), nullptr);
  const std::size_t on_shortcut = reader->mark();
  ASSERT_TRUE(press_key(window, GDK_KEY_Tab));
  EXPECT_TRUE(reader->wait_for(on_shortcut, [](const std::string& said) { return said != "tab "; }))
      << reader->transcript();
  EXPECT_TRUE(reader->wait_for_text(before_retry, "How to dictate")) << reader->transcript();

  EXPECT_THAT(spoken_class_names(reader->spoken()), IsEmpty()) << reader->transcript();
  std::printf("Orca in the wizard:\n%s", reader->transcript().c_str());
  gtk_window_destroy(GTK_WINDOW(window));
}

} // namespace
} // namespace vesk::test
