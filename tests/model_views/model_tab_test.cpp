// The Model tab's provider pages: what each view of a provider shows, the
// Language group that follows a Whisper model, the header's refresh, and the
// user's place kept across a re-render, and an apply's progress reaching the
// row of the page's latest render.
#include "model_tab_fixture.hpp"

#include "backends/language_texts.hpp"
#include "drupd/drup_changes.hpp"
#include "model_views/model_refresh.hpp"

#include <gmock/gmock.h>

namespace vesk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

// Builds the Model tab over scripted ports and compares its pages, read back as lines of text,
// with what a user should see. The first tests fill pages by hand from chosen views of a provider
// or move groups between pages. The later ones let the window's own views do the rendering and
// force another render by reporting ProviderChanged and settling, after which a row has to be
// looked up again. Tests of an apply call hold_applies before build, start the change with
// apply_and_hold and finish it with end_held_apply, so that its progress can be examined while it
// rests.
const ModelOptions model_options{{"tdt-0.6b-v2", "tdt-0.6b-v3"}, "tdt-0.6b-v3"};
const EngineOptions engines{{{"cpu", true}, {"cuda", false}}, "cpu"};

// One value of each kind that matters to a page: a whole number becomes an entry row and a boolean
// a switch. "verbose" and "ws.unix-socket" get no row, as the expected lines of "the idle example"
// show.
ModelctlConfig idle_config() {
  return {{"sleep-idle-seconds", std::int64_t{300}},
          {"streaming", true},
          {"verbose", false},
          {"ws.unix-socket", std::string("/run/vesk/parakeet.sock")}};
}

// Compared character for character with what page_lines returns, including the two spaces that
// mark a row.
const char* const connected_row = "  row Connection: Active. Vesk uses this model for dictation.";
const char* const no_engine = "  row Active engine: None selected. Choose one below.";

