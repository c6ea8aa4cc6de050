// The set-up wizard's flow over scripted ports: its steps and titles, the
// render of its state into every widget property it sets, the set-up run
// with its log lines, toasts and retry, the delayed advance, Done, closing,
// the log, the language answer and the shortcut step.
#include "fake_desktop_shortcuts.hpp"
#include "log_checks.hpp"
#include "plans/backend_switch_plan.hpp"
#include "scripted_backend_port.hpp"
#include "scripted_components.hpp"
#include "scripted_configurator.hpp"
#include "setup/setup_wizard.hpp"
#include "shortcut_fixture.hpp"
#include "ui/navigation_view.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/toolbar_view.hpp"
#include "ui_test_support.hpp"

#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdlib>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using S = ComponentStatus;
using C = SetupComponent;
using Codes = std::vector<std::string>;

const ProviderSlot kParakeet{"vesk-parakeet", "provider", std::nullopt};
const BackendConnections kOneParakeet{{kParakeet}, {ActiveConnection::One{kParakeet}}, {}};
const SetupAssessment kComplete{{C::UserDaemons, S::Ready},
                                {C::Vesk, S::Ready},
                                {C::Model, S::Ready},
                                {C::StatusSurface, S::Ready}};
const SetupAssessment kBare{{C::UserDaemons, S::Missing},
                            {C::Vesk, S::Missing},
                            {C::Model, S::Missing},
                            {C::StatusSurface, S::NotInstalled}};

std::vector<std::string> onboarding_lines() {
  std::vector<std::string> lines;
  for (const std::string& text : logged_texts(G_LOG_LEVEL_MESSAGE))
    if (text.starts_with("onboarding "))
      lines.push_back(text);
  return lines;
}

std::string shots_dir() {
  const char* dir = std::getenv("VESK_SHOTS_DIR");
  return dir ? dir : "";
}

class SetupWizardTest : public UiTest {
protected:
  std::shared_ptr<ScriptedBackendPort> backend = std::make_shared<ScriptedBackendPort>();
  std::shared_ptr<ScriptedConfigurator> configurator = std::make_shared<ScriptedConfigurator>();
  std::shared_ptr<ScriptedComponents> components =
      std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{});
  std::shared_ptr<FakeDesktopShortcuts> shortcuts = std::make_shared<FakeDesktopShortcuts>();

  std::shared_ptr<SetupWizard> open(SetupAssessment assessment,
                                    LanguageLookup languages = fixed_language_lookup({"en_US"}),
                                    GtkWindow* parent = nullptr,
                                    GtkApplication* application = nullptr,
                                    std::optional<std::shared_ptr<DesktopShortcuts>> port = {}) {
    SetupWizardOptions options;
    options.application = application;
    options.assessment = std::move(assessment);
    options.ports = {backend, configurator, components, nullptr};
    options.languages = std::move(languages);
    options.parent = parent;
    options.shortcuts = port ? *port : std::shared_ptr<DesktopShortcuts>(shortcuts);
    options.has_nvidia_gpu = false;
    std::shared_ptr<SetupWizard> wizard = build_setup_wizard(std::move(options));
    wizard->daemon_wait = 200ms;
    return wizard;
  }

  // The answers of one set-up run with one model connected.
  void script_restart() {
    backend->refresh_answers.push_back(kOneParakeet);
    configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
    configurator->restart_answers.push_back({});
  }

  static std::string tag(const SetupWizard& wizard) {
    NavigationPage* page =
        navigation_view_get_visible_page(get_onboarding_navigation(wizard.window).get());
    const char* text = page ? navigation_page_get_tag(page) : nullptr;
    return text ? text : "";
  }
  static GtkWidget* forward(const SetupWizard& wizard) {
    return GTK_WIDGET(get_onboarding_forward_button(wizard.window).get());
  }
  static void click_forward(const SetupWizard& wizard) {
    g_signal_emit_by_name(forward(wizard), "clicked");
    settle();
  }
  static bool can_pop(const SetupWizard& wizard) {
    return navigation_view_can_pop(get_onboarding_navigation(wizard.window).get());
  }
  static void close(const SetupWizard& wizard) {
    gtk_window_close(GTK_WINDOW(wizard.window.get()));
    settle();
  }
  void shoot(const SetupWizard& wizard, const std::string& name) {
    if (shots_dir().empty())
      return;
    GtkWindow* window = GTK_WINDOW(wizard.window.get());
    if (std::getenv("VESK_SHOTS_NARROW")) {
      gtk_widget_set_visible(GTK_WIDGET(window), false);
      gtk_window_set_default_size(window, 400, 600);
      gtk_window_present(window);
    }
    settle(50ms, 300ms);
    const char* variant = std::getenv("VESK_SHOTS_VARIANT");
    save_screenshot(GTK_WIDGET(window),
                    shots_dir() + "/" + name + (variant ? variant : "") + ".png");
  }
};

