// The "Install more models" dialog and its installs: the rows it offers and
// their sizes, how it is shown and forgotten, an install followed through a
// fake drupd to its end, the one retry after a transient store error, the
// failure reports, and the installs drupd runs already.
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "fake_drupd.hpp"
#include "log_checks.hpp"
#include "model_views/model_installs.hpp"
#include "model_views_fixture.hpp"
#include "model_views/install_control.hpp"
#include "accessible_checks.hpp"
#include "ui/accessible_announce.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/visible_dialog.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cctype>
#include <deque>
#include <map>
#include <mutex>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A drupd that installs: each POST of a package answers the next change id
// (or error) scripted for it, each read of a change its next state (the last
// one repeats), and the changes in progress a list the test sets.
class StoreDrupd {
public:
  // The router is set in the constructor's body, once the members declared after drupd exist,
  // because route() locks mutex_ and reads the maps. It captures this, so the object has to stay
  // at one address; the mutex member already rules out copies and moves.
  StoreDrupd() {
    drupd.set_router([this](const std::string& request) { return route(request); });
  }

  // Replaces whatever was scripted for the package. route() takes one answer off the front per
  // POST, and once the list is used up a further POST gets a 500, so the length of the list caps
  // the installs that can start.
  void post_answers(std::string package, std::deque<FakeReply> answers) {
    std::lock_guard lock(mutex_);
    posts_[std::move(package)] = std::move(answers);
  }
  // States A, B and C are read as A, B, C, C and so on, so a test need not know how often the
  // change is polled. A new call for the same id replaces the old script.
  void change_reads(std::string id, std::deque<std::string> states) {
    std::lock_guard lock(mutex_);
    reads_[std::move(id)] = std::move(states);
  }
  void running(std::string list) {
    std::lock_guard lock(mutex_);
    running_ = std::move(list);
  }
  // The request lines, such as "GET /v2/changes/7".
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Matches by prefix, so "GET /v2/changes/1" also counts the reads of changes 11 and 12, and
  // "POST " counts the installs of any package. It works on the copy that lines() returns, so the
  // lock is not held while counting.
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const std::string& line : lines())
      if (line.starts_with(prefix))
        ++n;
    return n;
  }

  FakeDrupd drupd;

private:
  std::optional<FakeReply> route(const std::string& request) {
    // Keeps the method and the target: "GET /v2/changes/7 HTTP/1.1" becomes "GET /v2/changes/7".
    // The branches below and the tests' counts rely on this short form.
    const std::string line = request.substr(0, request.find(" HTTP/"));
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (line.starts_with("POST /v2/drups/")) {
      // 15 is the length of "POST /v2/drups/", so the rest of the line is the package name. The
      // subscript adds an empty list for a package with no script, which then gets the 500.
      std::deque<FakeReply>& answers = posts_[line.substr(15)];
      if (answers.empty())
        return error_reply(500, "", "no scripted install");
      FakeReply answer = std::move(answers.front());
      answers.pop_front();
      return answer;
    }
    // The whole line must match, query included. The branch for a single change wants a slash
    // after "changes", so it cannot take this request.
    if (line == "GET /v2/changes?select=in-progress")
      return sync_reply(running_);
    if (line.starts_with("GET /v2/changes/")) {
      // 16 is the length of "GET /v2/changes/", which leaves the change id. An id with no script
      // gets the 404.
      std::deque<std::string>& states = reads_[line.substr(16)];
      if (states.empty())
        return error_reply(404, "", "no such change");
      std::string state = states.front();
      if (states.size() > 1)
        states.pop_front();
      return sync_reply(state);
    }
    return error_reply(404, "", "not found");
  }

  // Guards the four members below, which route() uses while the test scripts answers or counts
  // lines. It is mutable so that the const lines() can lock it. It is not recursive, so code that
  // holds it must not call lines() or count().
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<FakeReply>> posts_;
  std::map<std::string, std::deque<std::string>> reads_;
  std::string running_ = "[]";
  std::vector<std::string> lines_;
};

// The status comes last and has a default, so a running task can be written as two numbers: {1,
// 100} is one byte of a hundred, still "Doing".
struct Task_ {
  std::uint64_t done;
  std::uint64_t total;
  const char* status = "Doing";
};

