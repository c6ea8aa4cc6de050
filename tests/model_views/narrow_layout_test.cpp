// The failure report, "Install more models" and the Diagnostics report laid
// out as a phone's window and a large text scale lay them out: 360 and 900
// pixels wide, at the text scales 1 and 1.5. Each fits its window, and no
// label or report line breaks inside a word, at a word's hyphen or inside a
// number, and no label is cut short. With
// VESK_SHOTS_DIR set, each layout is also written there, light and dark,
// for a person to look at.
#include "backends/language_texts.hpp"
#include "diagnostics/report.hpp"
#include "model_views/install_control.hpp"
#include "model_views/model_installs.hpp"
#include "ui/appearance.hpp"
#include "ui/diagnostics_page.hpp"
#include "ui/install_models_dialog.hpp"
#include "ui/navigation_view.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/visible_dialog.hpp"
#include "diagnostics_sample.hpp"
#include "layout_checks.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {
namespace {

using ::testing::IsEmpty;

// A report as a failed install writes it: a long message with an address
// and the package names (whose hyphens the dialog joins to the next word).
const char* const install_details =
    "Request: POST /v2/drups/vesk-indicconformer (install, latest/edge)\n"
    "Message: cannot install \"vesk-indicconformer\": got unexpected HTTP status code 404 via "
    "GET to \"https://store.example/api/v1/drups/download/vesk-indicconformer\"\n"
    "\n"
    "Completed operations:\n"
    "  drup run vesk-parakeet.modelctl set sleep-idle-seconds=600 --assume-yes --no-restart\n"
    "    Exit status: 0";

class NarrowLayoutTest : public UiTest {
protected:
  // A window of `width` by 720 pixels, shown.
  GtkWindow* parent_window(int width) {
    GtkWindow* window = GTK_WINDOW(adw_window_new());
    gtk_window_set_title(window, "Vesk Settings");
    gtk_window_set_default_size(window, width, 720);
    // The application's style sheets (the pill's, the outlined buttons'),
    // as the program's windows have them.
    install_appearance(window);
    return window;
  }
};

// Shows one of the three windows over (or in) `parent` and gives the
// window to check: the dialog, or the parent itself.
using Scene = std::function<GtkWidget*(GtkWindow* parent)>;

GtkWidget* failure_report(GtkWindow* parent) {
  EXPECT_TRUE(present_and_wait(parent));
  OperationErrorDialog* dialog =
      operation_error_dialog_new("Installing the speech-to-text model failed",
                                 "The model could not be downloaded. Check the network "
                                 "connection and try again.",
                                 install_details);
  alert_dialog_present(VESK_ALERT_DIALOG(dialog), GTK_WIDGET(parent));
  EXPECT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
  return GTK_WIDGET(dialog);
}

GtkWidget* install_dialog(GtkWindow* parent) {
  EXPECT_TRUE(present_and_wait(parent));
  InstallModelsDialog* dialog = install_models_dialog_new();
  // Japanese: FunASR is the better model, first, with its pill; on a
  // machine with an NVIDIA adapter Parakeet's size is "up to".
  const InstallOfferState offer{{ModelFamily::FunAsr, ModelFamily::Parakeet,
                                 ModelFamily::IndicConformer, ModelFamily::Whisper},
                                std::string("ja"),
                                ModelFamily::FunAsr};
  const std::vector<InstallDialogRow> rows =
      build_install_dialog_rows(dialog, offer, true, [](ModelFamily) {});
  for (const InstallDialogRow& row : rows) {
    if (row.family == ModelFamily::FunAsr)
      set_install_control_state(row.control, std::nullopt, install_progress_label(46), false);
    else
      show_install_offer(row.control, "Install", "Install");
  }
  present_dialog(GTK_WINDOW(dialog), GTK_WIDGET(parent));
  EXPECT_TRUE(present_and_wait(GTK_WINDOW(dialog)));
  return GTK_WIDGET(dialog);
}

// Scrolls `page` to its report, below the warnings, as a user does.
void scroll_to_report(DiagnosticsPage* page) {
  GtkWidget* report = GTK_WIDGET(diagnostics_page_get_report_group(page));
  GtkWidget* scroller = gtk_widget_get_ancestor(report, GTK_TYPE_SCROLLED_WINDOW);
  graphene_point_t top;
  const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  if (scroller &&
      gtk_widget_compute_point(report, gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller)),
                               &origin, &top))
    gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)),
                             top.y);
}

GtkWidget* diagnostics_report(GtkWindow* parent) {
  GtkWidget* navigation = navigation_view_new();
  adw_window_set_content(ADW_WINDOW(parent), navigation);
  DiagnosticsPage* page = show_diagnostics_report(
      VESK_NAVIGATION_VIEW(navigation), build_diagnostics(everything_collected()), false, {});
  EXPECT_TRUE(present_and_wait(parent));
  scroll_to_report(page);
  return GTK_WIDGET(parent);
}