TEST_F(SetupWizardTest, StepsAreTitledUntitledBarsAndNextRunsTheSetUp) {
  std::shared_ptr<SetupWizard> wizard = open(kComplete);
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(wizard->window.get())));
  settle();
  EXPECT_EQ(tag(*wizard), "welcome");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(wizard->window.get())), "Dictation");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(forward(*wizard))), "Next");
  EXPECT_TRUE(gtk_widget_has_css_class(forward(*wizard), "suggested-action"));
  // Each step's bar is untitled.
  for (const char* step : {"welcome", "components", "shortcut"}) {
    NavigationPage* page =
        navigation_view_find_page(get_onboarding_navigation(wizard->window).get(), step);
    ASSERT_NE(page, nullptr) << step;
    GtkWidget* frame = navigation_page_get_child(page);
    ASSERT_TRUE(VESK_IS_TOOLBAR_VIEW(frame));
    auto bars = toolbar_view_get_top_bars(VESK_TOOLBAR_VIEW(frame));
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_FALSE(header_bar_get_show_title(ADW_HEADER_BAR(bars[0])));
  }
  shoot(*wizard, "welcome");

  click_forward(*wizard);
  EXPECT_EQ(tag(*wizard), "components");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(wizard->window.get())), "Install components");
  EXPECT_EQ(read_install_button_text(wizard->components_page), "Installed");
  shoot(*wizard, "components-installed");

  // A slow drupd keeps the run in its first stage past the busy delay.
  script_restart();
  configurator->delay = 1500ms;
  click_forward(*wizard);
  EXPECT_TRUE(wizard->setup_running);
  EXPECT_FALSE(gtk_widget_get_sensitive(forward(*wizard)));
  EXPECT_TRUE(can_pop(*wizard)); // back stays for a moment
  ASSERT_TRUE(iterate_until([&] { return wizard->busy_shown; }, 5s));
  EXPECT_FALSE(can_pop(*wizard)); // withheld once the busy display shows
  Ref<GtkSpinner> spinner = get_components_status_spinner(wizard->components_page);
  EXPECT_TRUE(gtk_spinner_get_spinning(spinner));
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_page)),
               "Checking the installation");
  shoot(*wizard, "components-busy");

  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 10s));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(wizard->window.get())), "How to dictate");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(forward(*wizard))), "Done");
  EXPECT_THAT(onboarding_lines(),
              ElementsAre("onboarding offer: ModelOffer { family: Parakeet, download_bytes: "
                          "775593984, upper_bound: false }",
                          "onboarding setup: checking the connections and drupd",
                          "onboarding setup: restarting drup.vesk.vesk.service",
                          "onboarding setup: the daemon did not claim its name in time",
                          "onboarding setup: done"));
  close(*wizard);
}

struct RenderCase {
  const char* name;
  SetupAssessment assessment;
  std::function<void(SetupWizard&)> state;
  const char* caption;
  bool button_visible;
  bool button_sensitive;
  bool button_targetable;
  bool button_dim;
  bool button_suggested;
  StatusLine status;
  const char* description; // null: none
  bool next_sensitive;
  bool next_suggested;
};