// A change installing `package` with these download tasks.
std::string installing(std::string_view id, std::string_view package, std::vector<Task_> tasks) {
  // The array is joined by hand, with a comma before each task but the first, so an empty task
  // list still gives valid JSON. Doubled braces are fmt's escape for a literal brace.
  std::string list;
  for (const Task_& task : tasks) {
    if (!list.empty())
      list += ",";
    list += fmt::format(R"({{"kind":"download-drup","status":"{}","progress":{{"label":"{}",)"
                        R"("done":{},"total":{}}},"data":{{"affected-drups":["{}"]}}}})",
                        task.status, package, task.done, task.total, package);
  }
  // The package stands in the summary, between escaped quotes, as well as in each task's data, so
  // even a change without tasks names its package.
  return fmt::format(R"({{"id":"{}","kind":"install-drup","ready":false,"status":"Doing",)"
                     R"("summary":"Install \"{}\" drup","tasks":[{}]}})",
                     id, package, list);
}

// `err` goes into the JSON as it stands, so callers pass a complete JSON value with its quotes,
// such as R"("not enough space")". When it is empty the field is left out. The closing brace is
// added last, after that choice.
std::string ended(std::string_view id, std::string_view status, std::string_view err = "") {
  std::string change = fmt::format(R"({{"id":"{}","kind":"install-drup","ready":true,)"
                                   R"("status":"{}","summary":"Install drup","tasks":[])",
                                   id, status);
  if (!err.empty())
    change += fmt::format(R"(,"err":{})", err);
  return change + "}";
}

// Returns a JSON string literal, outer quotes included and inner ones escaped, ready to be the
// `err` of ended(). The status and the address in it are what retry_line() expects to see again on
// stderr.
std::string store_error(int status) {
  return fmt::format(R"("cannot install \"vesk-whisper\": got unexpected HTTP status code {} )"
                     R"(via GET to \"https://store.example/api/v1/drups/download/vesk-whisper\"")",
                     status);
}

class InstallDialogTest : public ModelViewsTest {
public:
  // The window is up before a test builds its views, since the dialogs are looked up as visible
  // ones over it. A failure here keeps the test's body from running.
  void SetUp() override { ASSERT_TRUE(present_and_wait(window)); }

  // The user speaks German and `installed` are the providers; the install
  // runs through `over` (the scripted configurator when none).
  void build_german(std::vector<ProviderSlot> installed,
                    std::shared_ptr<SystemConfiguratorPort> over = nullptr) {
    // The first provider is also passed as the second list, so `installed` must not be empty:
    // front() of an empty vector is undefined.
    const BackendConnections connections = connections_of(installed, {installed.front()});
    options.install_poll_interval = 10ms;
    if (over) {
      // The refresh is scripted before the build, so that the one awaited below finds its answer.
      script_refresh(connections);
      build_over(port, std::move(over));
      ASSERT_TRUE(wait_for_refresh());
    } else {
      build(connections);
    }
    // Done last on both paths. The tests count on German being known from here on, for example for
    // the pill "Best for Deutsch".
    ASSERT_TRUE(learn_languages({"de_DE.UTF-8"}));
  }

  // Clicks, lets things settle, then takes the dialog visible over the window; null when there is
  // none or it is of another kind. The result is borrowed: the local reference ends with the call,
  // so the pointer is good only while the dialog lives.
  InstallModelsDialog* open_dialog() {
    click_install_button();
    settle();
    Ref<GtkWindow> shown = window_visible_dialog(window);
    return shown && VESK_IS_INSTALL_MODELS_DIALOG(shown.get())
               ? VESK_INSTALL_MODELS_DIALOG(shown.get())
               : nullptr;
  }

