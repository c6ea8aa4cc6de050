// Measures how long the General tab keeps the main loop from running when
// another program stores a long vocabulary: 2 000 and then 20 000 words
// written to the settings file while the vocabulary's page is open, and
// then one of them removed with its button on that page (the write of the
// whole list and its answer). A 10 ms timer records the longest gap
// between its firings. Prints the figures; checks nothing. Runs under the
// test harness.
#include "general_tab_fixture.hpp"
#include "stall_meter.hpp"
#include "ui/list_editor_ui.hpp"
#include "ui/ui_helpers.hpp"

#include <adwaita.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string subtitle(GtkWidget* row) {
  const char* text = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
  return text ? text : "";
}

// The daemon's group with a vocabulary of `count` words, as another program
// would write the file.
std::string keyfile_with_words(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i)
    list += (i > 1 ? ", 'word" : "'word") + std::to_string(i) + "'";
  return "[com/halvaren/Vesk/Dictation]\nvocabulary=[" + list + "]\n";
}

GtkWidget* first_remove_button(GtkWidget* root) {
  return find_widget(root, [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Remove") == 0;
  });
}

int bench(const std::vector<int>& counts) {
  GeneralTab tab;
  tab.show();
  GtkWidget* link = tab.row("Vocabulary");
  g_signal_emit_by_name(link, "activated");
  settle();
  const std::filesystem::path path = tab.home_.path() / "config/glib-2.0/settings/keyfile";

  for (const int count : counts) {
    {
      const std::string contents = keyfile_with_words(count);
      StallMeter meter;
      const Clock::time_point start = Clock::now();
      // On a thread of its own, as another program writes: the file's own
      // write (a sync on a busy disk) is not the window's wait.
      std::atomic<bool> written = false;
      std::thread writer([&] {
        g_file_set_contents(path.c_str(), contents.c_str(), static_cast<gssize>(contents.size()),
                            nullptr);
        written = true;
      });
      const bool shown = iterate_until(
          [&] { return written && subtitle(link) == format_vocabulary_count(count); }, 600s);
      const Clock::duration until_shown = Clock::now() - start;
      writer.join();
      // The rows laid out and painted; the running timer keeps the context
      // from settling, so this takes the whole 2 s.
      settle(0ms, 2s);
      std::printf("%d words stored by another program: %s after %ld ms, longest main-loop stall "
                  "%ld ms\n",
                  count, shown ? "shown" : "not shown", ms(until_shown),
                  static_cast<long>(meter.longest().count()));
    }
    {
      GtkWidget* remove = first_remove_button(GTK_WIDGET(tab.view_));
      if (!remove) {
        std::printf("%d words: no Remove button found\n", count);
        return 1;
      }
      StallMeter meter;
      const Clock::time_point start = Clock::now();
      g_signal_emit_by_name(remove, "clicked");
      const bool written = iterate_until(
          [&] { return tab.settled() && subtitle(link) == format_vocabulary_count(count - 1); },
          600s);
      const Clock::duration until_written = Clock::now() - start;
      settle(0ms, 2s);
      std::printf("one of %d words removed on the page: %s after %ld ms, longest main-loop stall "
                  "%ld ms\n",
                  count, written ? "written" : "not written", ms(until_written),
                  static_cast<long>(meter.longest().count()));
    }
  }
  gtk_window_destroy(tab.window_);
  settle();
  return 0;
}

} // namespace
} // namespace vesk::test

// The list lengths to measure, in order: the arguments, or 2 000 and 20 000.
int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i)
    counts.push_back(std::atoi(argv[i]));
  if (counts.empty())
    counts = {2'000, 20'000};
  gtk_init();
  adw_init();
  vesk::ensure_ui_resources();
  return vesk::test::bench(counts);
}