TEST_F(SetupWizardTest, RenderWritesTheStateIntoEveryWidgetItSets) {
  const SetupAssessment surface_missing{{C::UserDaemons, S::Ready},
                                        {C::Vesk, S::Ready},
                                        {C::Model, S::Ready},
                                        {C::StatusSurface, S::Missing}};
  const SetupAssessment ibus_absent{{C::UserDaemons, S::Ready},
                                    {C::Vesk, S::Ready},
                                    {C::Model, S::Ready},
                                    {C::InputMethod, S::NotInstalled},
                                    {C::StatusSurface, S::Ready}};
  SetupAssessment ibus_other = ibus_absent;
  ibus_other[3].second = S::Incompatible;
  const SetupAssessment model_missing{{C::UserDaemons, S::Ready},
                                      {C::Vesk, S::Ready},
                                      {C::Model, S::Missing},
                                      {C::StatusSurface, S::Ready}};
  const std::string ibus_text = "The input method IBus is not installed. Install the “ibus” "
                                "package, then log out and back in.";
  const auto nothing = [](SetupWizard&) {};
  const RenderCase cases[] = {
      {"a bare machine offers the install, sized", kBare, nothing, "Install all components", true,
       true, true, false, true, StatusLine::plain("786\u00a0MB"), "786\u00a0MB", false, false},
      {"no language answer yet: no size", kBare, [](SetupWizard& w) { w.languages.reset(); },
       "Install all components", true, true, true, false, true, StatusLine::hidden(), nullptr,
       false, false},
      {"only the optional surface missing", surface_missing, nothing, "Install all components",
       true, true, true, false, false, StatusLine::hidden(), nullptr, true, true},
      {"IBus absent: no button, a warning", ibus_absent, nothing, "Install all components", false,
       false, true, false, false, StatusLine::warning(ibus_text), nullptr, false, false},
      {"another input method", ibus_other, nothing, "Install all components", false, false, true,
       false, false,
       StatusLine::warning("Another input method is in use, and Dictation types through IBus. "
                           "Choose IBus in the system settings."),
       nullptr, false, false},
      {"everything in place", kComplete, nothing, "Installed", true, false, true, false, false,
       StatusLine::hidden(), nullptr, true, true},
      {"an empty assessment counts as complete",
       {},
       nothing,
       "Installed",
       true,
       false,
       true,
       false,
       false,
       StatusLine::hidden(),
       nullptr,
       true,
       true},
      {"the model downloading at 40%", model_missing,
       [](SetupWizard& w) {
         w.installing = true;
         w.installs[C::Model] = InstallMark::downloading(40);
       },
       "Installing…", true, true, false, true, false,
       StatusLine::busy("Installing speech-to-text model (40%)"),
       "Installing speech-to-text model (40%)", false, false},
      {"an installed mark counts as missing", kComplete,
       [](SetupWizard& w) { w.installs[C::Vesk] = InstallMark::finished(); }, "Installing…", true,
       false, true, false, false, StatusLine::busy("Installing Dictation app"),
       "Installing Dictation app", false, false},
      {"unreadable set-up", kBare,
       [](SetupWizard& w) { w.assessment_error = "drupd transport error: no socket"; },
       "Install all components", true, true, true, false, true,
       StatusLine::plain("Setup status unavailable. The log has the details."), "786\u00a0MB",
       false, false},
      {"a failed run to retry", kComplete, [](SetupWizard& w) { w.setup_failed = true; },
       "Installed", true, false, true, false, false,
       StatusLine::warning("Dictation is not set up yet. Select Next to try again."), nullptr, true,
       true},
      {"a run past its busy delay", kComplete,
       [](SetupWizard& w) {
         w.setup_running = true;
         w.busy_shown = true;
         w.setup_stage = SetupStage::connecting_model("vesk-parakeet");
       },
       "Installed", true, true, false, true, false,
       StatusLine::busy("Setting up speech-to-text model"), "Setting up speech-to-text model",
       false, false},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<SetupWizard> wizard = open(c.assessment);
    ASSERT_TRUE(iterate_until([&] { return wizard->languages.has_value(); }));
    show_wizard_page(*wizard, OnboardingStep::Components);
    settle();
    c.state(*wizard);
    render_setup_wizard(*wizard);
    OnboardingComponents* page = wizard->components_page;
    GtkWidget* install = GTK_WIDGET(get_components_install_button(page).get());
    EXPECT_EQ(read_install_button_text(page), c.caption);
    EXPECT_EQ(gtk_widget_get_visible(install), c.button_visible);
    EXPECT_EQ(gtk_widget_get_sensitive(install), c.button_sensitive);
    EXPECT_EQ(gtk_widget_get_can_target(install), c.button_targetable);
    EXPECT_EQ(gtk_widget_has_css_class(install, "dim-label"), c.button_dim);
    EXPECT_EQ(gtk_widget_has_css_class(install, "suggested-action"), c.button_suggested);
    GtkWidget* label = GTK_WIDGET(get_components_status_label(page).get());
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), c.status.text.c_str());
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(get_components_status_spinner(page).get())),
              c.status.kind == StatusLine::Kind::Busy);
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(get_components_status_warning(page).get())),
              c.status.kind == StatusLine::Kind::Warning);
    EXPECT_EQ(gtk_widget_has_css_class(label, "dim-label"),
              c.status.kind == StatusLine::Kind::Hidden || c.status.kind == StatusLine::Kind::Text);
    if (c.description) {
      GCharPtr differs(gtk_test_accessible_check_property(
          GTK_ACCESSIBLE(install), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, c.description));
      EXPECT_FALSE(differs) << differs.get();
    } else {
      EXPECT_FALSE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(install),
                                                    GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));
    }
    EXPECT_EQ(gtk_widget_get_sensitive(forward(*wizard)), c.next_sensitive);
    EXPECT_EQ(gtk_widget_has_css_class(forward(*wizard), "suggested-action"), c.next_suggested);
    if (std::string(c.name) == "a bare machine offers the install, sized")
      shoot(*wizard, "components-offering");
    if (std::string(c.name) == "IBus absent: no button, a warning")
      shoot(*wizard, "components-warning");
    // A run must not end on a closed window: the states above start none.
    wizard->setup_running = false;
    close(*wizard);
  }
}