TEST_F(ModelTabTest, EachViewOfAProviderShowsItsGroupsAndRows) {
  build(only_parakeet_active);
  const ProviderSlot& slot = parakeet_slot;
  // Each page is filled while the Model tab shows it, as a re-render is.
  show_model_tab();
  // The cases pin down a few choices. An empty list of services gives a row saying that none was
  // reported, while a failed status read gives no such row but a closing group about missing data.
  // When the active model "medium" is not among "small" and "large", the overview still names it
  // and the combo rests on its first choice. Known keys come before unknown ones, and keys that
  // look like secrets get no row, "tokenizer" among them.
  const struct {
    const char* name;
    ProviderEntryView view;
    Lines lines;
    std::optional<PendingApplyView> pending = std::nullopt;
  } cases[] = {
      {"loading",
       view_of(slot, std::nullopt, true),
       {"[Overview] Parakeet (vesk-parakeet). Refreshing…", "header Refreshing… (disabled)",
        connected_row, no_engine, "[Loading] Reading this model's settings…"}},
      {"never inspected",
       view_of(slot, std::nullopt, false, ConnectionMark::NotConnected),
       {"[Overview] Parakeet (vesk-parakeet).", "header Refresh",
        "  row Connection: Not connected to Vesk.", no_engine}},
      {"no services, nothing configured",
       view_of(slot, inspection_of(slot, {}, std::vector<ServiceStatus>{}), false,
               ConnectionMark::ConnectedWithOthers),
       {"[Overview] Parakeet (vesk-parakeet).", "header Refresh",
        "  row Connection: Several models are connected. Only one should be active.", no_engine,
        "  row Services: No service health reported",
        "[No configuration reported] The model answered but reported no settings to change."}},
      {"the status read failed",
       view_of(slot, inspection_of(slot, {{"beam-size", std::int64_t{5}}}, std::nullopt)),
       {"[Overview] Parakeet (vesk-parakeet).", "header Refresh", connected_row, no_engine,
        "[Advanced] Advanced settings.", "  entry vesk-setting-beam-size beam-size: 5",
        "[Some data is unavailable] Raw failure details are recorded on the Diagnostics page."}},
      {"the idle example",
       view_of(slot, inspection_of(slot, idle_config(),
                                   std::vector<ServiceStatus>{service_of("server", "active"),
                                                              service_of("worker", "failed")},
                                   model_options, engines)),
       {"[Overview] Parakeet (vesk-parakeet).", "header Refresh", connected_row,
        "  row Active model: tdt-0.6b-v3", "  row Active engine: cpu",
        "  row Services: server: Active · worker: Failed",
        "[General] Common settings for this model.",
        "  combo vesk-setting-model Model: tdt-0.6b-v3", "  combo vesk-setting-engine Engine: cpu",
        "  switch vesk-setting-streaming Streaming output: on",
        "[Runtime] Runtime and performance related settings.",
        "  entry vesk-setting-sleep-idle-seconds Unload when idle (seconds): 300"}},
      {"unknown keys after the known ones, secrets left out",
       view_of(slot, inspection_of(slot, {{"shared", std::string("yes")},
                                          {"compute-type", std::string("int8")},
                                          {"api-key", std::string("s3cret")},
                                          {"token", std::string("t0k3n")},
                                          {"apikey", std::string("s3cret")},
                                          {"authtoken", std::string("t0k3n")},
                                          {"privatekey", std::string("k3y")},
                                          {"session-cookie", std::string("c00kie")},
                                          {"bearer", std::string("b34r3r")},
                                          {"passphrase", std::string("p4ss")},
                                          {"refresh_tok", std::string("r3fr3sh")},
                                          {"tokenizer", std::string("bpe")},
                                          {"a&b", std::string("<x>")}})),
       {"[Overview] Parakeet (vesk-parakeet).", "header Refresh", connected_row, no_engine,
        "  row Services: server: Active", "[Advanced] Advanced settings.",
        "  entry vesk-setting-compute-type Compute type: int8", "  entry vesk-setting-a&b a&b: <x>",
        "  entry vesk-setting-shared shared: yes"}},
      {"an active model none of the choices",
       view_of(slot, inspection_of(slot, {}, std::vector<ServiceStatus>{},
                                   ModelOptions{{"small", "large"}, "medium"})),
       {"[Overview] Parakeet (vesk-parakeet).", "header Refresh", connected_row,
        "  row Active model: medium", no_engine, "  row Services: No service health reported",
        "[General] Common settings for this model.", "  combo vesk-setting-model Model: small"}},
      {"a pending apply",
       view_of(slot, inspection_of(slot, {{"stream-arm-seconds", 0.5},
                                          {"sleep-idle-seconds", std::int64_t{300}},
                                          {"streaming", false}})),
       {"[Overview] Parakeet (vesk-parakeet).", "header Applying changes… (disabled)",
        connected_row, no_engine, "  row Services: server: Active",
        "[General] Common settings for this model.",
        "  switch vesk-setting-streaming Streaming output: off (insensitive)",
        "[Runtime] Runtime and performance related settings.",
        "  entry vesk-setting-sleep-idle-seconds Unload when idle (seconds): 300 (insensitive)",
        "[Advanced] Advanced settings.",
        "  entry vesk-setting-stream-arm-seconds Minimum speech before pause commit (seconds): "
        "0.8 (applying: Downloading vesk-parakeet: 1 MB of 2 MB)"},
       PendingApplyView{"stream-arm-seconds", 0.8, "Downloading vesk-parakeet: 1 MB of 2 MB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test holds its own reference because the next case's navigation_view_replace puts
    // another page in this one's place.
    Ref<GtkWidget> page = adopt(GTK_WIDGET(g_object_ref_sink(backend_page_new())));
    navigation_view_replace(model_nav, {VESK_NAVIGATION_PAGE(page.get())});
    settle();
    // Only the last case has a pending apply. There the row shows the value being applied, 0.8,
    // and not the 0.5 that was read, and the other settings are insensitive until it ends.
    const ProviderPageContext context{c.pending, ui->provider_pages().shows(slot.package),
                                      ui->family_groups, ui->controller, ui};
    fill_backend_page(VESK_BACKEND_PAGE(page.get()), c.view, context);
    // Whole pages are compared, so an extra row or a changed order fails just as a missing row
    // does.
    EXPECT_THAT(page_lines(page), ElementsAreArray(c.lines));
    EXPECT_STREQ(navigation_page_get_title(VESK_NAVIGATION_PAGE(page.get())), "Parakeet");
  }
  // Building the pages reported no change.
  settle();
  // Filling a row sets its text, choice or switch position, which can emit the same signals as a
  // user's change. None of that may reach the configurator or raise a toast, and the settle above
  // gives late signals time to show up.
  EXPECT_THAT(configurator->apply_changes, IsEmpty());
  EXPECT_THAT(toast_texts(), IsEmpty());
}

// A page that gets new groups must remove its old ones, but not one that has since been put on
// another page. The Language group depends on this as it moves between tabs.
TEST_F(ModelTabTest, ReplacedGroupsLeaveAGroupThatMovedToAnotherPageWhereItIs) {
  Ref<GtkWidget> first = adopt(GTK_WIDGET(g_object_ref_sink(backend_page_new())));
  Ref<GtkWidget> second = adopt(GTK_WIDGET(g_object_ref_sink(backend_page_new())));
  BackendPage* a = VESK_BACKEND_PAGE(first.get());
  BackendPage* b = VESK_BACKEND_PAGE(second.get());
  EXPECT_STREQ(adw_preferences_page_get_icon_name(get_backend_page_preferences(a)),
               "emblem-system-symbolic");
  // One call sets two titles, the navigation page's and that of the preferences page inside it.
  set_backend_page_title(a, "Parakeet");
  EXPECT_STREQ(navigation_page_get_title(VESK_NAVIGATION_PAGE(a)), "Parakeet");
  EXPECT_STREQ(adw_preferences_page_get_title(get_backend_page_preferences(a)), "Parakeet");

  // Owned by the test, since removing the group from the first page drops that page's reference.
  // `own` has no such reference and lives through the page it is added to.
  Ref<AdwPreferencesGroup> moving =
      adopt(ADW_PREFERENCES_GROUP(g_object_ref_sink(adw_preferences_group_new())));
  AdwPreferencesGroup* own = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  set_backend_page_groups(a, {moving.get(), own});
  const auto page_of = [](AdwPreferencesGroup* group) {
    return gtk_widget_get_ancestor(GTK_WIDGET(group), ADW_TYPE_PREFERENCES_PAGE);
  };
  EXPECT_EQ(page_of(moving), GTK_WIDGET(get_backend_page_preferences(a)));
  // Taken off directly, without telling the first page, whose last list of groups still named it.
  adw_preferences_page_remove(get_backend_page_preferences(a), moving);
  set_backend_page_groups(b, {moving.get()});

  // Retained before the replacement, which could otherwise free the group before the check that it
  // has no page.
  Ref<AdwPreferencesGroup> kept = retain(own);
  // The first page now drops the groups it was given earlier. `own` has to leave, while `moving`
  // has to stay where it is on the second page.
  set_backend_page_groups(a, {ADW_PREFERENCES_GROUP(adw_preferences_group_new())});
  EXPECT_EQ(page_of(moving), GTK_WIDGET(get_backend_page_preferences(b)));
  EXPECT_EQ(page_of(kept), nullptr) << "the page's own old group left it";
  EXPECT_EQ(backend_page_get_groups(a).size(), 1u);
}

TEST_F(ModelTabTest, TheShownWhisperPageCarriesTheLanguageGroupUntilAnotherModelIsShown) {
  Ref<AdwPreferencesGroup> language =
      adopt(ADW_PREFERENCES_GROUP(g_object_ref_sink(adw_preferences_group_new())));
  adw_preferences_group_set_title(language, "Language");
  // Set before build, so that the views are made with the group at hand.
  language_group = language.get();
  build(connections_of({parakeet_slot, whisper_slot}, {whisper_slot}));
  // Makes sure that a provider's page is shown and not the placeholder, which has no lines to
  // compare.
  ASSERT_TRUE(VESK_IS_BACKEND_PAGE(model_page()));
  // The group has a title and no description, hence the blank after "[Language]".
  EXPECT_THAT(page_lines(model_page()),
              ElementsAre("[Overview] Whisper (vesk-whisper).", "header Refresh", connected_row,
                          no_engine, "[Language] "));
  // The title could belong to some other group, so this checks that the very widget the test made
  // sits on the shown page.
  EXPECT_EQ(gtk_widget_get_ancestor(GTK_WIDGET(language.get()), VESK_TYPE_BACKEND_PAGE),
            model_page());

  // The answers are scripted before the refresh is asked for; they make Parakeet the connected
  // model in place of Whisper.
  script_refresh(connections_of({parakeet_slot, whisper_slot}, {parakeet_slot}));
  clock_now += 1'000'000;
  ui->request_backend_refresh();
  ASSERT_TRUE(wait_for_refresh());
  EXPECT_STREQ(navigation_page_get_title(VESK_NAVIGATION_PAGE(model_page())), "Parakeet");
  // Without a parent the group lives on through the test's reference alone.
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(language.get())), nullptr)
      << "the group left the Whisper page and joined none";
  // The Whisper page still exists though it is no longer shown, so it can be checked for a
  // leftover of the group.
  const Ref<GtkWidget> whisper = retain(ui->provider_pages().page("vesk-whisper"));
  ASSERT_TRUE(whisper);
  for (const std::string& line : page_lines(whisper))
    EXPECT_NE(line, "[Language] ");
}