  // The install control on the shown install dialog's row of `family`, or
  // null.
  InstallControl* control_of(ModelFamily family) const {
    const Ref<GtkWindow> shown = window_visible_dialog(window);
    if (!shown || !VESK_IS_INSTALL_MODELS_DIALOG(shown.get()))
      return nullptr;
    // Rows are told apart by their titles, so the family goes through its package name to the
    // display name that a row carries. A family the dialog does not offer gives null.
    const std::string title = model_family_display(family_package_name(family)).name;
    for (AdwActionRow* row : get_install_dialog_rows(VESK_INSTALL_MODELS_DIALOG(shown.get()))) {
      if (title != adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)))
        continue;
      const std::vector<GtkWidget*> controls =
          find_widgets(GTK_WIDGET(row), [](GtkWidget* w) { return VESK_IS_INSTALL_CONTROL(w); });
      return controls.empty() ? nullptr : VESK_INSTALL_CONTROL(controls.front());
    }
    return nullptr;
  }

  // Whether no model family has an install state (none shows one).
  bool no_install_states() const {
    // A state of any kind counts, Finished included, so after a successful install this turns true
    // only when that last state has been cleared too.
    for (const ModelFamily family : model_families)
      if (ui->package_install_state(family_package_name(family)))
        return false;
    return true;
  }

  // What a row's control shows: its button's label, its progress, "Installed".
  std::string control_text(ModelFamily family) const {
    InstallControl* control = control_of(family);
    if (!control)
      return "<no row>";
    if (gtk_widget_get_visible(GTK_WIDGET(install_control_get_button(control))))
      return gtk_button_get_label(install_control_get_button(control));
    // The parent is asked because gtk_widget_get_visible() reads a widget's own flag and not its
    // ancestors': the label itself may stay flagged visible inside a hidden parent.
    if (gtk_widget_get_visible(
            gtk_widget_get_parent(GTK_WIDGET(install_control_get_progress(control)))))
      return gtk_label_get_text(install_control_get_progress(control));
    if (gtk_widget_get_visible(install_control_get_installed(control)))
      return "Installed";
    return "";
  }

  // False both for an insensitive button and for a family that has no row.
  bool button_sensitive(ModelFamily family) const {
    InstallControl* control = control_of(family);
    return control && gtk_widget_get_sensitive(GTK_WIDGET(install_control_get_button(control)));
  }

  // Emits the signal directly, so the handlers run even when the button is insensitive or hidden.
  // That lets a test click during another install and show that nothing starts.
  void click_install(ModelFamily family) {
    InstallControl* control = control_of(family);
    ASSERT_TRUE(control);
    g_signal_emit_by_name(install_control_get_button(control), "clicked");
  }

  // A hidden hint reads as empty, whatever text its label still holds.
  std::string hint() const {
    return gtk_widget_get_visible(GTK_WIDGET(general.install_hint.get()))
               ? gtk_label_get_text(general.install_hint)
               : "";
  }

  // The order of these members matters: client takes the fake's socket path, and system takes
  // runner and client, so each must be constructed after the ones it uses.
  StoreDrupd store;
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(
      store.drupd.socket_path(), DrupdTimeouts{.change_poll_interval = 10ms});
  // A real configurator that talks to the fake drupd. Tests that follow an install over the socket
  // pass it to build_german(); the others script `configurator` instead.
  std::shared_ptr<SystemConfigurator> system =
      std::make_shared<SystemConfigurator>("vesk-config", runner, client);
};

// Both rounds share one fixture, so the first dialog must be closed and forgotten before the
// second build. Between the rounds only Parakeet's size differs: 776 MB without an NVIDIA adapter,
// up to 4.2 GB with one.
TEST_F(InstallDialogTest, OffersTheMissingFamiliesTheBetterFirstWithTheirSizes) {
  // Whisper installed: Parakeet is the better model for German.
  const struct {
    bool nvidia;
    std::vector<std::string> subtitles;
  } cases[] = {
      {false,
       {"Fastest and most accurate in its 25 languages\u00a0·\u00a0776\u00a0MB",
        "Best for Chinese, Japanese and Korean\u00a0·\u00a0309\u00a0MB",
        "Best for Hindi\u00a0·\u00a0218\u00a0MB"}},
      {true,
       {"Fastest and most accurate in its 25 languages\u00a0·\u00a0up to 4.2\u00a0GB",
        "Best for Chinese, Japanese and Korean\u00a0·\u00a0309\u00a0MB",
        "Best for Hindi\u00a0·\u00a0218\u00a0MB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nvidia ? "with an NVIDIA adapter" : "without one");
    options.nvidia_gpu = c.nvidia;
    build_german({whisper_slot});
    InstallModelsDialog* dialog = open_dialog();
    ASSERT_TRUE(dialog);
    std::vector<std::string> titles, subtitles;
    for (AdwActionRow* row : get_install_dialog_rows(dialog)) {
      titles.push_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)));
      subtitles.push_back(adw_action_row_get_subtitle(row));
    }
    EXPECT_THAT(titles, ElementsAre("Parakeet", "FunASR", "IndicConformer"));
    EXPECT_EQ(subtitles, c.subtitles);
    // The pill on the better model only, in the user's language.
    ASSERT_TRUE(control_of(ModelFamily::Parakeet));
    // Each pill is stored with its row's title, so a pill on the wrong row or a second pill breaks
    // the comparison as surely as a wrong text.
    std::vector<std::string> pills;
    for (AdwActionRow* row : get_install_dialog_rows(dialog))
      for (GtkWidget* pill : find_widgets(GTK_WIDGET(row), [](GtkWidget* w) {
             return gtk_widget_has_css_class(w, "recommended-pill");
           }))
        pills.push_back(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)) +
                        std::string(": ") + gtk_label_get_text(GTK_LABEL(pill)));
    EXPECT_THAT(pills, ElementsAre("Parakeet: Best for Deutsch"));
    for (ModelFamily family : {ModelFamily::Parakeet, ModelFamily::FunAsr}) {
      EXPECT_EQ(control_text(family), "Install");
      EXPECT_TRUE(button_sensitive(family));
    }
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Install more models");
    // Only the width is checked; the height is left open.
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(GTK_WINDOW(dialog), &width, &height);
    EXPECT_EQ(width, 620);
    gtk_window_close(GTK_WINDOW(dialog));
    ASSERT_TRUE(iterate_until([&] { return !ui->installs().dialog(); })) << "closing forgets it";
  }
}