TEST_F(SetupWizardTest, ReloginNoteNamesWhatWaitsForTheNextLogin) {
  const std::string input_text = "Log out and back in to finish setting up the input method.";
  const std::string surface_text =
      "Log out and back in to turn on the dictation indicator (GNOME Shell extension).";
  const struct {
    S input;
    S surface;
    bool shown;
    std::string text;
  } cases[] = {
      {S::ReadyAfterRelogin, S::Ready, true, input_text},
      {S::Ready, S::ReadyAfterRelogin, true, surface_text},
      {S::ReadyAfterRelogin, S::ReadyAfterRelogin, true, surface_text},
      {S::Ready, S::Ready, false, ""},
  };
  for (const auto& c : cases) {
    std::shared_ptr<SetupWizard> wizard = open({{C::UserDaemons, S::Ready},
                                                {C::Vesk, S::Ready},
                                                {C::Model, S::Ready},
                                                {C::InputMethod, c.input},
                                                {C::StatusSurface, c.surface}});
    settle();
    Ref<BalancedLabel> note = get_shortcut_relogin_note(wizard->shortcut_page);
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(note.get())), c.shown);
    if (c.shown)
      EXPECT_EQ(balanced_label_get_label(note), c.text);
    close(*wizard);
  }
}

TEST_F(SetupWizardTest, LeavingTheStepCancelsTheDelayedAdvanceAndNextSkipsIt) {
  std::shared_ptr<SetupWizard> wizard = open(kComplete);
  show_wizard_page(*wizard, OnboardingStep::Components);
  settle();
  wizard->advance_delay = 300ms;
  script_restart();
  start_setup_run(*wizard, OnboardingStep::Shortcut, true);
  ASSERT_TRUE(iterate_until([&] { return wizard->advance_timer.has_value(); }));
  EXPECT_EQ(tag(*wizard), "components");
  navigation_view_pop(get_onboarding_navigation(wizard->window).get());
  settle();
  EXPECT_FALSE(wizard->advance_timer);
  iterate_for(500ms);
  EXPECT_EQ(tag(*wizard), "welcome");

  // Next in the pause moves on at once.
  show_wizard_page(*wizard, OnboardingStep::Components);
  settle();
  wizard->advance_delay = 60s;
  script_restart();
  start_setup_run(*wizard, OnboardingStep::Shortcut, true);
  ASSERT_TRUE(iterate_until([&] { return wizard->advance_timer.has_value(); }));
  click_forward(*wizard);
  EXPECT_EQ(tag(*wizard), "shortcut");
  EXPECT_FALSE(wizard->advance_timer);
  close(*wizard);
}