TEST_F(ModelTabTest, TheHeaderButtonRefreshesTheShownProvider) {
  build(only_parakeet_active);
  show_model_tab();
  // Showing the tab may start an inspection of its own. Waiting for it first keeps it out of the
  // count taken next.
  ASSERT_TRUE(iterate_until([&] { return ui->tasks_idle(); }));
  const std::size_t inspections = port->inspections;
  GtkWidget* page = model_page();
  ASSERT_TRUE(VESK_IS_BACKEND_PAGE(page));
  // The action is activated on the page, as the header button does it; the call returns false when
  // no such action is found.
  ASSERT_TRUE(gtk_widget_activate_action(page, "backend.refresh", nullptr));
  ASSERT_TRUE(iterate_until([&] { return port->inspections == inspections + 1; }));
  // The count shows that one inspection ran, the journal that it was Parakeet's.
  EXPECT_EQ(port->journal->back(), "inspect_provider vesk-parakeet");
}

TEST_F(ModelTabTest, ARerenderKeepsTheFocusTheTypedTextAndTheCursorWithoutScrolling) {
  ModelctlConfig config = idle_config();
  // Enough rows that the page scrolls, the idle entry among the last.
  for (const char* key : {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9"})
    config.emplace(key, std::string("x"));
  // The configuration is captured by value, so every inspection answers the same and a re-render
  // brings no new values that could explain a difference.
  port->inspect = [config](const ProviderSlot& slot, std::size_t) {
    return inspection_of(slot, config);
  };
  // Low enough that the rows do not fit, which the scroll check further down depends on.
  gtk_window_set_default_size(window, 600, 360);
  build(only_parakeet_active);
  show_model_tab();
  ASSERT_TRUE(iterate_until([&] { return shown_row("sleep-idle-seconds") != nullptr; }));

  GtkWidget* row = shown_row("a8");
  ASSERT_TRUE(ADW_IS_ENTRY_ROW(row));
  // The focus of an entry row sits in the text widget inside it, so that descendant is searched
  // for and focused.
  GtkWidget* text = nullptr;
  for (GtkWidget* descendant : collect_widget_descendants(row))
    if (GTK_IS_TEXT(descendant))
      text = descendant;
  ASSERT_TRUE(text);
  gtk_widget_grab_focus(text);
  // Typed but not confirmed, so no apply starts and the text exists nowhere but in the row. The
  // cursor goes between "ty" and "ped", which is neither the start nor the end, where a rebuilt
  // row might put it by itself.
  gtk_editable_set_text(GTK_EDITABLE(row), "typed");
  gtk_editable_set_position(GTK_EDITABLE(row), 2);
  settle();
  GtkWidget* scrolled = gtk_widget_get_ancestor(row, GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_TRUE(scrolled);
  GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  const double scrolled_to = gtk_adjustment_get_value(adjustment);
  // At 0 the comparison at the end would hold even if the render had scrolled back to the top.
  ASSERT_GT(scrolled_to, 0) << "the focused row lies below the page's first screen";

  // The provider changed: its page is rendered again.
  ui->on_backend_change(BackendChange{BackendChange::ProviderChanged{parakeet_slot}});
  settle();
  GtkWidget* again = shown_row("a8");
  ASSERT_TRUE(again);
  // The old pointer is only compared, as its row may be gone by now.
  EXPECT_NE(again, row) << "the row was rebuilt";
  GtkWidget* focus = gtk_window_get_focus(window);
  ASSERT_TRUE(focus);
  // The focus has to be inside the new row, in its text widget, and not merely somewhere on the
  // page.
  EXPECT_TRUE(gtk_widget_is_ancestor(focus, again));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(again)), "typed");
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(again)), 2);
  // Exact equality is meant: the scrolled window stays and only its rows are replaced, so nothing
  // may have moved the value.
  EXPECT_EQ(gtk_adjustment_get_value(adjustment), scrolled_to);
}

