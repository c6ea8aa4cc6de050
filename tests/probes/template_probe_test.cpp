// The template probe as vesk-config runs it (its twelve lines and exit
// status, without a session bus and on one) and once inside this process,
// where the resource bundle can be taken away to see the probe stop at the
// first missing template. (A probe registers its application under an id of
// the process, so one process runs it once.)
#include "../app/child_process.hpp"
#include "probe_sessions.hpp"
#include "probes/probe_modes.hpp"
#include "probes/template_layout.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui_test_support.hpp"
#include "vesk-resources.h"

#include <gmock/gmock.h>

#include <string>

namespace vesk::test {
namespace {

constexpr const char* twelve_lines = "MainWindow\n"
                                     "VeskPage\n"
                                     "BackendPage\n"
                                     "DiagnosticsPage\n"
                                     "OnboardingWelcome\n"
                                     "OnboardingComponents\n"
                                     "OnboardingShortcut\n"
                                     "onboarding-shortcut: no room held for absent key caps\n"
                                     "OnboardingWindow\n"
                                     "StatusPage\n"
                                     "InstallModelsDialog\n"
                                     "OperationErrorDialog\n";

TEST(TemplateProbe, PrintsItsTwelveLinesAndPassesInEachSession) {
  for (const ProbeSession session : probe_sessions_without_daemon) {
    SCOPED_TRACE(probe_session_name(session));
    const ProbeSessionFixture fixture(session);
    EnvChanges env = fixture.env();
    env.emplace_back("VESK_CONFIG_TEMPLATE_TEST", "1");
    const ChildRun run = run_child({build_program("VESK_CONFIG_BINARY")}, {.env = env});
    EXPECT_EQ(run.out, twelve_lines);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

class TemplateProbeInProcess : public UiTest {};

TEST_F(TemplateProbeInProcess, AMissingBundleStopsAtTheFirstTemplateBeforeAnyClass) {
  GResource* bundle = vesk_config_get_resource();
  g_resources_unregister(bundle);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = run_template_probe();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  g_resources_register(bundle);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       "missing template resource /com/halvaren/Vesk/Config/ui/backend-page.ui: "
                       "[^\n]+\n"));
}

// The hyphen check's measure: plain details break right after "vesk-" at
// the prefix's width, the failure dialog's (with their word joiners) before
// the plug name.
TEST_F(TemplateProbeInProcess, TheFirstWrappedLineShowsWhereAPlugNameBreaks) {
  const std::string details =
      "Request: POST /v2/interfaces (connect vesk:backend vesk-parakeet:provider)";
  const std::string prefix = "Request: POST /v2/interfaces (connect vesk:backend vesk-";
  Ref<GtkLabel> plain = adopt(GTK_LABEL(g_object_ref_sink(gtk_label_new(details.c_str()))));
  EXPECT_EQ(first_wrapped_line(plain, prefix), prefix);

  OperationErrorDialog* dialog = operation_error_dialog_new("Operation failed", "summary", details);
  GtkLabel* shown = operation_error_dialog_get_details_label(dialog);
  EXPECT_EQ(first_wrapped_line(shown, prefix),
            "Request: POST /v2/interfaces (connect vesk:backend");
  gtk_window_destroy(GTK_WINDOW(dialog));

  Ref<PangoLayout> layout = adopt(gtk_widget_create_pango_layout(GTK_WIDGET(plain.get()), "one"));
  EXPECT_EQ(layout_line_text(layout, 0), "one");
  EXPECT_EQ(layout_line_text(layout, 1), "");
}

} // namespace
} // namespace vesk::test