TEST_F(SetupWizardTest, AFailedRunIsReportedAndNextRetriesIt) {
  std::shared_ptr<SetupWizard> wizard = open(kComplete);
  show_wizard_page(*wizard, OnboardingStep::Components);
  settle();
  backend->refresh_answers.push_back(vesk::unexpected(BackendError{
      "drupd transport error: connection refused token=abc", "", BackendSurface::connections}));
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until([&] { return !wizard->setup_running; }));
  EXPECT_THAT(onboarding_lines().back(),
              "onboarding setup: failed: drupd transport error: connection refused token=abc");
  Ref<AdwToastOverlay> overlay = get_onboarding_overlay(wizard->window);
  EXPECT_THAT(toast_titles(overlay), ElementsAre("Could not set up Dictation"));
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_page)),
               "Dictation is not set up yet. Select Next to try again.");
  EXPECT_TRUE(gtk_widget_get_sensitive(forward(*wizard)));
  // The report: heading, body and the redacted message.
  GtkWidget* details = find_button_labelled(GTK_WIDGET(overlay.get()), "Details");
  ASSERT_NE(details, nullptr);
  g_signal_emit_by_name(details, "clicked");
  settle();
  GtkWidget* dialog = nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* item = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    if (VESK_IS_OPERATION_ERROR_DIALOG(item))
      dialog = item;
    g_object_unref(item);
  }
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(dialog)),
            "drupd transport error: connection refused token=[redacted]");
  shoot(*wizard, "failure-toast");
  if (!shots_dir().empty())
    save_screenshot(dialog, shots_dir() + "/failure-report.png");
  gtk_window_destroy(GTK_WINDOW(dialog));

  script_restart();
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 5s));
  close(*wizard);
}

TEST_F(SetupWizardTest, ClosingDuringARunLogsTheCancelOnce) {
  std::shared_ptr<SetupWizard> wizard = open(kComplete);
  show_wizard_page(*wizard, OnboardingStep::Components);
  settle();
  script_restart();
  configurator->delay = 2s;
  click_forward(*wizard);
  std::weak_ptr<SetupWizard> weak = wizard;
  wizard.reset();
  gtk_window_close(GTK_WINDOW(weak.lock()->window.get()));
  settle();
  EXPECT_TRUE(weak.expired());
  iterate_for(300ms);
  const auto lines = onboarding_lines();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "onboarding setup: cancelled, the wizard closed"), 1);
}

TEST_F(SetupWizardTest, DoneClosesEveryWindowOnlyWithoutAParent) {
  Ref<AdwApplication> app = adopt(adw_application_new(
      ("com.halvaren.Vesk.Config.WizardTest.p" + std::to_string(getpid())).c_str(),
      G_APPLICATION_NON_UNIQUE));
  ASSERT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, nullptr));
  GtkApplication* application = GTK_APPLICATION(app.get());
  auto windows = [&] { return g_list_length(gtk_application_get_windows(application)); };

  GtkWindow* settings = GTK_WINDOW(gtk_application_window_new(application));
  gtk_window_present(settings);
  std::shared_ptr<SetupWizard> over =
      open(kComplete, fixed_language_lookup({"en"}), settings, application);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(over->window.get())));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(over->window.get())), settings);
  show_wizard_page(*over, OnboardingStep::Shortcut);
  settle();
  over.reset();
  ASSERT_EQ(windows(), 2u);
  GList* list = gtk_application_get_windows(application);
  for (GList* item = list; item; item = item->next)
    if (VESK_IS_ONBOARDING_WINDOW(item->data)) {
      Ref<GtkButton> done = get_onboarding_forward_button(VESK_ONBOARDING_WINDOW(item->data));
      g_signal_emit_by_name(done.get(), "clicked");
      break;
    }
  settle();
  EXPECT_EQ(windows(), 1u); // only the wizard went

  std::shared_ptr<SetupWizard> first =
      open(kComplete, fixed_language_lookup({"en"}), nullptr, application);
  show_wizard_page(*first, OnboardingStep::Shortcut);
  settle();
  EXPECT_EQ(windows(), 2u);
  Ref<GtkButton> done = get_onboarding_forward_button(first->window);
  first.reset();
  g_signal_emit_by_name(done.get(), "clicked");
  settle();
  EXPECT_EQ(windows(), 0u);
}

