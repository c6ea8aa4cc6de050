// The General tab's model chooser over scripted ports: the rows for each
// way the providers can be connected, the recommendation for the user's
// language, install states on the rows, and what the Model tab shows.
#include "accessibility.hpp"
#include "model_views_fixture.hpp"
#include "log_checks.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;

// Drives the model chooser through scripted backend answers and compares the resulting widgets
// with literal rows, descriptions and hints. Each test first builds the views over a set of
// connections. To change the state it queues the next answers, triggers a refresh, a language read
// or an install event, and runs the main loop until that is finished before reading the widgets
// again. The queue has to be filled before the trigger, because the code under test takes its
// answers from there. Tests that build twice drop the first views in between.
const char* const parakeet_tagline = "Fastest and most accurate in its 25 languages";
const char* const whisper_tagline = "Most languages, with uneven accuracy";

class ChooserTest : public ModelViewsTest {};

// Walks a table of connection states. A lone active provider is expected with both flags false,
// while the same provider unconnected has the first one true: a single model already in use leaves
// nothing to choose.
TEST_F(ChooserTest, ShowsEachWayTheProvidersAreConnected) {
  const struct {
    const char* name;
    BackendConnections connections;
    std::vector<ShownRow> rows;
    std::string description;
    // The status page the Model tab shows; not looked at for one active
    // provider, whose page the Model tab builds.
    std::optional<std::string> model_page;
  } cases[] = {
      {"one provider, active",
       connections_of({whisper_slot}, {whisper_slot}),
       {{"Whisper", whisper_tagline, false, false}},
       "",
       std::nullopt},
      {"one provider, not connected",
       connections_of({whisper_slot}, {}),
       {{"Whisper", whisper_tagline, true, false}},
       "No model is connected. Choose one to use for dictation.",
       "No active model"},
      {"two, one active",
       connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}),
       {{"Parakeet", parakeet_tagline, true, true}, {"Whisper", whisper_tagline, true, false}},
       "",
       std::nullopt},
      {"two connected at once",
       connections_of({parakeet_slot, whisper_slot}, {parakeet_slot, whisper_slot}),
       {{"Parakeet", parakeet_tagline, true, false}, {"Whisper", whisper_tagline, true, false}},
       "Several models are connected. Choose one to use for dictation.",
       "Several models are connected"},
      {"none installed",
       connections_of({}, {}),
       {},
       "No model is connected. Choose one to use for "
       "dictation.",
       "No active model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.connections);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(group_description(), c.description);
    // The group is hidden exactly when there are no rows. In the "none installed" case the
    // description is still set and checked above, although nobody sees it.
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(general.model_group.get())), !c.rows.empty());
    EXPECT_TRUE(group_sensitive());
    if (c.model_page) {
      EXPECT_EQ(model_page_title(), *c.model_page);
    }
    // An empty optional compares unequal to the string, so cases without a page skip this block
    // without a separate test.
    if (c.model_page == "Several models are connected") {
      auto* page = VESK_STATUS_PAGE(navigation_view_get_visible_page(model_nav));
      EXPECT_STREQ(adw_status_page_get_description(status_page_get_status(page)),
                   "Choose one model on the General tab.");
      EXPECT_STREQ(adw_status_page_get_icon_name(status_page_get_status(page)),
                   "emblem-system-symbolic");
    }
    // The next case builds over the same fixture, so the views of this one are dropped first.
    ui.reset();
  }
}

