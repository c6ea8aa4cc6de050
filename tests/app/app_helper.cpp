// The application code run as a separate process, for what one process
// cannot show of itself: a second launch of a running application, and the
// theme name captured when the toolkit starts.
//
//   app-helper launch ID   builds the application under ID and runs it, as
//                          vesk-config does; prints "activated" when this
//                          process's own activation handler ran
//   app-helper theme NAME  starts the toolkit, sets gtk-theme-name to NAME,
//                          and prints the captured start-up name, the name
//                          the XSettings fallback uses and the current one
#include "app/appearance.hpp"
#include "app/application.hpp"
#include "platform/xsettings_appearance.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string shown(const std::optional<std::string>& name) {
  return name ? *name : "(none)";
}

int launch(const char* id) {
  vesk::start_toolkit();
  vesk::Ref<AdwApplication> application = vesk::build_application(id);
  g_signal_connect(application.get(), "activate", G_CALLBACK(+[](GApplication* app, gpointer) {
                     std::puts("activated");
                     std::fflush(stdout);
                     vesk::on_activate(app);
                   }),
                   nullptr);
  return g_application_run(G_APPLICATION(application.get()), 0, nullptr);
}

int theme(const char* name) {
  const bool started = vesk::start_toolkit();
  if (started)
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr);
  vesk::XsettingsAppearance fallback(std::nullopt);
  std::printf("started %s\ninitial %s\nfallback %s\ncurrent %s\ndark %s\n", started ? "yes" : "no",
              shown(vesk::initial_theme_name()).c_str(), shown(fallback.theme_name()).c_str(),
              shown(vesk::read_gtk_theme_name()).c_str(),
              started && fallback.appearance().prefer_dark ? "yes" : "no");
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "launch") == 0)
    return launch(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "theme") == 0)
    return theme(argv[2]);
  std::fputs("usage: app-helper launch ID | theme NAME\n", stderr);
  return 2;
}