// An apply's progress ends in its figures: however narrow the window, the
// label shows all of it, wrapped rather than cut short, and never breaks a
// line inside the package name.
TEST_F(ModelTabTest, AnApplysProgressShowsItsFiguresAtAnyWidth) {
  port->inspect = [](const ProviderSlot& slot, std::size_t) {
    return inspection_of(slot, idle_config());
  };
  // Has to come before build; the applies below then rest where their label can be measured.
  hold_applies();
  build(only_parakeet_active);
  // The no-break spaces keep a figure and its unit on one line. Megabytes are decimal here:
  // 52'400'000 bytes read as 52.4 MB and 734'000'000 as 734.0 MB.
  const std::string progress = "Downloading vesk-parakeet: 52.4\u00a0MB of 734.0\u00a0MB";
  for (const int width : {900, 360}) {
    SCOPED_TRACE(width);
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    gtk_window_set_default_size(window, width, 640);
    show_model_tab();
    ASSERT_TRUE(iterate_until([&] { return shown_row("sleep-idle-seconds") != nullptr; }));
    // drupd downloads an update of the provider while the change applies.
    ASSERT_TRUE(apply_and_hold(
        "sleep-idle-seconds", "600",
        {downloading("31", "refresh-drup", "vesk-parakeet", 52'400'000, 734'000'000)}));
    settle();
    GtkWidget* row = shown_row("sleep-idle-seconds");
    ASSERT_TRUE(row);
    // Compared without the word joiners that the label carries inside the package name; the line
    // check below works on the text that still has them.
    EXPECT_EQ(apply_progress_text(row), progress);
    GtkWidget* label = named_widget(row, "vesk-apply-progress");
    ASSERT_TRUE(label && gtk_widget_get_mapped(label));
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    // Two ways of losing text are ruled out: an ellipsis, and a label lower than the lines it has
    // to draw.
    EXPECT_FALSE(pango_layout_is_ellipsized(layout));
    int layout_height = 0;
    pango_layout_get_pixel_size(layout, nullptr, &layout_height);
    EXPECT_GE(gtk_widget_get_height(label), layout_height) << "every line has room";
    graphene_rect_t bounds;
    // The bounds are in the row's own coordinates, so the label must start at 0 or later and end
    // within the row's width.
    ASSERT_TRUE(gtk_widget_compute_bounds(label, row, &bounds));
    EXPECT_GE(bounds.origin.x, 0.0f);
    EXPECT_LE(bounds.origin.x + bounds.size.width, float(gtk_widget_get_width(row)));
    const std::string shown = pango_layout_get_text(layout);
    // Pango gives a line's start and length in bytes, which is what substr counts as well. The
    // list belongs to the layout and is not freed here.
    for (GSList* line = pango_layout_get_lines_readonly(layout); line; line = line->next) {
      const auto* one = static_cast<PangoLayoutLine*>(line->data);
      const std::string text = shown.substr(one->start_index, one->length);
      // A break inside "vesk-parakeet" would come after its hyphen, with or without the word
      // joiner that follows it, and leave a line ending in "vesk-".
      EXPECT_FALSE(text.ends_with("-") || text.ends_with("-\u2060")) << text;
    }
    // Ended before the next width, which starts its own apply. The inspections scripted above keep
    // answering 300, so 600 is a change there too.
    ASSERT_TRUE(end_held_apply());
  }
}