// Checks what a screen reader and the keyboard get from a row: role, name, description and focus,
// not only the visible labels.
TEST_F(ChooserTest, RadiosAreRadiosForAssistiveTechnologyAndNameTheirModel) {
  build(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  GtkCheckButton* radio = radio_of("Whisper");
  ASSERT_TRUE(radio);
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(radio)), GTK_ACCESSIBLE_ROLE_RADIO);
  // The radio carries the model's name and tagline itself, so that someone who lands on it hears
  // which model it selects without reading the rest of the row.
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(radio), GTK_ACCESSIBLE_PROPERTY_LABEL, "Whisper"));
  EXPECT_TRUE(
      has_accessible_text(GTK_WIDGET(radio), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, whisper_tagline));
  // The row is activated through its radio.
  const ModelRow& row = ui->chooser().rows()[1];
  EXPECT_EQ(adw_action_row_get_activatable_widget(row.row), GTK_WIDGET(radio));
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(row.spinner), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  "Changing model"));
  ASSERT_TRUE(row.info_button);
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(row.info_button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                  "Languages"));
  // Two languages are named and the rest counted: 2 + 97 stands for Whisper's 99.
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(row.info_button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  "English, 中文 +97"));

  // The keyboard reaches the radio and the languages button.
  ASSERT_TRUE(present_and_wait(window));
  // Focus is checked only after the window is presented above, so the widgets are on screen when
  // they are asked to take it.
  EXPECT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(radio)));
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(window)), GTK_WIDGET(radio));
  EXPECT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(row.info_button)));
  // The focus may settle on a widget inside the button instead of the button itself, so either
  // counts as reached.
  EXPECT_TRUE(
      gtk_widget_is_focus(GTK_WIDGET(row.info_button)) ||
      gtk_widget_is_ancestor(gtk_root_get_focus(GTK_ROOT(window)), GTK_WIDGET(row.info_button)));
}

// Queues a good connections answer followed by a failing one, so the switch itself goes through
// and the read after it fails. The order of the two pushes is what makes the read-back the failing
// one.
TEST_F(ChooserTest, UnverifiedConnectionsLeaveTheGroupInsensitive) {
  build(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  // A switch whose read-back failed leaves the connections unverified; the
  // refresh that follows it waits until the test lets it answer.
  port->refresh_answers.push_back(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
  configurator->switch_answers.push_back(PlanOutcome(std::vector<PlanResult>{}));
  port->refresh_answers.push_back(
      vesk::unexpected(new_backend_error(BackendSurface::connections, "gone", "")));
  TaskGate refresh;
  // The gate is put in place only when the package listing is asked for. Set from the start, it
  // would also hold earlier calls, and the switch could not get as far as its read-back.
  port->on_call = [this, refresh](const std::string& call) {
    if (call == "list_installed_packages")
      port->hold = refresh;
  };
  // Setting the radio active emits its toggled signal, which starts the switch just as a click
  // would.
  gtk_check_button_set_active(radio_of("Whisper"), TRUE);
  // Both scripted answers being used up shows that the failing read has been made; the next wait
  // lets the operation itself end. The held refresh then keeps the unverified state in place for
  // the checks.
  ASSERT_TRUE(iterate_until([&] { return port->refresh_answers.empty(); }));
  ASSERT_TRUE(iterate_until([&] { return !ui->operations->running_kind(); }));
  EXPECT_FALSE(group_sensitive());
  EXPECT_EQ(group_description(),
            "Final connections could not be verified. Switching is disabled until refresh "
            "succeeds.");
  // A refresh that applies verifies them again.
  script_refresh(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  // The answers were queued just before this, since the held refresh goes on to take them once the
  // gate opens.
  refresh.open();
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_TRUE(group_sensitive());
  EXPECT_EQ(group_description(), "");
}

// Covers both outcomes of a recommendation: the best model is installed and gets the pill, or it
// is not, and the best installed one gets the pill while the hint points to a better one.
TEST_F(ChooserTest, RecommendsTheBestModelForTheUsersLanguage) {
  build(connections_of({parakeet_slot, whisper_slot}, {whisper_slot}));
  // Before the languages are known: provider order, no pill, no hint.
  EXPECT_THAT(rows(), ElementsAre(ShownRow{"Parakeet", parakeet_tagline, true, false},
                                  ShownRow{"Whisper", whisper_tagline, true, true}));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(general.install_hint.get())));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(general.install_button.get())));

  // The region is ignored and the language is shown by its own name: de_DE gives "Deutsch".
  ASSERT_TRUE(learn_languages({"de_DE"}));
  EXPECT_THAT(rows(), ElementsAre(ShownRow{"Parakeet", parakeet_tagline, true, false, true,
                                           "Best for Deutsch"},
                                  ShownRow{"Whisper", whisper_tagline, true, true}));
  // Parakeet is installed: no better model to name.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(general.install_hint.get())));
  // The pill's text is appended to the tagline on a new line, so the recommendation is also heard
  // and not only seen.
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(ui->chooser().rows()[0].radio),
                                  GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                  std::string(parakeet_tagline) + "\nBest for Deutsch"));
  ui.reset();

  build(connections_of({whisper_slot}, {whisper_slot}));
  // The codeset is ignored too, and the first language decides: "de_DE.UTF-8" before "en" still
  // gives Deutsch.
  ASSERT_TRUE(learn_languages({"de_DE.UTF-8", "en"}));
  EXPECT_THAT(rows(), ElementsAre(ShownRow{"Whisper", whisper_tagline, false, false, true,
                                           "Best for Deutsch"}));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(general.install_hint.get())));
  EXPECT_STREQ(gtk_label_get_text(general.install_hint), "A better model for Deutsch is available");
  // The button repeats the hint as its description, so the reason to press it is known when it has
  // the focus.
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(general.install_button.get()),
                                  GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                  "A better model for Deutsch is available"));
}

