// The screen reader tests' shared fixture.
#include "screen_reader_fixture.hpp"

#include "adapters/drup_backend.hpp"
#include "model_views/install_control.hpp"
#include "platform-core/product.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "probes/probe_setup_wizards.hpp"
#include "ui/backend_page.hpp"
#include "ui/install_models_dialog.hpp"
#include "ui/navigation_view.hpp"
#include "ui/visible_dialog.hpp"

#include <unistd.h>

#include <string>

namespace vesk::test {
namespace {

// Builds what a screen reader test needs: an application with an id of its own, windows that read
// a probe machine, and Orca started beside one of them. The constructor registers the application
// and then sets its start-up hooks, so windows opened later take their adapters from the probe
// machine the test controls. The open_ methods bring a window to a known state by turning the main
// loop until a condition holds. Methods that return void stop at a fatal assertion, which ends
// only that method, so a caller wraps them in ASSERT_NO_FATAL_FAILURE.
std::string current_test_id(const char* program) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The "p" is needed because no element of an application id may begin with a digit: process 4711
  // gives a last element of "p4711".
  return std::string(application_id) + ".Test." + program + "." + info->name() + ".p" +
         std::to_string(getpid());
}

} // namespace

GtkWidget* focus_of(GtkWidget* window) {
  return gtk_root_get_focus(GTK_ROOT(window));
}

ScreenReaderFixture::ScreenReaderFixture(const char* program)
    : application_(build_application(current_test_id(program).c_str())) {
  g_application_register(G_APPLICATION(application_.get()), nullptr, nullptr);
  // The windows read a probe machine, never the system.
  StartupHooks hooks;
  // The hook holds its own share of the machine, the same object a test changes, so setting
  // refuse_switch after a window has opened still reaches it.
  hooks.build_window_adapters = [machine = machine] { return probe_machine_adapters(machine); };
  set_startup_hooks(G_APPLICATION(application_.get()), std::move(hooks));
}

void ScreenReaderFixture::SetUp() {
  // A skip in SetUp also keeps the test's body from running.
  const std::string missing = ScreenReader::missing();
  if (!missing.empty())
    GTEST_SKIP() << missing;
}

std::unique_ptr<ScreenReader> ScreenReaderFixture::start_reader(GtkWindow* window) {
  std::string why;
  std::unique_ptr<ScreenReader> reader = ScreenReader::start(why);
  EXPECT_TRUE(reader) << why;
  if (reader) {
    // Focus is asked for only after Orca has said that it is on. These checks are not fatal, so a
    // caller must test the returned pointer itself.
    EXPECT_TRUE(focus_window(window));
  }
  return reader;
}

MainWindow* ScreenReaderFixture::open_main_window(std::optional<MainWindowServices> services) {
  show_main_window(app(),
                   services ? std::move(*services) : main_window_services(G_APPLICATION(app())));
  // GTK lists the most recently focused window first; the list and the window are borrowed.
  GList* windows = gtk_application_get_windows(app());
  MainWindow* window = windows ? VESK_MAIN_WINDOW(windows->data) : nullptr;
  EXPECT_NE(window, nullptr);
  if (window) {
    EXPECT_TRUE(iterate_until([&] {
      return VESK_IS_BACKEND_PAGE(
          navigation_view_get_visible_page(main_window_get_backend_nav(window)));
    }));
  }
  settle();
  return window;
}

