// Measures how long the set-up wizard keeps the main loop from running
// while its peers are slow: the account's language from an AccountsService
// that answers after 900 ms, a set-up run against a drupd that answers each
// request after 300 ms, and the 10 s wait for a daemon that keeps its name,
// closed midway, and Install all while pkexec holds its prompt for 5 s and
// drupd answers each poll after 200 ms. A 10 ms timer records the longest
// gap between its firings (the stall meter of the tests).
// Prints the figures; checks nothing. Runs under the test harness.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "bus_fixtures.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "fake_drupd.hpp"
#include "log_checks.hpp"
#include "scripted_components.hpp"
#include "setup/setup_wizard.hpp"
#include "shortcut_fixture.hpp"
#include "stall_meter.hpp"
#include "ui/ui_helpers.hpp"
#include "ui_test_support.hpp"

#include <adwaita.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the wizards logged so far, read off the log on its way to the
// default writer: their offer lines and the install's end.
int offers_logged = 0;
bool install_done_logged = false;

GLogWriterOutput note_lines(GLogLevelFlags level, const GLogField* fields, gsize count,
                            gpointer data) {
  for (gsize i = 0; i < count; ++i)
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      const char* text = static_cast<const char*>(fields[i].value);
      if (g_str_has_prefix(text, "onboarding offer: "))
        ++offers_logged;
      if (std::strcmp(text, "onboarding install: done") == 0)
        install_done_logged = true;
    }
  return g_log_writer_default(level, fields, count, data);
}

long ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

const SetupAssessment complete_assessment{{SetupComponent::UserDaemons, ComponentStatus::Ready},
                                          {SetupComponent::Vesk, ComponentStatus::Ready},
                                          {SetupComponent::Model, ComponentStatus::Ready},
                                          {SetupComponent::StatusSurface, ComponentStatus::Ready}};

std::string tag(const SetupWizard& wizard) {
  NavigationPage* page =
      navigation_view_get_visible_page(get_onboarding_navigation(wizard.onboarding_window()).get());
  const char* text = page ? navigation_page_get_tag(page) : nullptr;
  return text ? text : "";
}

void click(GtkButton* button) {
  g_signal_emit_by_name(button, "clicked");
}
void click_forward(const SetupWizard& wizard) {
  click(get_onboarding_forward_button(wizard.onboarding_window()));
}
// Whether the components step shows a run under way (an install or a set-up).
bool busy(const SetupWizard& wizard) {
  GtkWidget* install = GTK_WIDGET(get_components_install_button(wizard.components_step()).get());
  return gtk_widget_has_css_class(install, "dim-label") && !gtk_widget_get_can_target(install);
}

struct Peers {
  TempDir dir;
  PathPrefix path{dir / "bin"};
  ScriptedDaemon daemon;
  FakeDrupd drupd;
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(drupd.socket_path());

  Peers() {
    daemon.own();
    write_script(dir / "bin" / "systemctl", "kill -USR1 " + daemon.pid() + "\n");
    drupd.set_router([](const std::string& line) -> std::optional<FakeReply> {
      FakeReply reply = sync_reply("[]");
      if (line.starts_with("GET /v2/connections"))
        reply = sync_reply(
            R"({"slots":[{"drup":"vesk-parakeet","slot":"provider","attrs":{"content":)"
            R"("inference-provider","task":"speech-to-text"},"connections":[{"drup":"vesk",)"
            R"("plug":"backend"}]}]})");
      reply.delay = 300ms;
      return reply;
    });
  }

  std::shared_ptr<SetupWizard> open(LanguageLookup languages) {
    SetupWizardOptions options;
    options.assessment = complete_assessment;
    options.ports = {std::make_shared<DrupBackend>(runner, client),
                     std::make_shared<SystemConfigurator>("vesk-config", runner, client),
                     std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{}),
                     nullptr};
    options.languages = std::move(languages);
    options.shortcuts = std::shared_ptr<DesktopShortcuts>(std::make_shared<FakeDesktopShortcuts>());
    options.has_nvidia_gpu = false;
    return build_setup_wizard(std::move(options));
  }
};