// Tab goes round the dialog, through its header bar's Close, which closes
// it from the keyboard.
TEST_F(InstallDialogTest, TabReachesTheDialogsClose) {
  build_german({whisper_slot});
  ASSERT_TRUE(open_dialog());
  GtkWindow* dialog = window_visible_dialog(window).get();
  GtkWidget* close = nullptr;
  int stops = 0;
  // Goes on until the focus is back on the widget of the first press, with 30 presses as the
  // limit. The first press cannot end the loop, since `first` is still null and the focus has just
  // been checked not to be.
  for (GtkWidget* first = nullptr; stops < 30; ++stops) {
    g_signal_emit_by_name(dialog, "move-focus", GTK_DIR_TAB_FORWARD);
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(dialog));
    ASSERT_NE(focus, nullptr) << "press " << stops;
    if (focus == first)
      break;
    if (!first)
      first = focus;
    // Close is recognised by its place inside the window controls, not by its label, which is
    // checked on its own after the loop.
    if (gtk_widget_get_ancestor(focus, GTK_TYPE_WINDOW_CONTROLS))
      close = focus;
  }
  // A full round breaks out with `stops` below 30; running out of presses leaves it at exactly 30.
  EXPECT_LT(stops, 30) << "Tab never came round";
  ASSERT_NE(close, nullptr) << "Tab never reached Close";
  EXPECT_TRUE(has_accessible_text(close, GTK_ACCESSIBLE_PROPERTY_LABEL, "Close"));
  gtk_widget_grab_focus(close);
  // Focus set from code need not draw its ring, so the ring is turned on for the pictures.
  gtk_window_set_focus_visible(dialog, TRUE);
  shoot_each_look(dialog, "install-dialog-close-focused");
  gtk_widget_activate(close);
  ASSERT_TRUE(iterate_until([&] { return !ui->installs().dialog(); })) << "Close closes it";
}

// Opens two dialogs over one window and closes the older one. If that cleared the record without
// comparing, the newer dialog would stay on screen but no longer follow the installs.
TEST_F(InstallDialogTest, OnlyTheDialogItNamesIsForgotten) {
  hold_install_pauses();
  build_german({whisper_slot});
  InstallModelsDialog* first = open_dialog();
  ASSERT_TRUE(first);
  click_install_button();
  settle();
  Ref<GtkWindow> second = window_visible_dialog(window);
  ASSERT_TRUE(second && VESK_IS_INSTALL_MODELS_DIALOG(second.get()));
  // Were the first dialog simply shown again, closing it would prove nothing, so the two must be
  // different windows.
  ASSERT_NE(second.get(), GTK_WINDOW(first));
  force_close_dialog(GTK_WINDOW(first));
  settle();
  ASSERT_TRUE(ui->installs().dialog()) << "the record still names the second dialog";
  // So the second dialog's rows still follow the installs.
  ASSERT_TRUE(find_running_install("9", "vesk-parakeet", 40));
  EXPECT_EQ(control_text(ModelFamily::Parakeet), "Installing 40%");
  // The install is brought to its end while the dialog is still open, so none is left running when
  // the test finishes.
  ASSERT_TRUE(move_install_on(ended_in_error("9")));
  force_close_dialog(second);
  // The test lets go of its own reference before the wait, so that it does not keep the closed
  // dialog alive.
  second = nullptr;
  ASSERT_TRUE(iterate_until([&] { return !ui->installs().dialog(); }));
}

