// The screen reader tests' shared fixture.
#include "screen_reader_fixture.hpp"

#include "platform-core/product.hpp"
#include "probes/probe_adapters.hpp"
#include "ui/backend_page.hpp"
#include "ui/navigation_view.hpp"

#include <unistd.h>

#include <string>

namespace vesk::test {
namespace {

std::string current_test_id(const char* program) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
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
  hooks.build_window_adapters = [machine = machine] { return probe_machine_adapters(machine); };
  set_startup_hooks(G_APPLICATION(application_.get()), std::move(hooks));
}

void ScreenReaderFixture::SetUp() {
  const std::string missing = ScreenReader::missing();
  if (!missing.empty())
    GTEST_SKIP() << missing;
}

std::unique_ptr<ScreenReader> ScreenReaderFixture::start_reader(GtkWindow* window) {
  std::string why;
  std::unique_ptr<ScreenReader> reader = ScreenReader::start(why);
  EXPECT_TRUE(reader) << why;
  if (reader) {
    EXPECT_TRUE(focus_window(window));
  }
  return reader;
}

MainWindow* ScreenReaderFixture::open_main_window(std::optional<MainWindowServices> services) {
  show_main_window(app(),
                   services ? std::move(*services) : main_window_services(G_APPLICATION(app())));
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

} // namespace vesk::test