void ScreenReaderFixture::open_install_dialog_at_funasr(GtkWidget*& dialog, GtkWidget*& button) {
  // Cleared first and set only at the end, so a fatal failure in between leaves both null.
  dialog = nullptr;
  button = nullptr;
  MainWindow* main_window = open_main_window();
  ASSERT_NE(main_window, nullptr);
  GtkWidget* window = GTK_WIDGET(main_window);
  GtkWidget* open = find_widget(window, [](GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) && !label_texts(widget).empty() &&
           label_texts(widget).front() == "Install more models";
  });
  ASSERT_NE(open, nullptr);
  g_signal_emit_by_name(open, "clicked");
  GtkWidget* shown_dialog = nullptr;
  // The click may not show the dialog at once, and a widget takes focus only when mapped, so both
  // are awaited.
  ASSERT_TRUE(iterate_until([&] {
    Ref<GtkWindow> shown = window_visible_dialog(GTK_WINDOW(window));
    shown_dialog =
        shown && VESK_IS_INSTALL_MODELS_DIALOG(shown.get()) ? GTK_WIDGET(shown.get()) : nullptr;
    return shown_dialog && gtk_widget_get_mapped(shown_dialog);
  }));
  GtkWidget* install = nullptr;
  for (AdwActionRow* row : get_install_dialog_rows(VESK_INSTALL_MODELS_DIALOG(shown_dialog)))
    if (g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), "FunASR") == 0)
      install = find_widget(GTK_WIDGET(row),
                            [](GtkWidget* widget) { return VESK_IS_INSTALL_CONTROL(widget); });
  ASSERT_NE(install, nullptr);
  dialog = shown_dialog;
  button = GTK_WIDGET(install_control_get_button(VESK_INSTALL_CONTROL(install)));
}

void ScreenReaderFixture::open_shortcut_step(const Conflict& super_l,
                                             ShortcutStepUnderReader& out) {
  // The dictation daemon is on the bus: its name is this test's.
  out.bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(out.bus);
  // The callback writes through a pointer into `out`, which must therefore stay where it is while
  // the name is owned.
  const guint name = g_bus_own_name_on_connection(
      out.bus, "com.halvaren.Vesk.Dictation", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) { *static_cast<bool*>(data) = true; },
      nullptr, &out.owned, nullptr);
  // Replaces the default deleter, which does nothing, with one that gives up the name and frees
  // the id.
  out.unown = std::unique_ptr<guint, void (*)(guint*)>(new guint(name), [](guint* id) {
    g_bus_unown_name(*id);
    delete id;
  });
  ASSERT_TRUE(iterate_until([&] { return out.owned; }));
  out.port = std::make_shared<FakeDesktopShortcuts>();
  out.port->accelerator = "<Super>j";
  out.port->conflict_table["<Super>l"] = {super_l};
  out.ports = SetupWizardPorts{std::make_shared<DrupBackend>(machine, machine), machine,
                               new_probe_desktop_components(DesktopComponentStatus::of(
                                   DesktopComponentStatus::Kind::Active)),
                               nullptr};
  std::shared_ptr<SetupWizard> wizard = open_setup_wizard_on_probe_machine(
      app(), probe_component_states(probe_fake_setup_status({}, true)), out.ports, nullptr,
      ShortcutDesktop{std::optional<std::shared_ptr<DesktopShortcuts>>(out.port),
                      DaemonWatch::SessionBus});
  // Both references are taken before the wizard's pointer is dropped below.
  out.onboarding = retain(wizard->onboarding_window());
  out.step = retain(wizard->shortcut_step());
  wizard.reset(); // the window owns it
  out.window = GTK_WIDGET(out.onboarding.get());
  GtkWidget* window = out.window;
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(window)));
  OnboardingWindow* onboarding = out.onboarding.get();
  GtkWidget* forward = GTK_WIDGET(get_onboarding_forward_button(onboarding).get());
  // Two clicks at most: with "components" between the first page and "shortcut" both are used, and
  // none if "shortcut" already shows.
  for (int next = 0; next < 2 && onboarding_visible_page_tag(onboarding) != "shortcut"; ++next) {
    g_signal_emit_by_name(forward, "clicked");
    settle();
  }
  ASSERT_TRUE(iterate_until([&] { return onboarding_visible_page_tag(onboarding) == "shortcut"; }));
  // Started only here, so the log holds nothing of the earlier steps.
  out.reader = start_reader(GTK_WINDOW(window));
  ASSERT_TRUE(out.reader);
  // Looked up afresh on each turn, until the button both exists and can be pressed.
  ASSERT_TRUE(iterate_until([&] {
    out.change = find_button_labelled(window, "Change shortcut");
    return out.change && gtk_widget_is_sensitive(out.change);
  }));
  out.cancel = find_button_labelled(window, "Cancel");
  ASSERT_NE(out.cancel, nullptr);
  // A Space pressed by the test now starts the capture.
  gtk_widget_grab_focus(out.change);
  settle();
}

} // namespace vesk::test