TEST_F(InstallDialogTest, AnInstallShowsItsPercentUntilTheRefreshListsIt) {
  build_german({parakeet_slot}, system);
  // With one answer scripted, a second POST for Whisper would meet a 500; the count of POSTs near
  // the end checks that none was sent for any package.
  store.post_answers("vesk-whisper", {async_reply("7")});
  // The percent is of the sum of the totals, or of Whisper's 267657216
  // expected bytes while the sum is smaller.
  store.change_reads(
      "7",
      {installing("7", "vesk-whisper", {{50000000, 100000000}}),
       installing("7", "vesk-whisper", {{100000000, 100000000, "Done"}, {40000000, 200000000}}),
       // A third task makes the sum larger: the percent stays.
       installing("7", "vesk-whisper",
                  {{100000000, 100000000, "Done"}, {40000000, 200000000}, {0, 500000000}}),
       ended("7", "Done")});
  ASSERT_TRUE(open_dialog());
  ASSERT_TRUE(control_of(ModelFamily::Whisper));
  // The label is fetched once, before the click, so the list expected at the end also shows that
  // the same label served the whole install.
  GtkLabel* progress = install_control_get_progress(control_of(ModelFamily::Whisper));
  std::vector<std::string> shown;
  // Records each text as it is set, where polling control_text() could miss one shown between two
  // looks. The unary plus turns the lambda into the plain function pointer that G_CALLBACK needs.
  g_signal_connect(progress, "notify::label",
                   G_CALLBACK(+[](GtkLabel* label, GParamSpec*, std::vector<std::string>* out) {
                     out->push_back(gtk_label_get_text(label));
                   }),
                   &shown);
  // The refresh after the install answers once the test has looked.
  TaskGate late_refresh;
  // Set after the build, so the first refresh is not held. The next call to the port puts the gate
  // in `hold`, which opens a span where the install is finished but not yet listed. The lambda has
  // its own copy of the gate, so open() on the local has to release that copy too.
  port->on_call = [this, late_refresh](const std::string&) { port->hold = late_refresh; };
  script_refresh(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  expect_log(G_LOG_LEVEL_MESSAGE, "install: vesk-whisper installed");

  click_install(ModelFamily::Whisper);
  // Read straight after the click with no turn of the main loop, so the state has to change within
  // the click's handler.
  EXPECT_EQ(control_text(ModelFamily::Whisper), "Installing…");
  EXPECT_FALSE(button_sensitive(ModelFamily::FunAsr)) << "one install at a time";
  EXPECT_FALSE(button_sensitive(ModelFamily::IndicConformer));
  ASSERT_TRUE(
      iterate_until([&] { return control_text(ModelFamily::Whisper) == "Installing 46%"; }));
  EXPECT_EQ(hint(), "Installing Whisper 46%");
  // A second click while it runs starts nothing.
  click_install(ModelFamily::FunAsr);

  // Waits for the state and not for the text, because "Installing…" is shown both at the start and
  // once the install is finished.
  ASSERT_TRUE(iterate_until([&] {
    const std::optional<InstallState> state = ui->package_install_state("vesk-whisper");
    return state && state->kind == InstallState::Kind::Finished;
  }));
  EXPECT_EQ(control_text(ModelFamily::Whisper), "Installing…") << "until a refresh lists it";
  late_refresh.open();
  ASSERT_TRUE(iterate_until([&] { return control_text(ModelFamily::Whisper) == "Installed"; }));
  // Read one: 50000000 of 267657216, as the sum of 100000000 is smaller, is 18.68, cut to 18. Read
  // two: 140000000 of 300000000 is 46.67, cut to 46. Read three would be 140000000 of 800000000,
  // or 17, but the percent does not fall, so no text is added. The last entry belongs to the
  // finished state.
  EXPECT_THAT(shown, ElementsAre("Installing…", "Installing 18%", "Installing 46%", "Installing…"));
  EXPECT_EQ(store.count("POST "), 1u);
  EXPECT_TRUE(no_install_states());
  EXPECT_TRUE(button_sensitive(ModelFamily::FunAsr));
  EXPECT_THAT(toast_texts(), IsEmpty());
}

// A download of `percent` of its bytes, far more than any offer expects: the
// percent is the task's own.
ChangeInProgress downloaded(const std::string& id, const std::string& package, int percent) {
  // The total is a multiple of 100, so dividing first loses nothing: 40 percent is 10000000000 *
  // 40 = 400000000000 bytes, which reads back as exactly 40.
  constexpr std::uint64_t total = 1'000'000'000'000;
  return downloading(id, "install-drup", package, total / 100 * percent, total);
}

// An install heard as it runs: the Install button that had the focus hands
// it to its row as it hides; what has the focus in the dialog says the
// install's start, each new percent and its failure, each once (a read that
// finds the same percent says nothing again); and a row tells its install's
// state in its own description.
TEST_F(InstallDialogTest, AnInstallIsHeardWhereTheFocusIsAtItsStartEachNewPercentAndItsEnd) {
  // With the pauses held, an install goes on after its first read only when move_install_on()
  // brings the next state, so each text stays in place while it is checked.
  hold_install_pauses();
  build_german({whisper_slot});
  ASSERT_TRUE(open_dialog());
  const Ref<GtkWindow> dialog = window_visible_dialog(window);
  const auto row_of = [&](ModelFamily family) {
    return gtk_widget_get_ancestor(GTK_WIDGET(control_of(family)), ADW_TYPE_ACTION_ROW);
  };
  // The two rows are looked up once and used to the end, so the checks also depend on the rows
  // staying the same widgets throughout.
  GtkWidget* parakeet = row_of(ModelFamily::Parakeet);
  GtkWidget* funasr = row_of(ModelFamily::FunAsr);
  ASSERT_TRUE(parakeet && funasr);
  // An offer is the row's subtitle and then, on a new line, the text of its pill. FunASR has no
  // pill for German, so its offer is the subtitle alone.
  const std::string parakeet_offer =
      "Fastest and most accurate in its 25 languages\u00a0·\u00a0776\u00a0MB\nBest for Deutsch";
  const std::string funasr_offer = "Best for Chinese, Japanese and Korean\u00a0·\u00a0309\u00a0MB";
  // Hands the reason on in an AssertionResult, so that a failing EXPECT_TRUE prints why the
  // description did not match and not merely "false".
  const auto described = [](GtkWidget* widget, const std::string& text) {
    std::string why;
    const bool matches =
        has_accessible_text(widget, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.c_str(), &why);
    return ::testing::AssertionResult(matches) << why;
  };
  EXPECT_TRUE(described(parakeet, parakeet_offer));
  EXPECT_TRUE(described(funasr, funasr_offer));

  // Clicked from the keyboard: the focus stays on the row.
  gtk_widget_grab_focus(GTK_WIDGET(install_control_get_button(control_of(ModelFamily::Parakeet))));
  // The answers are queued before the click: the install gets change id 9, and the first read of
  // that change finds 40 percent.
  configurator->install_answers.push_back(std::optional<std::string>("9"));
  configurator->read_answers.push_back(downloaded("9", "vesk-parakeet", 40));
  click_install(ModelFamily::Parakeet);
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(dialog.get())), parakeet)
      << "the row keeps the focus its button had";
  // On the focused row the announcement takes the place of the whole description, so the offer is
  // not part of the text. The FunASR row further down, without the focus, keeps its offer and adds
  // the state.
  EXPECT_TRUE(described(parakeet, "Installing…"));
  ASSERT_TRUE(
      iterate_until([&] { return control_text(ModelFamily::Parakeet) == "Installing 40%"; }));
  EXPECT_TRUE(described(parakeet, "Installing 40%"));
  gtk_test_accessible_assert_state(GTK_ACCESSIBLE(parakeet), GTK_ACCESSIBLE_STATE_BUSY, TRUE);
  // Something else said meanwhile stays, when the next read finds the same
  // percent; a new percent is said.
  announce_with_focus(GTK_WINDOW(dialog.get()), "something else");
  // Another text now stands where the percent was. Announcing 40 again would overwrite it, so its
  // survival shows that this read said nothing.
  ASSERT_TRUE(move_install_on(downloaded("9", "vesk-parakeet", 40)));
  EXPECT_TRUE(described(parakeet, "something else")) << "the same percent is not said again";
  ASSERT_TRUE(move_install_on(downloaded("9", "vesk-parakeet", 41)));
  EXPECT_TRUE(described(parakeet, "Installing 41%"));

  // The failure's toast is the main window's: the dialog says it too.
  expect_log(G_LOG_LEVEL_MESSAGE, "install: vesk-parakeet failed: *");
  ASSERT_TRUE(move_install_on(ended_in_error("9")));
  ASSERT_TRUE(iterate_until([&] { return no_install_states(); }));
  EXPECT_TRUE(described(parakeet, "Installing Parakeet failed"));
  EXPECT_EQ(control_text(ModelFamily::Parakeet), "Install");
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(dialog.get())), parakeet);

  // A row without the focus tells its install in its own description.
  configurator->install_answers.push_back(std::optional<std::string>("10"));
  configurator->read_answers.push_back(downloaded("10", "vesk-funasr", 7));
  // Started through the ui, with the focus still on Parakeet's row. That separates the two ways of
  // telling: FunASR's row describes its own state, while Parakeet's gets the announcement.
  ui->start_family_install(ModelFamily::FunAsr);
  EXPECT_TRUE(described(funasr, funasr_offer + "\nInstalling…"));
  ASSERT_TRUE(iterate_until([&] { return control_text(ModelFamily::FunAsr) == "Installing 7%"; }));
  EXPECT_TRUE(described(funasr, funasr_offer + "\nInstalling 7%"));
  EXPECT_TRUE(described(parakeet, "Installing 7%")) << "heard where the focus is";
  ASSERT_TRUE(move_install_on(ended_in_error("10")));
  ASSERT_TRUE(iterate_until([&] { return no_install_states(); }));
  // When the state goes, the added line goes with it. The failure leaves no text on a row that
  // does not have the focus.
  EXPECT_TRUE(described(funasr, funasr_offer));
}