// With all four families present there is nothing left to install, so both the button and its hint
// go. FunASR is listed third in the connections but moves to the front for Cantonese.
TEST_F(ChooserTest, HidesTheInstallButtonOnceEveryFamilyIsInstalled) {
  build(connections_of({parakeet_slot, whisper_slot, fun_asr_slot, indic_slot}, {fun_asr_slot}));
  ASSERT_TRUE(learn_languages({"yue"}));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(general.install_button.get())));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(general.install_hint.get())));
  // The recommended family comes first.
  EXPECT_EQ(rows().front(), (ShownRow{"FunASR", "Best for Chinese, Japanese and Korean", true, true,
                                      true, "Best for 粵語"}));
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(ChooserTest, AFailedRefreshKeepsTheRowsAndSaysSo) {
  build(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  // A copy of the shown values, compared after the failure.
  const std::vector<ShownRow> before = rows();
  // Registered before the refresh that logs it. The backend's error below carries token=abc, and
  // the pattern requires the log line to have it redacted.
  expect_log(G_LOG_LEVEL_WARNING, "discovery failed: drupd is down token=[redacted]");
  // The package listing succeeds and is empty; only the connections read fails. The rows must not
  // be cleared on the strength of that half of the refresh.
  port->package_answers.push_back(std::vector<InstalledDrup>{});
  port->refresh_answers.push_back(vesk::unexpected(
      new_backend_error(BackendSurface::connections, "drupd is down token=abc", "")));
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_EQ(rows(), before);
  // The toast is a fixed sentence without the backend's own message, which goes to the log.
  EXPECT_THAT(toast_texts(), ElementsAre("Could not read the installed models."));
}

TEST_F(ChooserTest, ReRenderingKeepsTheRowWidgets) {
  build(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  // The widgets' addresses serve only as identities to compare with later; nothing is read through
  // them.
  std::vector<AdwActionRow*> first;
  for (const ModelRow& row : ui->chooser().rows())
    first.push_back(row.row.get());
  // Two changes of content follow, a recommendation and a different active model. Neither changes
  // the set of providers, so both must be written into the existing rows.
  ASSERT_TRUE(learn_languages({"fr"}));
  script_refresh(connections_of({parakeet_slot, whisper_slot}, {whisper_slot}));
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  ASSERT_EQ(ui->chooser().rows().size(), 2u);
  EXPECT_EQ(ui->chooser().rows()[0].row.get(), first[0]);
  EXPECT_EQ(ui->chooser().rows()[1].row.get(), first[1]);
  EXPECT_EQ(rows()[1].active, true);

  // A third provider rebuilds them.
  clock_now += 1'000'000;
  // The clock was just moved on by 1'000'000 µs, one second, so this request does not come too
  // soon after the previous one to be accepted.
  script_refresh(connections_of({parakeet_slot, whisper_slot, fun_asr_slot}, {whisper_slot}));
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  ASSERT_EQ(ui->chooser().rows().size(), 3u);
  EXPECT_NE(ui->chooser().rows()[0].row.get(), first[0]);
}

TEST_F(ChooserTest, AnInstallShowsOnItsRowAndInTheHint) {
  hold_install_pauses();
  build(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  // drupd installs Whisper again, for another window or program.
  ASSERT_TRUE(find_running_install("9", "vesk-whisper", 40));
  // This reference is used through all the later renders. That works because the providers stay
  // the same two, so the rows are updated and not rebuilt.
  const ModelRow& whisper = ui->chooser().rows()[1];
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(whisper.install_control)));
  EXPECT_STREQ(gtk_label_get_text(install_control_get_progress(whisper.install_control)),
               "Installing 40%");
  EXPECT_FALSE(
      gtk_widget_get_visible(GTK_WIDGET(install_control_get_button(whisper.install_control))));
  // The radio is disabled and marked busy during the install, and its description gains the
  // progress, so the state is not conveyed by the label alone.
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(whisper.radio)));
  EXPECT_TRUE(has_accessible_state(GTK_WIDGET(whisper.radio), GTK_ACCESSIBLE_STATE_BUSY, true));
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(whisper.radio), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                  std::string(whisper_tagline) + "\nInstalling 40%"));
  EXPECT_STREQ(gtk_label_get_text(general.install_hint), "Installing Whisper 40%");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(general.install_hint.get())));
  // The other row is left as it was.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(ui->chooser().rows()[0].install_control)));
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(ui->chooser().rows()[0].radio)));
  EXPECT_TRUE(has_accessible_state(GTK_WIDGET(ui->chooser().rows()[0].radio),
                                   GTK_ACCESSIBLE_STATE_BUSY, false));

  // Its download is done; the install goes on.
  ASSERT_TRUE(move_install_on(downloading("9", "install-drup", "vesk-whisper", 0, 0)));
  // With 0 of 0 bytes there is no percentage to work out, so the text falls back to the plain
  // form; the hint does the same.
  EXPECT_STREQ(gtk_label_get_text(install_control_get_progress(whisper.install_control)),
               "Installing…");
  EXPECT_STREQ(gtk_label_get_text(general.install_hint), "Installing Whisper…");

  // Activating a row whose model is being installed only puts the radio back.
  gtk_check_button_set_active(whisper.radio, TRUE);
  // Setting a radio from code works even while it is insensitive, so the chooser's handler does
  // run here. It has to undo the selection and must not plan a switch.
  EXPECT_FALSE(gtk_check_button_get_active(whisper.radio));
  EXPECT_TRUE(configurator->switch_plans.empty());

  // drupd ends it without the package installed: it was not this window's.
  ASSERT_TRUE(move_install_on(ended_in_error("9")));
  // Once the install has ended, everything it added is taken back: progress, disabled radio, hint
  // and the extra line in the description.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(whisper.install_control)));
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(whisper.radio)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(general.install_hint.get())));
  EXPECT_TRUE(has_accessible_text(GTK_WIDGET(whisper.radio), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                  whisper_tagline));
}