TEST_F(SetupWizardTest, LogDropsOnlyARepeatOfTheLastLine) {
  std::shared_ptr<SetupWizard> wizard = open(kComplete, fixed_language_lookup({"en"}));
  ASSERT_TRUE(iterate_until([&] { return wizard->languages.has_value(); }));
  const std::size_t before = onboarding_lines().size();
  for (const char* line : {"A", "A", "B", "A", "A"})
    log_onboarding(*wizard, line);
  const auto lines = onboarding_lines();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + before, lines.end()),
              ElementsAre("onboarding A", "onboarding B", "onboarding A"));
  close(*wizard);
}

TEST_F(SetupWizardTest, EachLanguageAnswerLogsOneOfferAndAHeldOneWaits) {
  const struct {
    Codes languages;
    const char* line;
  } fixed[] = {
      {{"en_US"},
       "onboarding offer: ModelOffer { family: Parakeet, download_bytes: 775593984, "
       "upper_bound: false }"},
      {{"bn_IN"},
       "onboarding offer: ModelOffer { family: Whisper, download_bytes: 267657216, "
       "upper_bound: false }"},
  };
  std::size_t seen = 0;
  for (const auto& c : fixed) {
    std::shared_ptr<SetupWizard> wizard = open(kBare, fixed_language_lookup(c.languages));
    ASSERT_TRUE(iterate_until([&] { return wizard->languages.has_value(); }));
    settle();
    const auto lines = onboarding_lines();
    EXPECT_THAT(std::vector<std::string>(lines.begin() + seen, lines.end()), ElementsAre(c.line));
    seen = lines.size();
    close(*wizard);
  }

  // Held: no offer, no size and no line until released.
  GatedLanguageLookup gated = gated_language_lookup({"zh_CN", "en"});
  std::shared_ptr<SetupWizard> wizard = open(kBare, gated.lookup);
  show_wizard_page(*wizard, OnboardingStep::Components);
  iterate_for(300ms);
  EXPECT_EQ(onboarding_lines().size(), seen);
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_page)), "");
  gated.gate.release();
  ASSERT_TRUE(iterate_until([&] { return wizard->languages.has_value(); }));
  settle();
  EXPECT_THAT(onboarding_lines().back(), "onboarding offer: ModelOffer { family: FunAsr, "
                                         "download_bytes: 309141504, upper_bound: false }");
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_page)),
               "319\u00a0MB");
  close(*wizard);
  seen = onboarding_lines().size();

  // Closed before the answer: no line, no error.
  GatedLanguageLookup late = gated_language_lookup({"zh_CN"});
  std::shared_ptr<SetupWizard> closed = open(kBare, late.lookup);
  close(*closed);
  closed.reset();
  late.gate.release();
  iterate_for(200ms);
  EXPECT_EQ(onboarding_lines().size(), seen);
}