TEST_F(ModelTabTest, TheFocusStaysOffARowThatCanNoLongerTakeIt) {
  port->inspect = [](const ProviderSlot& slot, std::size_t) {
    return inspection_of(slot, idle_config());
  };
  hold_applies();
  build(only_parakeet_active);
  show_model_tab();
  ASSERT_TRUE(iterate_until([&] { return shown_row("sleep-idle-seconds") != nullptr; }));
  gtk_widget_grab_focus(shown_row("sleep-idle-seconds"));
  // Proves that the focus was taken at first; otherwise its absence later would say nothing.
  ASSERT_TRUE(gtk_window_get_focus(window));
  // The streaming switch changes: the rest of the page waits for it.
  ASSERT_TRUE(apply_and_hold("streaming", ""));
  // Both no focus at all and a focus elsewhere are accepted; only the idle row, insensitive during
  // the apply, must not have it.
  GtkWidget* focus = gtk_window_get_focus(window);
  EXPECT_FALSE(focus && gtk_widget_is_ancestor(focus, shown_row("sleep-idle-seconds")))
      << "an insensitive row takes no focus";
  ASSERT_TRUE(end_held_apply());
}

// What the row being applied shows of its progress: an entry row's label, a
// switch's or a combo's subtitle.
std::string shown_progress(GtkWidget* row) {
  // A missing row gives a text of its own, so a failed comparison says what went wrong instead of
  // crashing.
  if (!row)
    return "<no row>";
  if (std::optional<std::string> label = apply_progress_text(row))
    return *label;
  // Switch and combo rows are action rows and have a subtitle. An entry row is not one, so without
  // its label there is nowhere left to look.
  return ADW_IS_ACTION_ROW(row) ? shown_text(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)))
                                : "<no progress>";
}