int bench() {
  PrivateBus system_bus;
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus.address().c_str(), TRUE);
  const char* source = std::getenv("VESK_TEST_SOURCE_DIR");
  ScriptedService accounts(
      {"/usr/bin/python3", std::string(source ? source : ".") + "/tests/backends/fake_accounts.py"},
      {{"DBUS_SYSTEM_BUS_ADDRESS", system_bus.address()}});
  accounts.command("delay 900");
  Peers peers;

  // 1. The account's language, 900 ms late, on a worker.
  {
    StallMeter meter;
    const Clock::time_point start = Clock::now();
    const int offers = offers_logged;
    std::shared_ptr<SetupWizard> wizard = peers.open(user_language_lookup());
    iterate_until([&] { return offers_logged > offers; }, 20s);
    std::printf("language from a slow AccountsService (900 ms): answered after %ld ms, longest "
                "main-loop stall %ld ms\n",
                ms(Clock::now() - start), static_cast<long>(meter.longest().count()));
    gtk_window_close(GTK_WINDOW(wizard->onboarding_window()));
    settle();
  }

  // 2. A set-up run against a drupd that answers after 300 ms.
  {
    std::shared_ptr<SetupWizard> wizard = peers.open(fixed_language_lookup({"en_US"}));
    iterate_until([&] {
      return wizard->shortcut_controller()->daemon_name_owner().kind ==
             DaemonNameOwner::Kind::Owner;
    });
    click_forward(*wizard); // Next to the components step
    settle();
    StallMeter meter;
    const Clock::time_point start = Clock::now();
    click_forward(*wizard);
    iterate_until([&] { return tag(*wizard) == "shortcut"; }, 30s);
    std::printf("set-up run against a slow drupd (300 ms a request): done after %ld ms, longest "
                "main-loop stall %ld ms\n",
                ms(Clock::now() - start), static_cast<long>(meter.longest().count()));
    gtk_window_close(GTK_WINDOW(wizard->onboarding_window()));
    settle();
  }

  // 3. The 10 s wait for a daemon that keeps its name, closed after 3 s.
  {
    peers.daemon.restart_moves(false);
    std::shared_ptr<SetupWizard> wizard = peers.open(fixed_language_lookup({"en_US"}));
    iterate_until([&] {
      return wizard->shortcut_controller()->daemon_name_owner().kind ==
             DaemonNameOwner::Kind::Owner;
    });
    click_forward(*wizard); // Next to the components step
    settle();
    StallMeter meter;
    click_forward(*wizard);
    iterate_for(3s);
    const bool waiting = busy(*wizard);
    std::weak_ptr<SetupWizard> weak = wizard;
    Ref<OnboardingWindow> window = retain(wizard->onboarding_window());
    wizard.reset();
    const Clock::time_point closing = Clock::now();
    gtk_window_close(GTK_WINDOW(window.get()));
    window.reset();
    iterate_until([&] { return weak.expired(); }, 20s);
    std::printf("daemon wait (10 s) closed after 3 s: still waiting %s, the wizard gone %ld ms "
                "after the close, longest main-loop stall %ld ms\n",
                waiting ? "yes" : "no", ms(Clock::now() - closing),
                static_cast<long>(meter.longest().count()));
  }

  // 4. Install all: pkexec holds its prompt open for 5 s while drupd
  // answers each poll of the changes after 200 ms with a growing download.
  {
    const char* program = std::getenv("VESK_CONFIG_BINARY");
    write_script(peers.dir / "bin" / "pkexec", "sleep 5\n\"$@\"\n");
    write_script(peers.dir / "bin" / "drup", "exit 0\n");
    auto polls = std::make_shared<std::atomic<int>>(0);
    peers.drupd.set_router([polls](const std::string& line) -> std::optional<FakeReply> {
      FakeReply reply = sync_reply("[]");
      if (line.starts_with("GET /v2/changes")) {
        const int poll = ++*polls;
        reply = sync_reply(
            R"([{"id":"9","kind":"install-drup","ready":false,"status":"Doing",)"
            R"("summary":"Install \"vesk-parakeet\" drup","tasks":[{"kind":"download-drup",)"
            R"("status":"Doing","progress":{"label":"vesk-parakeet","done":)" +
            std::to_string(poll * 20'000'000) +
            R"(,"total":775593984},"data":{"affected-drups":["vesk-parakeet"]}}]}])");
      }
      reply.delay = 200ms;
      return reply;
    });
    SetupWizardOptions options;
    options.assessment = {{SetupComponent::UserDaemons, ComponentStatus::Missing},
                          {SetupComponent::Vesk, ComponentStatus::Missing},
                          {SetupComponent::Model, ComponentStatus::Missing}};
    options.ports = {std::make_shared<DrupBackend>(peers.runner, peers.client),
                     std::make_shared<SystemConfigurator>(program ? program : "vesk-config",
                                                          peers.runner, peers.client),
                     std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{}),
                     nullptr};
    options.languages = fixed_language_lookup({"en_US"});
    options.shortcuts = std::shared_ptr<DesktopShortcuts>(std::make_shared<FakeDesktopShortcuts>());
    options.has_nvidia_gpu = false;
    const int offers = offers_logged;
    std::shared_ptr<SetupWizard> wizard = build_setup_wizard(std::move(options));
    iterate_until([&] { return offers_logged > offers; });
    click_forward(*wizard); // Next to the components step
    settle();
    StallMeter meter;
    const Clock::time_point start = Clock::now();
    click(get_components_install_button(wizard->components_step()));
    // The model's percentages as the step shows them.
    const std::string model = "Installing speech-to-text model (";
    std::set<std::string> percentages;
    iterate_until(
        [&] {
          const std::string status =
              gtk_label_get_text(get_components_status_label(wizard->components_step()));
          if (status.starts_with(model))
            percentages.insert(status);
          // The install ends with its line, or, failed, with the step idle.
          return install_done_logged || !busy(*wizard);
        },
        60s);
    std::printf("install all under a prompt held 5 s, drupd answering each poll after 200 ms: done "
                "after %ld ms, %zu percentages shown, longest main-loop stall %ld ms\n",
                ms(Clock::now() - start), percentages.size(),
                static_cast<long>(meter.longest().count()));
    gtk_window_close(GTK_WINDOW(wizard->onboarding_window()));
    settle();
  }
  return 0;
}

} // namespace
} // namespace vesk::test

int main(int argc, char** argv) {
  g_log_set_writer_func(vesk::test::note_lines, nullptr, nullptr);
  gtk_init();
  adw_init();
  vesk::ensure_ui_resources();
  (void)argc;
  (void)argv;
  return vesk::test::bench();
}