TEST_F(SetupWizardTest, ShortcutStepDescribesTheShortcutAndBindsSuperJOnce) {
  ScriptedDaemon daemon;
  daemon.own();
  shortcuts->conflict_table["<Super>o"] = {
      Conflict{"Toggle automatic screen orientation", true, "org.gnome.settings-daemon"}};
  std::shared_ptr<SetupWizard> wizard = open(kComplete);
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(wizard->window.get())));
  Ref<GtkLabel> description = get_shortcut_step_description(wizard->shortcut_page);
  ASSERT_TRUE(wait_for_proxy(*wizard->shortcut));
  ASSERT_TRUE(wait_for_status(*wizard->shortcut, ShortcutStatus::not_set_up()));
  EXPECT_STREQ(gtk_label_get_text(description), "Set up a keyboard shortcut to trigger Dictation.");
  EXPECT_EQ(shortcuts->count("bind"), 0); // not before the step

  show_wizard_page(*wizard, OnboardingStep::Shortcut);
  settle();
  EXPECT_EQ(shortcuts->accelerator, std::optional<std::string>("<Super>j"));
  EXPECT_EQ(shortcuts->count("bind"), 1);
  EXPECT_STREQ(gtk_label_get_text(description),
               "You can trigger Dictation anytime by using the keyboard shortcut:");
  EXPECT_TRUE(gtk_widget_get_sensitive(forward(*wizard)));
  EXPECT_TRUE(gtk_widget_has_css_class(forward(*wizard), "suggested-action"));
  shoot(*wizard, "shortcut-bound");

  // Capturing holds Done; cancelling gives it back.
  Ref<GtkButton> button = get_wizard_shortcut_button(*wizard);
  g_signal_emit_by_name(button.get(), "clicked");
  settle();
  ASSERT_TRUE(wizard->shortcut->capturing());
  EXPECT_FALSE(gtk_widget_get_sensitive(forward(*wizard)));
  shoot(*wizard, "shortcut-capturing");
  wizard->shortcut->handle_captured_shortcut(GDK_KEY_o, GDK_SUPER_MASK);
  settle();
  EXPECT_TRUE(wizard->shortcut->capturing());
  EXPECT_FALSE(gtk_widget_get_sensitive(forward(*wizard)));
  shoot(*wizard, "shortcut-refused");
  wizard->shortcut->stop_shortcut_capture(true);
  settle();
  EXPECT_TRUE(gtk_widget_get_sensitive(forward(*wizard)));

  // Back and in again: the default is bound once only.
  shortcuts->accelerator.reset();
  shortcuts->notify();
  navigation_view_pop(get_onboarding_navigation(wizard->window).get());
  show_wizard_page(*wizard, OnboardingStep::Shortcut);
  settle();
  EXPECT_EQ(shortcuts->count("bind"), 2) << ::testing::PrintToString(shortcuts->calls);
  close(*wizard);

  // Without the daemon, and without a shortcut service.
  daemon.release();
  std::shared_ptr<SetupWizard> waiting = open(kComplete);
  ASSERT_TRUE(wait_for_proxy(*waiting->shortcut));
  ASSERT_TRUE(wait_for_status(*waiting->shortcut, ShortcutStatus::daemon_not_running()));
  EXPECT_STREQ(gtk_label_get_text(get_shortcut_step_description(waiting->shortcut_page)),
               "Vesk is not running yet. The shortcut can be set up once it starts.");
  close(*waiting);

  std::shared_ptr<SetupWizard> unsupported =
      open({{C::UserDaemons, S::Ready},
            {C::Vesk, S::Ready},
            {C::Model, S::Ready},
            {C::StatusSurface, S::ReadyAfterRelogin}},
           fixed_language_lookup({"en"}), nullptr, nullptr, std::shared_ptr<DesktopShortcuts>());
  show_wizard_page(*unsupported, OnboardingStep::Shortcut);
  settle();
  EXPECT_EQ(
      std::string(gtk_label_get_text(get_shortcut_step_description(unsupported->shortcut_page))),
      "This desktop cannot set up the shortcut. Bind this command to a key in its "
      "settings: gdbus call --session --dest com.halvaren.Vesk.Dictation --object-path "
      "/com/halvaren/Vesk/Dictation --method com.halvaren.Vesk.Dictation.Toggle");
  EXPECT_TRUE(gtk_widget_get_sensitive(forward(*unsupported)));
  EXPECT_TRUE(gtk_widget_has_css_class(forward(*unsupported), "suggested-action"));
  shoot(*unsupported, "shortcut-unsupported-relogin");
  close(*unsupported);
}
} // namespace
} // namespace vesk::test