// Each render builds the page's rows anew: the progress goes to the
// applying row of the latest render, never to a row it replaced, nor to the
// row of the same setting on another provider's page.
TEST_F(ModelTabTest, AnApplysProgressReachesTheApplyingRowOfTheLatestRender) {
  // Both providers answer with the same settings, so the Whisper page has a row of the same name
  // for each one changed here. That is what makes a mix-up between the pages possible to detect.
  port->inspect = [](const ProviderSlot& slot, std::size_t) {
    return inspection_of(slot, idle_config(), std::vector<ServiceStatus>{}, model_options);
  };
  hold_applies();
  build(parakeet_active);
  show_model_tab();
  ASSERT_TRUE(iterate_until([&] { return shown_row("sleep-idle-seconds") != nullptr; }));
  // Whisper's page is not the shown one, so its inspection is requested explicitly; without it the
  // page would have no setting rows.
  inspect_over_controller("vesk-whisper");
  ASSERT_TRUE(iterate_until([&] { return ui->tasks_idle() && controller_reads.empty(); }));
  const struct {
    const char* kind;
    std::string key;
    std::string chosen; // what the user enters or picks; a switch is toggled
  } cases[] = {
      {"entry", "sleep-idle-seconds", "600"},
      {"switch", "streaming", ""},
      {"combo", "model", "tdt-0.6b-v2"},
  };
  // drupd downloads an update of the provider while the change applies.
  const ChangeInProgress half =
      downloading("31", "refresh-drup", "vesk-parakeet", 1'000'000, 2'000'000);
  const ChangeInProgress whole =
      downloading("31", "refresh-drup", "vesk-parakeet", 2'000'000, 2'000'000);
  // Expected texts come from the same formatting functions the views use. One has half of the
  // download and the other all of it, so an outdated text cannot pass for the new one.
  const std::string first = format_install_progress(read_change_progress(half));
  const std::string second = format_install_progress(read_change_progress(whole));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The change rests with its first progress read done, so the row can be examined before and
    // after the renders.
    ASSERT_TRUE(apply_and_hold(c.key, c.chosen, {half}));
    settle();
    EXPECT_EQ(shown_progress(shown_row(c.key)), first);

    // Both providers changed: their pages are rendered again.
    const Ref<GtkWidget> replaced = retain(shown_row(c.key));
    ui->on_backend_change(BackendChange{BackendChange::ProviderChanged{parakeet_slot}});
    ui->on_backend_change(BackendChange{BackendChange::ProviderChanged{whisper_slot}});
    settle();
    // The reference kept on the old row also keeps its address from being used again, so different
    // pointers do mean different rows.
    ASSERT_NE(shown_row(c.key), replaced.get()) << "the row was rebuilt";
    // Comes after the renders on purpose: the new figures arrive when the row that showed the
    // first ones has already been replaced.
    ASSERT_TRUE(read_progress_again({whole}));
    EXPECT_EQ(shown_progress(shown_row(c.key)), second);
    EXPECT_EQ(shown_progress(replaced), first) << "the replaced row is left alone";
    GtkWidget* whisper = ui->provider_pages().page("vesk-whisper");
    // The row has to exist on the Whisper page, or the loop after it would find no "applying" for
    // want of anything to look at.
    ASSERT_TRUE(whisper && setting_row(whisper, build_setting_widget_name(c.key)));
    for (const std::string& line : page_lines(whisper))
      EXPECT_EQ(line.find("applying"), std::string::npos) << line;

    // Each case ends its apply, so the next begins with no change running.
    ASSERT_TRUE(end_held_apply());
  }
}