TEST_F(NarrowLayoutTest, EachWindowFitsWithoutBreakingAWordAtEachWidthAndTextScale) {
  const struct {
    const char* name;
    Scene show;
  } scenes[] = {
      {"failure-report", failure_report},
      {"install-models", install_dialog},
      {"diagnostics-report", diagnostics_report},
  };
  for (const auto& scene : scenes)
    for (const int width : {900, 360})
      for (const double scale : {1.0, 1.5}) {
        const std::string name = std::string(scene.name) + "-" + layout_name(width, scale);
        SCOPED_TRACE(name);
        const TextScale text_scale(scale);
        GtkWindow* parent = parent_window(width);
        GtkWidget* shown = scene.show(parent);
        ASSERT_NE(shown, nullptr);
        // Let every breakpoint and width-dependent layout settle.
        settle(std::chrono::milliseconds(100), std::chrono::milliseconds(500));
        EXPECT_LE(gtk_widget_get_width(shown), width);
        int minimum = 0;
        gtk_widget_measure(shown, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr,
                           nullptr);
        EXPECT_LE(minimum, width) << "the window asks for more than the screen has";
        EXPECT_THAT(layout_faults(shown), IsEmpty());
        shoot_light_and_dark(shown, name);
        if (shown != GTK_WIDGET(parent))
          gtk_window_destroy(GTK_WINDOW(shown));
        gtk_window_destroy(parent);
        settle();
      }
}

// The report as a user reaches it in a window of tabs: first shown at
// 360 px, its text size changed while it is shown and while another tab
// is, the window widened and narrowed meanwhile. Every frame painted
// while the report is shown holds its words whole, not only the frame the
// window settles on: indents fitted after the frame that gave the view a
// new width or font would show it broken until a later refit came round,
// and that refit waits on whatever else the main loop has ready.
TEST_F(NarrowLayoutTest, EveryFrameShowsTheReportFittedToItsWidthAndTextSize) {
  const TextScale text_scale(1.0);
  GtkWindow* window = parent_window(360);
  GtkWidget* tabs = adw_view_stack_new();
  adw_view_stack_add_named(ADW_VIEW_STACK(tabs), gtk_label_new("Another tab"), "other");
  GtkWidget* navigation = navigation_view_new();
  adw_view_stack_add_named(ADW_VIEW_STACK(tabs), navigation, "report");
  adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(tabs), "report");
  adw_window_set_content(ADW_WINDOW(window), tabs);
  DiagnosticsPage* page = show_diagnostics_report(
      VESK_NAVIGATION_VIEW(navigation), build_diagnostics(everything_collected()), false, {});
  GtkWidget* view = GTK_WIDGET(diagnostics_page_get_report_view(page));

  // What each painted frame showed of the report, under the step that led
  // to it.
  struct Painted {
    GtkWidget* view;
    std::string step;
    std::vector<std::string> faults;
    int frames = 0;
  } painted{view, "first shown at 360 px", {}, 0};
  const auto set_text_scale = [](double scale) {
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi",
                 static_cast<int>(dpi_at_scale_one * scale), nullptr);
  };
  const auto show = [&](const char* tab) {
    adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(tabs), tab);
  };
  ASSERT_TRUE(present_and_wait(window));
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  ASSERT_NE(clock, nullptr);
  const gulong handler =
      g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Painted* p) {
                         if (!gtk_widget_get_mapped(p->view))
                           return;
                         ++p->frames;
                         for (std::string& fault : layout_faults(gtk_widget_get_parent(p->view)))
                           p->faults.push_back(p->step + ": " + fault);
                       }),
                       &painted);
  // With VESK_SHOTS_DIR set, each state the steps reach is written there,
  // as "diagnostics-report-after-{shot}".
  const struct {
    const char* step;
    const char* shot;
    std::function<void()> change;
  } steps[] = {
      {"a larger text while shown", "larger-text-360", [&] { set_text_scale(1.5); }},
      {"widened to 900 px while shown", "widened-900-large-text",
       [&] { gtk_window_set_default_size(window, 900, 720); }},
      {"narrowed to 360 px while shown", "narrowed-360-large-text",
       [&] { gtk_window_set_default_size(window, 360, 720); }},
      {"the normal text while another tab is shown", "normal-text-hidden-360",
       [&] {
         show("other");
         settle();
         set_text_scale(1.0);
         settle();
         show("report");
       }},
      {"widened and a larger text while another tab is shown", "widened-larger-text-hidden-900",
       [&] {
         show("other");
         settle();
         gtk_window_set_default_size(window, 900, 720);
         set_text_scale(1.5);
         settle();
         show("report");
       }},
      {"narrowed while another tab is shown", "narrowed-hidden-360-large-text",
       [&] {
         show("other");
         settle();
         gtk_window_set_default_size(window, 360, 720);
         settle();
         show("report");
       }},
  };
  settle();
  for (const auto& step : steps) {
    painted.step = step.step;
    painted.frames = 0;
    step.change();
    settle();
    EXPECT_GT(painted.frames, 0) << step.step << ": no frame showed the report";
    EXPECT_THAT(layout_faults(gtk_widget_get_parent(view)), IsEmpty()) << step.step;
    if (const char* shots = std::getenv("VESK_SHOTS_DIR"); shots && *shots) {
      scroll_to_report(page);
      settle();
      shoot_light_and_dark(GTK_WIDGET(window),
                           std::string("diagnostics-report-after-") + step.shot);
    }
  }
  EXPECT_THAT(painted.faults, IsEmpty());
  g_signal_handler_disconnect(clock, handler);
  gtk_window_destroy(window);
  settle();
}

} // namespace
} // namespace vesk::test