struct RetryCase {
  // The HTTP status in the first attempt's error; the first attempt fails in every case.
  int first;
  // The second attempt's store status: none, it succeeds; 0, it fails
  // without a store error.
  std::optional<int> second;
  // Whether a second POST is expected. When false, change 2 is scripted but must not be reached.
  bool retried;
  // The exact text expected on stderr, newlines included; empty when nothing should be written.
  std::string lines;
};

// gtest finds this by argument-dependent lookup and prints the status in failure messages instead
// of the struct's bytes.
void PrintTo(const RetryCase& c, std::ostream* out) {
  *out << c.first;
}

class StoreRetryTest : public InstallDialogTest, public ::testing::WithParamInterface<RetryCase> {};

// Runs the real configurator against the fake drupd: the first attempt is change 1 and the retry,
// if there is one, change 2.
TEST_P(StoreRetryTest, RetriesOnceAfterATransientStoreError) {
  const RetryCase& c = GetParam();
  build_german({parakeet_slot}, system);
  store.post_answers("vesk-whisper", {async_reply("1"), async_reply("2")});
  store.change_reads("1", {ended("1", "Error", store_error(c.first))});
  // An empty `second` ends well, a non-zero one ends in a store error with that status, and 0 ends
  // in an error that names no status.
  store.change_reads("2", {!c.second   ? ended("2", "Done")
                           : *c.second ? ended("2", "Error", store_error(*c.second))
                                       : ended("2", "Error", R"("not enough space")")});
  // An empty `second` means success only if there was a retry at all: {404, none} is not retried
  // and so fails.
  const bool installs = c.retried && !c.second;
  if (installs) {
    script_refresh(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
    expect_log(G_LOG_LEVEL_MESSAGE, "install: vesk-whisper installed");
  } else {
    expect_log(G_LOG_LEVEL_MESSAGE, "install: vesk-whisper failed: *");
  }
  // The capture starts before the install and is taken once the install has ended, so it holds the
  // lines of both attempts.
  StderrCapture stderr_capture;
  ui->start_family_install(ModelFamily::Whisper);
  ASSERT_TRUE(iterate_until([&] {
    // A failed install loses its state. A successful one is Finished until a refresh lists the
    // model and has no state after that, so either sight ends the wait.
    const std::optional<InstallState> state = ui->package_install_state("vesk-whisper");
    return !state || state->kind == InstallState::Kind::Finished;
  }));
  const std::string written = stderr_capture.take();
  EXPECT_EQ(written, c.lines);
  EXPECT_EQ(store.count("POST "), c.retried ? 2u : 1u);
  if (installs) {
    EXPECT_THAT(toast_texts(), IsEmpty());
    return;
  }
  ASSERT_TRUE(iterate_until([&] { return !toast_texts().empty(); }));
  EXPECT_THAT(toast_texts(), ElementsAre("Installing Whisper failed", "Details"));
  const std::optional<OpenedFailureReport> report =
      open_failure_details(GTK_WIDGET(overlay), window);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary, "The change could not be made.");
  // The report carries the last attempt's error: {503, 404} gives 404, while {404, none} had no
  // second attempt, so value_or() falls back to the first status. An empty optional does not equal
  // 0, so the first branch is for a `second` of 0 alone.
  const std::string reason =
      c.second == 0 ? std::string("not enough space")
                    : fmt::format("got unexpected HTTP status code {}", c.second.value_or(c.first));
  EXPECT_THAT(report->details, HasSubstr(reason));
  force_close_dialog(report->dialog);
}