// A row of the Language group is not rebuilt with the page it moved onto:
// its focus survives that page's render, and a render of another
// provider's page leaves it where it is.
TEST_F(ModelTabTest, TheFocusOnAMovedGroupsRowSurvivesTheRenders) {
  Ref<AdwPreferencesGroup> language =
      adopt(ADW_PREFERENCES_GROUP(g_object_ref_sink(adw_preferences_group_new())));
  GtkWidget* chosen = adw_combo_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(chosen), "Language");
  gtk_widget_set_name(chosen, "vesk-setting-client-language"); // as the General tab names it
  const char* const languages[] = {"English", "Deutsch", nullptr};
  GtkStringList* list = gtk_string_list_new(languages);
  adw_combo_row_set_model(ADW_COMBO_ROW(chosen), G_LIST_MODEL(list));
  // The combo row took a reference of its own to the list, so the one from its creation is given
  // up here.
  g_object_unref(list);
  adw_preferences_group_add(language, chosen);
  language_group = language.get();
  port->inspect = [](const ProviderSlot& slot, std::size_t) {
    return inspection_of(slot, idle_config());
  };
  build(connections_of({parakeet_slot, whisper_slot}, {whisper_slot}));
  show_model_tab();
  ASSERT_TRUE(iterate_until([&] { return shown_row("sleep-idle-seconds") != nullptr; }));
  // Parakeet's page is filled as well, so that reporting a change to it makes a real render of a
  // page that is not shown.
  inspect_over_controller("vesk-parakeet");
  ASSERT_TRUE(iterate_until([&] { return ui->tasks_idle() && controller_reads.empty(); }));
  // The focus may be on the row itself or on a widget inside it, and both count.
  const auto focus_on_row = [&] {
    GtkWidget* focus = gtk_window_get_focus(window);
    return focus && (focus == chosen || gtk_widget_is_ancestor(focus, chosen));
  };
  // Whisper's page holds the group, Parakeet's does not: the first pass renders around the focused
  // row, the second renders elsewhere.
  for (const char* rendered : {"vesk-whisper", "vesk-parakeet"}) {
    SCOPED_TRACE(rendered);
    // Taken anew in each pass, so the second does not depend on what the first left behind.
    gtk_widget_grab_focus(chosen);
    ASSERT_TRUE(focus_on_row());
    // The provider changed: its page is rendered again.
    ui->on_backend_change(BackendChange{BackendChange::ProviderChanged{
        std::string_view(rendered) == "vesk-whisper" ? whisper_slot : parakeet_slot}});
    settle();
    EXPECT_TRUE(focus_on_row());
    // The shown page is Whisper's in both passes, so a render of Parakeet's page must not have
    // drawn the group over to it.
    EXPECT_TRUE(gtk_widget_is_ancestor(chosen, model_page()));
  }
}

} // namespace
} // namespace vesk::test