TEST_F(ChooserTest, AProviderChangeForAPackageNoLongerKnownLeavesTheChooserAlone) {
  build(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  std::vector<AdwActionRow*> before;
  for (const ModelRow& row : ui->chooser().rows())
    before.push_back(row.row.get());
  // A render shows Parakeet's pill again; the change does not render.
  ASSERT_TRUE(learn_languages({"de"}));
  // Hiding the pill by hand plants a probe: any render would show it again, so a pill still hidden
  // means that no render took place.
  gtk_widget_set_visible(GTK_WIDGET(ui->chooser().rows()[0].pill), FALSE);
  ui->on_backend_change(
      BackendChange{BackendChange::ProviderChanged{{"vesk-gone", "provider", std::nullopt}}});
  EXPECT_FALSE(rows()[0].pill);
  // The counterpart to the step above: a change to a known provider does render, which proves that
  // the probe can detect one.
  ui->on_backend_change(BackendChange{BackendChange::ProviderChanged{parakeet_slot}});
  EXPECT_TRUE(rows()[0].pill);
}

// Assembles the parts by hand in order to leave out the General page. The chooser then has no
// rows, but the Model tab must still get its status page.
TEST_F(ChooserTest, RendersWithoutAGeneralPage) {
  script_refresh(connections_of({whisper_slot}, {}));
  BackendUiParts parts = parts_over(port, configurator);
  parts.general_page.reset();
  parts.clock = {};
  parts.options = {};
  parts.options.lasting_tasks = &object_tasks(application);
  ui = BackendUi::create(std::move(parts));
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_TRUE(ui->chooser().rows().empty());
  EXPECT_EQ(model_page_title(), "No active model");
}

} // namespace
} // namespace vesk::test