// Ends in a newline because the captured text is compared whole, and the cases with two store
// errors join two of these lines.
std::string retry_line(int status, bool retrying) {
  return fmt::format("vesk-config: store: HTTP {} from GET "
                     "https://store.example/api/v1/drups/download/vesk-whisper installing "
                     "vesk-whisper; {}\n",
                     status, retrying ? "retrying" : "giving up");
}

// The statuses sit at the edges of what is retried: 408, 429, 500 and 599 are, 404 and 600 are
// not. With 503 twice the first line says "retrying" and the second "giving up", as there is no
// third attempt.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StoreRetryTest,
    ::testing::Values(RetryCase{404, std::nullopt, false, ""},
                      RetryCase{600, std::nullopt, false, ""},
                      RetryCase{408, std::nullopt, true, retry_line(408, true)},
                      RetryCase{429, std::nullopt, true, retry_line(429, true)},
                      RetryCase{500, std::nullopt, true, retry_line(500, true)},
                      RetryCase{599, std::nullopt, true, retry_line(599, true)},
                      RetryCase{503, 503, true, retry_line(503, true) + retry_line(503, false)},
                      // A second store error of any status is told, 404 included;
                      // another failure is not.
                      RetryCase{503, 404, true, retry_line(503, true) + retry_line(404, false)},
                      RetryCase{503, 0, true, retry_line(503, true)}),
    [](const ::testing::TestParamInfo<RetryCase>& info) {
      // Gives names such as "first503then404"; gtest needs them unique and free of spaces and
      // punctuation. An empty `second` reads "done" even for 404, which is not retried.
      const std::optional<int> second = info.param.second;
      return fmt::format("first{}then{}", info.param.first,
                         !second   ? "done"
                         : *second ? std::to_string(*second)
                                   : "other");
    });

// An install that fails before there is a change to follow, with the report's expected summary and
// a part of its details.
struct RefusedInstall {
  const char* name;
  ApplyError error;
  const char* summary;
  const char* detail;
};

void PrintTo(const RefusedInstall& c, std::ostream* out) {
  *out << c.name;
}

class RefusedInstallTest : public InstallDialogTest,
                           public ::testing::WithParamInterface<RefusedInstall> {};

TEST_P(RefusedInstallTest, IsReportedWithItsSummaryAndDetails) {
  const RefusedInstall& c = GetParam();
  build_german({parakeet_slot});
  // The error takes the place of a change id, so there is nothing to poll and no read is scripted.
  configurator->install_answers.push_back(vesk::unexpected(c.error));
  expect_log(G_LOG_LEVEL_MESSAGE, "install: vesk-whisper failed: *");
  ui->start_family_install(ModelFamily::Whisper);
  ASSERT_TRUE(iterate_until([&] { return !toast_texts().empty(); }));
  EXPECT_TRUE(no_install_states());
  EXPECT_THAT(toast_texts(), ElementsAre("Installing Whisper failed", "Details"));
  const std::optional<OpenedFailureReport> report =
      open_failure_details(GTK_WIDGET(overlay), window);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary, c.summary);
  EXPECT_THAT(report->details, HasSubstr(c.detail));
  force_close_dialog(report->dialog);
  // The "refused" case has a password in its message; none of the messages logged on the way may
  // repeat it.
  for (const LogMessage& message : logged_messages())
    EXPECT_THAT(message.message, ::testing::Not(HasSubstr("hunter2")));
}

// The first error has a request and a status behind it, the second has std::nullopt there, so both
// shapes go through the report.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedInstallTest,
    ::testing::Values(
        RefusedInstall{
            "refused",
            ApplyError::authorization_denied(
                {FailedRequest{"POST /v2/drups/vesk-whisper (install, latest/edge)", 403},
                 "access denied password=hunter2"}),
            "The system did not allow the change.", "Message: access denied"},
        RefusedInstall{"rejected", ApplyError::rejected({std::nullopt, "no such channel"}),
                       "The model rejected the value.", "Message: no such channel"}),
    [](const ::testing::TestParamInfo<RefusedInstall>& info) {
      return std::string(info.param.name);
    });

TEST_F(InstallDialogTest, RunningInstallsAreFollowedOncePerFamilyAndEndQuietly) {
  build_german({parakeet_slot}, system);
  // Of these, 11 is to be followed, 12 is a second install of the same family, and 13 is a package
  // of no family. The list is set after the build, which saw "[]", and before the dialog opens.
  store.running(fmt::format("[{},{},{},{}]", installing("11", "vesk-funasr", {{1, 100}}),
                            installing("12", "vesk-funasr", {{2, 100}}),
                            installing("13", "vesk-other", {{3, 100}}),
                            // Not an install, though it names Parakeet.
                            R"({"id":"14","kind":"refresh-drup","ready":false,"status":"Doing",)"
                            R"("summary":"Refresh \"vesk-parakeet\" drup","tasks":[]})"));
  // The change runs for one read and then ends in an error, the kind of end that gives a toast
  // when the install was started here.
  store.change_reads("11", {installing("11", "vesk-funasr", {{1, 100}}),
                            ended("11", "Error", R"("cancelled by the user")")});
  ASSERT_TRUE(open_dialog());
  // The first read finds the change still running, so it takes a second one to see its end.
  ASSERT_TRUE(iterate_until([&] { return store.count("GET /v2/changes/11") >= 2; }));
  ASSERT_TRUE(iterate_until([&] { return no_install_states(); }));
  // The shorter prefix matches changes 11 to 14 alike, so equal counts leave no room for a read of
  // another one.
  EXPECT_EQ(store.count("GET /v2/changes/1"), store.count("GET /v2/changes/11"))
      << "changes 12, 13 and 14 were never read";
  // Gives a late toast time to appear; without it the check for none could pass too early.
  settle();
  EXPECT_THAT(toast_texts(), IsEmpty()) << "an install started elsewhere reports nothing here";
  EXPECT_EQ(control_text(ModelFamily::FunAsr), "Install");
}

} // namespace
} // namespace vesk::test
