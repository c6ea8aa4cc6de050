// The set-up wizard's flow over scripted ports: its steps and titles, the
// render of its state into every widget property it sets, the set-up run
// with its log lines, toasts and retry, the delayed advance, Done, closing,
// the log, the language answer and the shortcut step.
#include "adapters/drup_backend.hpp"
#include "adapters/drupd_client.hpp"
#include "adapters/subprocess_command_runner.hpp"
#include "adapters/system_configurator.hpp"
#include "fake_desktop_shortcuts.hpp"
#include "child_process.hpp"
#include "fake_drupd.hpp"
#include "fake_settings_store.hpp"
#include "layout_checks.hpp"
#include "log_checks.hpp"
#include "backends/backend_switch_plan.hpp"
#include "scripted_backend_port.hpp"
#include "scripted_components.hpp"
#include "scripted_configurator.hpp"
#include "setup/setup_wizard.hpp"
#include "shortcut_fixture.hpp"
#include "steerable_timer.hpp"
#include "thread_gate.hpp"
#include "ui/navigation_view.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/toolbar_view.hpp"
#include "ui_test_support.hpp"
#include "watched_lookup.hpp"

#include <gmock/gmock.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using S = ComponentStatus;
using C = SetupComponent;
using Codes = std::vector<std::string>;

const ProviderSlot parakeet_slot{"vesk-parakeet", "provider", std::nullopt};
const BackendConnections one_parakeet{{parakeet_slot}, {ActiveConnection::One{parakeet_slot}}, {}};
const SetupAssessment complete_assessment{{C::UserDaemons, S::Ready},
                                          {C::Vesk, S::Ready},
                                          {C::Model, S::Ready},
                                          {C::StatusSurface, S::Ready}};
const SetupAssessment bare_assessment{{C::UserDaemons, S::Missing},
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

// Every widget property of the components step that render sets.
struct StepView {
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

void expect_step_view(const SetupWizard& wizard, const StepView& view) {
  OnboardingComponents* page = wizard.components_step();
  GtkWidget* install = GTK_WIDGET(get_components_install_button(page).get());
  EXPECT_EQ(read_install_button_text(page), view.caption);
  EXPECT_EQ(gtk_widget_get_visible(install), view.button_visible);
  EXPECT_EQ(gtk_widget_get_sensitive(install), view.button_sensitive);
  EXPECT_EQ(gtk_widget_get_can_target(install), view.button_targetable);
  EXPECT_EQ(gtk_widget_has_css_class(install, "dim-label"), view.button_dim);
  EXPECT_EQ(gtk_widget_has_css_class(install, "suggested-action"), view.button_suggested);
  GtkWidget* label = GTK_WIDGET(get_components_status_label(page).get());
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), view.status.text.c_str());
  EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(get_components_status_spinner(page).get())),
            view.status.kind == StatusLine::Kind::Busy);
  EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(get_components_status_warning(page).get())),
            view.status.kind == StatusLine::Kind::Warning);
  EXPECT_EQ(gtk_widget_has_css_class(label, "dim-label"),
            view.status.kind == StatusLine::Kind::Hidden ||
                view.status.kind == StatusLine::Kind::Text);
  if (view.description) {
    GCharPtr differs(gtk_test_accessible_check_property(
        GTK_ACCESSIBLE(install), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, view.description));
    EXPECT_FALSE(differs) << differs.get();
  } else {
    EXPECT_FALSE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(install),
                                                  GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));
  }
  GtkWidget* next = GTK_WIDGET(get_onboarding_forward_button(wizard.onboarding_window()).get());
  EXPECT_EQ(gtk_widget_get_sensitive(next), view.next_sensitive);
  EXPECT_EQ(gtk_widget_has_css_class(next, "suggested-action"), view.next_suggested);
}

// The scripted configurator, whose read of the user daemons (a re-check's
// first read) never answers: the first re-check, on the step's timer or the
// window's activation at moments the window manager decides, stays under
// way until the wizard closes, and holds off every later one. So only the
// reads a test scripts reach the scripted ports; setup_install_test covers
// the re-check itself.
class RecheckHeldConfigurator final : public SystemConfiguratorPort {
public:
  explicit RecheckHeldConfigurator(std::shared_ptr<ScriptedConfigurator> scripted)
      : scripted_(std::move(scripted)) {}

  Task<PlanOutcome> apply_switch_plan(BackendSwitchPlan plan, CancellationToken token) override {
    return scripted_->apply_switch_plan(std::move(plan), std::move(token));
  }
  Task<vesk::expected<void, ApplyError>>
  restart_dictation_service(CancellationToken token) override {
    return scripted_->restart_dictation_service(std::move(token));
  }
  Task<PlanOutcome> run_privileged_apply_plan(ModelSettingChange change,
                                              CancellationToken token) override {
    return scripted_->run_privileged_apply_plan(std::move(change), std::move(token));
  }
  Task<vesk::expected<std::vector<ChangeInProgress>, std::string>>
  changes_in_progress(CancellationToken token) override {
    return scripted_->changes_in_progress(std::move(token));
  }
  Task<vesk::expected<bool, std::string>> user_daemons_enabled(CancellationToken) override {
    // Parked until the wizard's close drops the re-check with this frame.
    WakeSlot slot;
    for (;;)
      co_await slot.park();
  }
  Task<vesk::expected<void, ApplyError>> run_privileged_set_up(SetUpPlan plan,
                                                               CancellationToken token) override {
    return scripted_->run_privileged_set_up(std::move(plan), std::move(token));
  }
  Task<vesk::expected<std::optional<std::string>, ApplyError>>
  install_package(std::string name, CancellationToken token) override {
    return scripted_->install_package(std::move(name), std::move(token));
  }
  Task<vesk::expected<ChangeInProgress, std::string>>
  read_change(std::string id, CancellationToken token) override {
    return scripted_->read_change(std::move(id), std::move(token));
  }
  Task<std::optional<InstallProgress>> find_change_for_package(std::string name,
                                                               CancellationToken token) override {
    return scripted_->find_change_for_package(std::move(name), std::move(token));
  }

private:
  std::shared_ptr<ScriptedConfigurator> scripted_;
};

class SetupWizardTest : public UiTest {
protected:
  std::shared_ptr<ScriptedBackendPort> backend = std::make_shared<ScriptedBackendPort>();
  std::shared_ptr<ScriptedConfigurator> configurator = std::make_shared<ScriptedConfigurator>();
  std::shared_ptr<ScriptedComponents> components =
      std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{});
  std::shared_ptr<FakeDesktopShortcuts> shortcuts = std::make_shared<FakeDesktopShortcuts>();
  std::shared_ptr<SteerableTimer> timer = std::make_shared<SteerableTimer>();
  // The delays of the wizards a test builds; it changes them before it opens one.
  SetupWizardDelays delays{.daemon_wait = 200ms};

  std::shared_ptr<SetupWizard> open(SetupAssessment assessment,
                                    LanguageLookup languages = fixed_language_lookup({"en_US"}),
                                    GtkWindow* parent = nullptr,
                                    GtkApplication* application = nullptr,
                                    std::optional<std::shared_ptr<DesktopShortcuts>> port = {},
                                    std::shared_ptr<SettingsStore> settings = nullptr) {
    SetupWizardOptions options;
    options.application = application;
    if (application)
      options.lasting_tasks = &object_tasks(application);
    options.assessment = std::move(assessment);
    options.ports = {backend, std::make_shared<RecheckHeldConfigurator>(configurator), components,
                     std::move(settings)};
    options.languages = std::move(languages);
    options.parent = parent;
    options.shortcuts = port ? *port : std::shared_ptr<DesktopShortcuts>(shortcuts);
    options.has_nvidia_gpu = false;
    options.timer = timer;
    options.delays = delays;
    // These tests script every port call of what they look at: the
    // configurator holds off the re-checks.
    return build_setup_wizard(std::move(options));
  }
  // Opens the wizard and waits for its languages' answer (its offer line).
  std::shared_ptr<SetupWizard>
  open_answered(SetupAssessment assessment,
                LanguageLookup languages = fixed_language_lookup({"en_US"}),
                std::shared_ptr<SettingsStore> settings = nullptr) {
    const std::size_t offers = offers_logged();
    std::shared_ptr<SetupWizard> wizard = open(std::move(assessment), std::move(languages), nullptr,
                                               nullptr, {}, std::move(settings));
    EXPECT_TRUE(iterate_until([&] { return offers_logged() > offers; }));
    return wizard;
  }
  // The "offer: …" lines logged so far: each wizard logs one once its
  // languages answered.
  static std::size_t offers_logged() {
    const auto lines = onboarding_lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("onboarding offer: ");
    });
  }
  // From the welcome step to the shortcut step the user's way: Next, then
  // Next runs the set-up (scripted to succeed) and moves on at its end.
  void to_shortcut_step(const SetupWizard& wizard) {
    if (tag(wizard) == "welcome")
      click_forward(wizard);
    ASSERT_EQ(tag(wizard), "components");
    script_restart();
    click_forward(wizard);
    ASSERT_TRUE(iterate_until([&] { return tag(wizard) == "shortcut"; }, 10s));
    settle();
  }

  // The answers of one set-up run with one model connected.
  void script_restart() {
    backend->refresh_answers.push_back(one_parakeet);
    configurator->changes_answers.push_back(std::vector<ChangeInProgress>{});
    configurator->restart_answers.push_back({});
  }

  static std::string tag(const SetupWizard& wizard) {
    NavigationPage* page = navigation_view_get_visible_page(
        get_onboarding_navigation(wizard.onboarding_window()).get());
    const char* text = page ? navigation_page_get_tag(page) : nullptr;
    return text ? text : "";
  }
  static GtkWidget* forward(const SetupWizard& wizard) {
    return GTK_WIDGET(get_onboarding_forward_button(wizard.onboarding_window()).get());
  }
  static void click_forward(const SetupWizard& wizard) {
    g_signal_emit_by_name(forward(wizard), "clicked");
    settle();
  }
  // Whether the step shows a run under way: its install button is dimmed
  // and takes no clicks while something runs (nothing installs here).
  static bool busy(const SetupWizard& wizard) {
    GtkWidget* install = GTK_WIDGET(get_components_install_button(wizard.components_step()).get());
    return gtk_widget_has_css_class(install, "dim-label") && !gtk_widget_get_can_target(install);
  }
  static std::string status(const SetupWizard& wizard) {
    return gtk_label_get_text(get_components_status_label(wizard.components_step()));
  }
  static bool can_pop(const SetupWizard& wizard) {
    return navigation_view_can_pop(get_onboarding_navigation(wizard.onboarding_window()).get());
  }
  static void close(const SetupWizard& wizard) {
    gtk_window_close(GTK_WINDOW(wizard.onboarding_window()));
    settle();
  }
  void shoot(const SetupWizard& wizard, const std::string& name) {
    if (shots_dir().empty())
      return;
    GtkWindow* window = GTK_WINDOW(wizard.onboarding_window());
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
  // The window 900 and 360 px wide, light and dark, as "{name}-{width}-{style}.png".
  static void shoot_each_look(const SetupWizard& wizard, const std::string& name) {
    vesk::test::shoot_each_look(GTK_WINDOW(wizard.onboarding_window()), name);
  }
};

TEST_F(SetupWizardTest, StepsAreTitledUntitledBarsAndNextRunsTheSetUp) {
  // The busy delay ends when the test says.
  timer->hold(1000ms);
  std::shared_ptr<SetupWizard> wizard = open(complete_assessment);
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(wizard->onboarding_window())));
  settle();
  EXPECT_EQ(tag(*wizard), "welcome");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(wizard->onboarding_window())), "Dictation");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(forward(*wizard))), "Next");
  EXPECT_TRUE(gtk_widget_has_css_class(forward(*wizard), "suggested-action"));
  // Each step's bar is untitled.
  for (const char* step : {"welcome", "components", "shortcut"}) {
    NavigationPage* page = navigation_view_find_page(
        get_onboarding_navigation(wizard->onboarding_window()).get(), step);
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
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(wizard->onboarding_window())), "Install components");
  EXPECT_EQ(read_install_button_text(wizard->components_step()), "Installed");
  shoot(*wizard, "components-installed");

  // A held drupd keeps the run in its first stage past the busy delay.
  script_restart();
  TaskGate drupd_answers;
  configurator->hold = drupd_answers;
  click_forward(*wizard);
  EXPECT_TRUE(busy(*wizard));
  EXPECT_FALSE(gtk_widget_get_sensitive(forward(*wizard)));
  EXPECT_TRUE(can_pop(*wizard)); // back stays for a moment
  ASSERT_TRUE(iterate_until([&] { return timer->waits(1000ms); }));
  drain();
  EXPECT_TRUE(can_pop(*wizard)) << "shown before its delay";
  ASSERT_TRUE(timer->expire(1000ms));
  ASSERT_TRUE(iterate_until([&] { return !can_pop(*wizard); }));
  EXPECT_FALSE(can_pop(*wizard)); // withheld once the busy display shows
  Ref<GtkSpinner> spinner = get_components_status_spinner(wizard->components_step());
  EXPECT_TRUE(gtk_spinner_get_spinning(spinner));
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_step())),
               "Checking the installation");
  // Every widget of the step while the run shows its stage.
  expect_step_view(*wizard, {"Installed", true, true, false, true, false,
                             StatusLine::busy("Checking the installation"),
                             "Checking the installation", false, false});
  shoot(*wizard, "components-busy");

  drupd_answers.open();
  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(wizard->onboarding_window())), "How to dictate");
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
  bool answered; // the languages' answer came
  StepView view;
};

// The states the step reaches from its assessment and the languages' answer;
// those of a running install, a followed one and an unreadable set-up are
// setup_install_test's (they need its drupd and pkexec stand-ins), a failed
// run's and a busy run's are in the run tests below.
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
  const std::string ibus_text = "The input method IBus is not installed. Install the “ibus” "
                                "package, then log out and back in.";
  const RenderCase cases[] = {
      {"a bare machine offers the install, sized",
       bare_assessment,
       true,
       {"Install all components", true, true, true, false, true, StatusLine::plain("786\u00a0MB"),
        "786\u00a0MB", false, false}},
      {"no language answer yet: no size, Install waits",
       bare_assessment,
       false,
       {"Install all components", true, false, true, false, true, StatusLine::hidden(), nullptr,
        false, false}},
      {"only the optional surface missing",
       surface_missing,
       true,
       {"Install all components", true, true, true, false, false, StatusLine::hidden(), nullptr,
        true, true}},
      {"IBus absent: no button, a warning",
       ibus_absent,
       true,
       {"Install all components", false, false, true, false, false, StatusLine::warning(ibus_text),
        nullptr, false, false}},
      {"another input method",
       ibus_other,
       true,
       {"Install all components", false, false, true, false, false,
        StatusLine::warning("Another input method is in use, and Dictation types through IBus. "
                            "Choose IBus in the system settings."),
        nullptr, false, false}},
      {"everything in place",
       complete_assessment,
       true,
       {"Installed", true, false, true, false, false, StatusLine::hidden(), nullptr, true, true}},
      {"an empty assessment counts as complete",
       {},
       true,
       {"Installed", true, false, true, false, false, StatusLine::hidden(), nullptr, true, true}},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A held answer stays held until the case's window closed.
    GatedLanguageLookup held = gated_language_lookup({"en_US"});
    std::shared_ptr<SetupWizard> wizard =
        c.answered ? open_answered(c.assessment) : open(c.assessment, held.lookup);
    click_forward(*wizard);
    ASSERT_EQ(tag(*wizard), "components");
    expect_step_view(*wizard, c.view);
    if (std::string(c.name) == "a bare machine offers the install, sized")
      shoot(*wizard, "components-offering");
    if (std::string(c.name) == "IBus absent: no button, a warning")
      shoot(*wizard, "components-warning");
    close(*wizard);
    held.gate.release();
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
    Ref<BalancedLabel> note = get_shortcut_relogin_note(wizard->shortcut_step());
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(note.get())), c.shown);
    if (c.shown) {
      EXPECT_EQ(balanced_label_get_label(note), c.text);
    }
    close(*wizard);
  }
}

// Where the input method cannot be set up here, the last step keeps its own
// texts (the shortcut bound, its key caps) and says beside them that
// dictation cannot type yet, and why; nowhere else.
TEST_F(SetupWizardTest, TheLastStepSaysThatDictationCannotTypeWhereTheInputMethodCannotBeSetUp) {
  ScriptedDaemon daemon;
  daemon.own();
  const struct {
    const char* name;
    S input;
    std::optional<SetUpObstacle> obstacle;
    std::string text; // empty: no note
  } cases[] = {
      {"KDE Plasma on Wayland", S::CannotSetUp, SetUpObstacle::KwinCannotStartIbus,
       "Dictation cannot type yet. This version of IBus cannot work with KDE Plasma on Wayland. "
       "Log in to “Plasma (X11)”, where IBus works."},
      {"run as root", S::CannotSetUp, SetUpObstacle::RunAsRoot,
       "Dictation cannot type yet. Vesk Settings runs as root, and im-config run as root would "
       "change the input method of every user. Run Vesk Settings as the user who dictates."},
      {"set up", S::Ready, std::nullopt, ""},
      {"set up after the next login", S::ReadyAfterRelogin, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    components = std::make_shared<ScriptedComponents>(std::vector<ScriptedComponents::Entry>{
        {{"ibus", DesktopComponentKind::InputMethod},
         DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotRunning),
         c.obstacle}});
    std::shared_ptr<SetupWizard> wizard = open({{C::UserDaemons, S::Ready},
                                                {C::Vesk, S::Ready},
                                                {C::Model, S::Ready},
                                                {C::InputMethod, c.input},
                                                {C::StatusSurface, S::Ready}});
    ASSERT_TRUE(present_and_wait(GTK_WINDOW(wizard->onboarding_window())));
    ASSERT_TRUE(wait_for_proxy(*wizard->shortcut_controller()));
    to_shortcut_step(*wizard);
    EXPECT_STREQ(gtk_label_get_text(get_shortcut_step_description(wizard->shortcut_step())),
                 "You can trigger Dictation anytime by using the keyboard shortcut:");
    Ref<BalancedLabel> note = get_shortcut_typing_note(wizard->shortcut_step());
    EXPECT_EQ(gtk_widget_get_mapped(GTK_WIDGET(note.get())), !c.text.empty());
    if (!c.text.empty()) {
      EXPECT_EQ(balanced_label_get_label(note), c.text);
    }
    if (c.obstacle == SetUpObstacle::KwinCannotStartIbus)
      shoot_each_look(*wizard, "shortcut-bound-cannot-type");
    close(*wizard);
  }
}

// The delayed advance (leaving the step drops it, Next skips it) is
// setup_install_test's: its runs start by themselves after an install or a
// re-check, over that test's stand-ins.

TEST_F(SetupWizardTest, AFailedRunIsReportedAndNextRetriesIt) {
  std::shared_ptr<SetupWizard> wizard = open(complete_assessment);
  click_forward(*wizard); // Next to the components step
  backend->refresh_answers.push_back(vesk::unexpected(BackendError{
      "drupd transport error: connection refused token=abc", "", BackendSurface::connections}));
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until([&] { return !busy(*wizard); }));
  EXPECT_THAT(onboarding_lines().back(),
              "onboarding setup: failed: drupd transport error: connection refused token=abc");
  Ref<VeskToastOverlay> overlay = get_onboarding_overlay(wizard->onboarding_window());
  EXPECT_THAT(toast_titles(overlay), ElementsAre("Could not set up Dictation"));
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_step())),
               "Dictation is not set up yet. Select Next to try again.");
  EXPECT_TRUE(gtk_widget_get_sensitive(forward(*wizard)));
  // Every widget of the step, left to try again.
  expect_step_view(*wizard,
                   {"Installed", true, false, true, false, false,
                    StatusLine::warning("Dictation is not set up yet. Select Next to try again."),
                    nullptr, true, true});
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
  std::shared_ptr<SetupWizard> wizard = open(complete_assessment);
  click_forward(*wizard); // Next to the components step
  script_restart();
  // drupd never answers while the wizard is open.
  configurator->hold = TaskGate();
  click_forward(*wizard);
  std::weak_ptr<SetupWizard> weak = wizard;
  wizard.reset();
  gtk_window_close(GTK_WINDOW(weak.lock()->onboarding_window()));
  settle();
  EXPECT_TRUE(weak.expired());
  drain();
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
      open(complete_assessment, fixed_language_lookup({"en"}), settings, application);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(over->onboarding_window())));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(over->onboarding_window())), settings);
  to_shortcut_step(*over);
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
      open(complete_assessment, fixed_language_lookup({"en"}), nullptr, application);
  to_shortcut_step(*first);
  EXPECT_EQ(windows(), 2u);
  Ref<GtkButton> done = get_onboarding_forward_button(first->onboarding_window());
  first.reset();
  g_signal_emit_by_name(done.get(), "clicked");
  settle();
  EXPECT_EQ(windows(), 0u);
}

TEST_F(SetupWizardTest, ADestroyedWindowTakesTheWizardAlong) {
  std::shared_ptr<SetupWizard> wizard = open_answered(complete_assessment);
  std::weak_ptr<SetupWizard> weak = wizard;
  Ref<OnboardingWindow> window = retain(wizard->onboarding_window());
  wizard.reset();
  gtk_window_destroy(GTK_WINDOW(window.get()));
  window.reset();
  settle();
  EXPECT_TRUE(weak.expired());
}

// That the log drops only a repeat of the last line is the log filter's
// table (wizard_flow_test); a run's repeated waiting line is logged once
// (SetupRunStandInsTest.ARunningInstallOfTheAppIsWaitedForThenReadAgain).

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
    std::shared_ptr<SetupWizard> wizard =
        open_answered(bare_assessment, fixed_language_lookup(c.languages));
    settle();
    const auto lines = onboarding_lines();
    EXPECT_THAT(std::vector<std::string>(lines.begin() + seen, lines.end()), ElementsAre(c.line));
    seen = lines.size();
    close(*wizard);
  }

  // Held: no offer, no size and no line until released.
  GatedLanguageLookup gated = gated_language_lookup({"zh_CN", "en"});
  WatchedLookup watched(gated.lookup);
  std::shared_ptr<SetupWizard> wizard = open(bare_assessment, watched.lookup);
  click_forward(*wizard); // Next to the components step
  ASSERT_TRUE(watched.waits());
  drain();
  EXPECT_EQ(onboarding_lines().size(), seen);
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_step())), "");
  const std::size_t offers = offers_logged();
  gated.gate.release();
  ASSERT_TRUE(iterate_until([&] { return offers_logged() > offers; }));
  settle();
  EXPECT_THAT(onboarding_lines().back(), "onboarding offer: ModelOffer { family: FunAsr, "
                                         "download_bytes: 309141504, upper_bound: false }");
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_step())),
               "319\u00a0MB");
  close(*wizard);
  seen = onboarding_lines().size();

  // Closed before the answer: no line, no error.
  GatedLanguageLookup late = gated_language_lookup({"zh_CN"});
  WatchedLookup late_watched(late.lookup);
  std::shared_ptr<SetupWizard> closed = open(bare_assessment, late_watched.lookup);
  // The worker is in its wait when the window closes: the close, not the
  // test's hold, decides how long the wizard's tasks live.
  ASSERT_TRUE(late_watched.waits());
  close(*closed);
  closed.reset();
  late.gate.release();
  // Whatever the worker answered has reached the context once it ended.
  ASSERT_TRUE(iterate_until([&] { return late_watched.ended(); }));
  ASSERT_TRUE(iterate_until([] { return detail::thread_jobs_unfinished() == 0; }));
  drain();
  EXPECT_EQ(onboarding_lines().size(), seen);
}

TEST_F(SetupWizardTest, ShortcutStepDescribesTheShortcutAndBindsSuperJOnce) {
  ScriptedDaemon daemon;
  daemon.own();
  shortcuts->conflict_table["<Super>o"] = {
      Conflict{"Toggle automatic screen orientation", true, "org.gnome.settings-daemon"}};
  std::shared_ptr<SetupWizard> wizard = open(complete_assessment);
  ASSERT_TRUE(present_and_wait(GTK_WINDOW(wizard->onboarding_window())));
  Ref<GtkLabel> description = get_shortcut_step_description(wizard->shortcut_step());
  ASSERT_TRUE(wait_for_proxy(*wizard->shortcut_controller()));
  ASSERT_TRUE(wait_for_status(*wizard->shortcut_controller(), ShortcutStatus::not_set_up()));
  EXPECT_STREQ(gtk_label_get_text(description), "Set up a keyboard shortcut to trigger Dictation.");
  EXPECT_FALSE(gtk_label_get_selectable(description)) << "nothing to copy";
  EXPECT_EQ(shortcuts->count("bind"), 0); // not before the step

  to_shortcut_step(*wizard);
  EXPECT_EQ(shortcuts->accelerator, std::optional<std::string>("<Super>j"));
  EXPECT_EQ(shortcuts->count("bind"), 1);
  EXPECT_STREQ(gtk_label_get_text(description),
               "You can trigger Dictation anytime by using the keyboard shortcut:");
  EXPECT_FALSE(gtk_label_get_selectable(description));
  EXPECT_TRUE(gtk_widget_get_sensitive(forward(*wizard)));
  EXPECT_TRUE(gtk_widget_has_css_class(forward(*wizard), "suggested-action"));
  shoot(*wizard, "shortcut-bound");

  // Capturing holds Done; cancelling gives it back.
  Ref<GtkButton> button = wizard->shortcut_button();
  g_signal_emit_by_name(button.get(), "clicked");
  settle();
  ASSERT_TRUE(wizard->shortcut_controller()->capturing());
  EXPECT_FALSE(gtk_widget_get_sensitive(forward(*wizard)));
  shoot(*wizard, "shortcut-capturing");
  wizard->shortcut_controller()->handle_captured_shortcut(GDK_KEY_o, GDK_SUPER_MASK);
  settle();
  EXPECT_TRUE(wizard->shortcut_controller()->capturing());
  EXPECT_FALSE(gtk_widget_get_sensitive(forward(*wizard)));
  shoot(*wizard, "shortcut-refused");
  wizard->shortcut_controller()->stop_shortcut_capture(true);
  settle();
  EXPECT_TRUE(gtk_widget_get_sensitive(forward(*wizard)));

  // Back and in again: the default is bound once only.
  shortcuts->accelerator.reset();
  shortcuts->notify();
  navigation_view_pop(get_onboarding_navigation(wizard->onboarding_window()).get());
  settle();
  to_shortcut_step(*wizard);
  EXPECT_EQ(shortcuts->count("bind"), 2) << ::testing::PrintToString(shortcuts->calls);
  close(*wizard);

  // Without the daemon, and without a shortcut service.
  daemon.release();
  std::shared_ptr<SetupWizard> waiting = open(complete_assessment);
  ASSERT_TRUE(wait_for_proxy(*waiting->shortcut_controller()));
  ASSERT_TRUE(
      wait_for_status(*waiting->shortcut_controller(), ShortcutStatus::daemon_not_running()));
  EXPECT_STREQ(gtk_label_get_text(get_shortcut_step_description(waiting->shortcut_step())),
               "Vesk is not running yet. The shortcut can be set up once it starts.");
  close(*waiting);

  std::shared_ptr<SetupWizard> unsupported =
      open({{C::UserDaemons, S::Ready},
            {C::Vesk, S::Ready},
            {C::Model, S::Ready},
            {C::StatusSurface, S::ReadyAfterRelogin}},
           fixed_language_lookup({"en"}), nullptr, nullptr, std::shared_ptr<DesktopShortcuts>());
  to_shortcut_step(*unsupported);
  Ref<GtkLabel> manual = get_shortcut_step_description(unsupported->shortcut_step());
  const std::string command = "gdbus call --session --dest com.halvaren.Vesk.Dictation "
                              "--object-path /com/halvaren/Vesk/Dictation --method "
                              "com.halvaren.Vesk.Dictation.Toggle";
  // The sentence as it stands, and the command whole on a line of its own.
  EXPECT_EQ(std::string(gtk_label_get_text(manual)),
            "This desktop cannot set up the shortcut. Bind this command to a key in its "
            "settings:");
  EXPECT_FALSE(gtk_label_get_selectable(manual)) << "nothing to copy in the sentence";
  Ref<CommandBox> box = get_shortcut_step_command(unsupported->shortcut_step());
  ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(box.get())));
  {
    // The step is centred: as much room above its title as below its last
    // shown line, with no room kept for a capture that cannot happen.
    GtkWidget* clamp = gtk_widget_get_ancestor(GTK_WIDGET(manual.get()), ADW_TYPE_CLAMP);
    GtkWidget* content = adw_clamp_get_child(ADW_CLAMP(clamp));
    GtkWidget* page = gtk_widget_get_ancestor(clamp, GTK_TYPE_SCROLLED_WINDOW);
    GtkWidget* shown_last = gtk_stack_get_visible_child(
        get_shortcut_capture_widgets(unsupported->shortcut_step()).stack);
    graphene_rect_t top{}, bottom{};
    ASSERT_TRUE(gtk_widget_compute_bounds(gtk_widget_get_first_child(content), page, &top));
    ASSERT_TRUE(gtk_widget_compute_bounds(shown_last, page, &bottom));
    const float room_below =
        static_cast<float>(gtk_widget_get_height(page)) - (bottom.origin.y + bottom.size.height);
    EXPECT_NEAR(top.origin.y, room_below, 2.0F);
  }
  GtkLabel* shown = command_box_get_label(box);
  EXPECT_STREQ(gtk_label_get_text(shown), command.c_str());
  EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(shown), "monospace"));
  // Selecting the line selects the command and nothing else.
  ASSERT_TRUE(gtk_label_get_selectable(shown));
  gtk_widget_grab_focus(GTK_WIDGET(shown));
  gtk_label_select_region(shown, 0, -1);
  int start = 0, end = 0;
  ASSERT_TRUE(gtk_label_get_selection_bounds(shown, &start, &end));
  char* selected = g_utf8_substring(gtk_label_get_text(shown), start, end);
  EXPECT_EQ(std::string(selected), command);
  g_free(selected);
  shoot_each_look(*unsupported, "shortcut-unsupported-selected");
  // Copy takes it as it stands and says so.
  g_signal_emit_by_name(command_box_get_copy_button(box), "clicked");
  EXPECT_EQ(read_clipboard_text(), command);
  settle();
  EXPECT_THAT(toast_titles(get_onboarding_overlay(unsupported->onboarding_window())),
              ElementsAre("Command copied"));
  shoot_each_look(*unsupported, "shortcut-unsupported-copied");
  EXPECT_TRUE(gtk_widget_get_sensitive(forward(*unsupported)));
  EXPECT_TRUE(gtk_widget_has_css_class(forward(*unsupported), "suggested-action"));
  shoot(*unsupported, "shortcut-unsupported-relogin");
  close(*unsupported);
}

// The wizard's steps at its own 800 px, at 900 and 360 px, each at the text
// scales 1 and 1.5: nothing past the window's edge, and no label cut short
// or broken inside a word or at its hyphen ("speech-to-text" in the
// components' text), a refused chord's text included, and the command to
// bind broken only at its own separators. With VESK_SHOTS_DIR set, each
// step is written there too, light and dark, in each layout.
TEST_F(SetupWizardTest, EachStepFitsANarrowWindowAndALargeTextWithEveryWordWhole) {
  ScriptedDaemon daemon;
  daemon.own();
  shortcuts->conflict_table["<Super>o"] = {
      Conflict{"Toggle automatic screen orientation", true, "org.gnome.settings-daemon"}};
  std::shared_ptr<SetupWizard> wizard = open(complete_assessment);
  std::shared_ptr<SetupWizard> unsupported =
      open(complete_assessment, fixed_language_lookup({"en"}), nullptr, nullptr,
           std::shared_ptr<DesktopShortcuts>());
  for (const auto& shown : {wizard, unsupported})
    ASSERT_TRUE(present_and_wait(GTK_WINDOW(shown->onboarding_window())));
  ASSERT_TRUE(wait_for_proxy(*wizard->shortcut_controller()));
  ASSERT_TRUE(wait_for_status(*wizard->shortcut_controller(), ShortcutStatus::not_set_up()));
  ASSERT_NO_FATAL_FAILURE(to_shortcut_step(*unsupported));
  ASSERT_TRUE(gtk_widget_get_mapped(
      GTK_WIDGET(get_shortcut_step_command(unsupported->shortcut_step()).get())));

  // Each state, reached from the one before: the wizard's way forward.
  const struct {
    const char* name;
    std::function<void()> reach;
  } states[] = {
      {"welcome", [] {}},
      {"components", [&] { click_forward(*wizard); }},
      {"shortcut-refused",
       [&] {
         ASSERT_NO_FATAL_FAILURE(to_shortcut_step(*wizard));
         g_signal_emit_by_name(wizard->shortcut_button().get(), "clicked");
         settle();
         ASSERT_TRUE(wizard->shortcut_controller()->capturing());
         wizard->shortcut_controller()->handle_captured_shortcut(GDK_KEY_o, GDK_SUPER_MASK);
         settle();
         ASSERT_TRUE(wizard->shortcut_controller()->refusal());
       }},
  };
  const auto check = [&](const SetupWizard& shown, const std::string& name) {
    GtkWindow* window = GTK_WINDOW(shown.onboarding_window());
    for (const int width : {800, 900, 360})
      for (const double scale : {1.0, 1.5}) {
        const std::string layout = layout_name(width, scale);
        SCOPED_TRACE(name + " " + layout);
        const TextScale text_scale(scale);
        gtk_window_set_default_size(window, width, 600);
        settle();
        ASSERT_LE(gtk_widget_get_width(GTK_WIDGET(window)), width);
        EXPECT_THAT(layout_faults(GTK_WIDGET(window)), IsEmpty());
        shoot_light_and_dark(GTK_WIDGET(window), "wizard-" + name + "-" + layout);
      }
    gtk_window_set_default_size(window, 800, 600);
    settle();
  };
  for (const auto& state : states) {
    ASSERT_NO_FATAL_FAILURE(state.reach());
    check(*wizard, state.name);
  }
  check(*unsupported, "shortcut-unsupported");
  close(*wizard);
  close(*unsupported);
}

// The set-up run against real adapters: the fake drupd answering by request
// line, a systemctl script on PATH that restarts the scripted daemon by
// signal, and the daemon on the harness bus taking its name over from a new
// connection (or keeping it).
class SetupRunStandInsTest : public SetupWizardTest {
protected:
  SetupRunStandInsTest() {
    delays = {.recheck_interval = 100ms, .daemon_wait = 600ms};
    daemon.own();
    write_script(dir / "bin" / "systemctl",
                 "echo \"systemctl $*\" >>\"" + (dir / "log").string() +
                     "\"\n"
                     "if [ -e \"" +
                     (dir / "fails").string() +
                     "\" ]; then\n"
                     "  echo 'Job for drup.vesk.vesk.service failed because the control "
                     "process exited with error code.' >&2\n"
                     "  exit 1\n"
                     "fi\n"
                     "kill -USR1 " +
                     daemon.pid() + "\n");
    drupd.set_router([this](const std::string& line) -> std::optional<FakeReply> {
      std::lock_guard lock(mutex);
      requests.push_back(line);
      if (line.starts_with("GET /v2/connections"))
        return sync_reply(connections_json());
      if (line.starts_with("GET /v2/changes")) {
        if (busy_polls > 0) {
          --busy_polls;
          return sync_reply(R"([{"id":"7","kind":"install-drup","summary":"Install \"vesk\" drup",)"
                            R"("status":"Doing","ready":false,"tasks":[{"kind":"download-drup",)"
                            R"("status":"Doing","progress":{"label":"vesk","done":52400000,)"
                            R"("total":734000000},"data":{"affected-drups":["vesk"]}}]}])");
        }
        return sync_reply("[]");
      }
      if (line.starts_with("POST /v2/interfaces")) {
        posts.push_back(line);
        return sync_reply("null");
      }
      return std::nullopt;
    });
    drupd.on_request([this](const std::string& request, std::size_t) {
      const bool connect = request.starts_with("POST /v2/interfaces") &&
                           request.find(R"("action":"connect")") != std::string::npos;
      {
        // The connect's body names the slot that is connected from now on.
        std::lock_guard lock(mutex);
        if (connect) {
          for (auto& [package, connected] : slots)
            connected = request.find("\"" + package + "\"") != std::string::npos;
        } else if (request.starts_with("POST /v2/interfaces")) {
          for (auto& [package, connected] : slots)
            if (request.find("\"" + package + "\"") != std::string::npos)
              connected = false;
        }
      }
      // A held connect keeps drupd from answering until the test lets it.
      if (connect && hold_connect) {
        connect_arrived = true;
        connect_gate.wait();
      }
    });
  }

  std::string connections_json() const {
    std::string slots_json;
    for (const auto& [package, connected] : slots) {
      slots_json += slots_json.empty() ? "" : ",";
      slots_json += R"({"drup":")" + package +
                    R"(","slot":"provider","attrs":{"content":"inference-provider",)"
                    R"("task":"speech-to-text"},"connections":[)" +
                    (connected ? std::string(R"({"drup":"vesk","plug":"backend"})") : "") + "]}";
    }
    return R"({"slots":[)" + slots_json + "]}";
  }

  // The wizard over the real adapters, as built, of `application` if any.
  std::shared_ptr<SetupWizard> build_real(Codes languages, GtkApplication* application = nullptr) {
    SetupWizardOptions options;
    options.application = application;
    if (application)
      options.lasting_tasks = &object_tasks(application);
    options.assessment = complete_assessment;
    options.ports = {real_backend(), real_configurator(), components, nullptr};
    options.languages = fixed_language_lookup(std::move(languages));
    options.shortcuts = std::shared_ptr<DesktopShortcuts>(shortcuts);
    options.has_nvidia_gpu = false;
    options.timer = timer;
    options.delays = delays;
    return build_setup_wizard(std::move(options));
  }
  // Whether the wizard logged its languages' offer (the offer lines were
  // `offers` before it opened) and knows the daemon's owner.
  static bool ready_to_run(const SetupWizard& wizard, std::size_t offers) {
    return offers_logged() > offers &&
           wizard.shortcut_controller()->daemon_name_owner().kind == DaemonNameOwner::Kind::Owner;
  }

  std::shared_ptr<SetupWizard> open_real(Codes languages) {
    const std::size_t offers = offers_logged();
    std::shared_ptr<SetupWizard> wizard = build_real(std::move(languages));
    EXPECT_TRUE(iterate_until([&] { return offers_logged() > offers; }));
    EXPECT_TRUE(wait_for_proxy(*wizard->shortcut_controller()));
    EXPECT_TRUE(iterate_until([&] {
      return wizard->shortcut_controller()->daemon_name_owner().kind ==
             DaemonNameOwner::Kind::Owner;
    }));
    // Activated on the components step, the window would start a re-check
    // over drupd that logs its assessment amid the run's lines.
    EXPECT_TRUE(iterate_until(
        [&] { return gtk_window_is_active(GTK_WINDOW(wizard->onboarding_window())); }));
    click_forward(*wizard); // Next to the components step
    return wizard;
  }

  std::shared_ptr<BackendPort> real_backend() {
    return std::make_shared<DrupBackend>(runner, client);
  }
  std::shared_ptr<SystemConfiguratorPort> real_configurator() {
    return std::make_shared<SystemConfigurator>("vesk-config", runner, client);
  }

  std::vector<std::string> systemctl_log() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir / "log"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::vector<std::string> lines_since(std::size_t from) const {
    const auto lines = onboarding_lines();
    return std::vector<std::string>(lines.begin() + std::min(from, lines.size()), lines.end());
  }

  TempDir dir;
  PathPrefix path{dir / "bin"};
  ScriptedDaemon daemon;
  FakeDrupd drupd;
  std::shared_ptr<CommandRunner> runner = std::make_shared<SubprocessCommandRunner>();
  std::shared_ptr<DrupdClient> client = std::make_shared<DrupdClient>(
      drupd.socket_path(), DrupdTimeouts{.change_poll_interval = 10ms});
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, bool>> slots{{"vesk-parakeet", true}, {"vesk-whisper", false}};
  int busy_polls = 0;
  std::vector<std::string> requests;
  std::vector<std::string> posts;
  std::atomic<bool> hold_connect{false};
  std::atomic<bool> connect_arrived{false};
  Gate connect_gate;
  std::vector<std::string> shutdown_log; // systemctl's log when the application shut down
};

// The user closes the wizard while its set-up run connects the model, with
// two models connected before: both are disconnected and the connect is
// under way. The run goes on without the wizard and holds the application
// until the language's model is the one connected and the daemon was
// restarted; only then does the process end (the run returns).
TEST_F(SetupRunStandInsTest, ClosingTheWizardMidSwitchEndsTheProcessOnlyOnceTheSwitchEnded) {
  {
    std::lock_guard lock(mutex);
    slots = {{"vesk-parakeet", true}, {"vesk-whisper", true}};
  }
  hold_connect = true;
  Ref<AdwApplication> app = adopt(adw_application_new(
      ("com.halvaren.Vesk.Config.WizardCloseTest.p" + std::to_string(getpid())).c_str(),
      G_APPLICATION_NON_UNIQUE));
  GtkApplication* application = GTK_APPLICATION(app.get());
  std::shared_ptr<SetupWizard> wizard;
  const std::size_t offers = offers_logged();
  auto* at_end = new std::function<void()>([this] { shutdown_log = systemctl_log(); });
  g_signal_connect_data(
      app.get(), "shutdown", G_CALLBACK(+[](GApplication*, std::function<void()>* f) { (*f)(); }),
      at_end, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      G_CONNECT_DEFAULT);
  const std::vector<RunStep> steps = {
      {"the components step", [&] { return ready_to_run(*wizard, offers); },
       [&] { g_signal_emit_by_name(forward(*wizard), "clicked"); }},
      {"Next", [&] { return tag(*wizard) == "components"; },
       [&] { g_signal_emit_by_name(forward(*wizard), "clicked"); }},
      {"the wizard closes mid-switch", [&] { return connect_arrived.load(); },
       [&] {
         GtkWindow* window = GTK_WINDOW(wizard->onboarding_window());
         wizard.reset(); // the window holds the only reference
         gtk_window_close(window);
       }},
      {"drupd connects", [&] { return gtk_application_get_windows(application) == nullptr; },
       [&] { connect_gate.open(); }},
  };
  const ApplicationRun run = run_application_steps(
      G_APPLICATION(app.get()), [&] { wizard = build_real({"en_US"}, application); }, steps);
  EXPECT_TRUE(run.ended_by_itself) << "the application is still held";
  EXPECT_THAT(run.missed(steps), ::testing::IsEmpty()) << "the process ended before";
  {
    std::lock_guard lock(mutex);
    for (const auto& [package, connected] : slots)
      EXPECT_EQ(connected, package == "vesk-parakeet") << package;
  }
  EXPECT_THAT(shutdown_log, ElementsAre("systemctl --user restart drup.vesk.vesk.service"))
      << "the daemon was restarted before the process ended";
  const auto lines = onboarding_lines();
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "onboarding setup: cancelled, the wizard closed"), 1);
}

TEST_F(SetupRunStandInsTest, OneModelConnectedRestartsAndANewOwnerEndsTheWaitAtOnce) {
  // A wait for the name that only its limit ended would outlast the test.
  delays.daemon_wait = 1h;
  std::shared_ptr<SetupWizard> wizard = open_real({"en_US"});
  const std::size_t from = onboarding_lines().size();
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }))
      << "the new owner did not end the wait";
  EXPECT_THAT(lines_since(from), ElementsAre("onboarding setup: checking the connections and drupd",
                                             "onboarding setup: restarting drup.vesk.vesk.service",
                                             "onboarding setup: done"));
  EXPECT_THAT(systemctl_log(), ElementsAre("systemctl --user restart drup.vesk.vesk.service"));
  close(*wizard);
}

TEST_F(SetupRunStandInsTest, ANameKeptAfterTheRestartIsWaitedForThenLogged) {
  daemon.restart_moves(false);
  std::shared_ptr<SetupWizard> wizard = open_real({"en_US"});
  const std::size_t from = onboarding_lines().size();
  // The run's polls of the name, 100 ms apart: the test steps each one.
  timer->hold(100ms);
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until(
      [&] {
        timer->expire(100ms);
        return tag(*wizard) == "shortcut";
      },
      10s));
  // Polled until the whole 600 ms of the wait had passed, without its token.
  EXPECT_EQ(std::ranges::count(timer->asked(), SteerableTimer::Asked{100ms, false}), 6);
  EXPECT_THAT(lines_since(from),
              ElementsAre("onboarding setup: checking the connections and drupd",
                          "onboarding setup: restarting drup.vesk.vesk.service",
                          "onboarding setup: the daemon did not claim its name in time",
                          "onboarding setup: done"));
  close(*wizard);
}

TEST_F(SetupRunStandInsTest, NoneOrTwoConnectedConnectTheLanguagesModelElseTheFirst) {
  const struct {
    const char* name;
    bool parakeet;
    bool whisper;
    Codes languages;
    const char* target;
  } cases[] = {
      {"none connected, Bengali", false, false, {"bn_IN"}, "vesk-whisper"},
      {"both connected, English", true, true, {"en_US"}, "vesk-parakeet"},
      {"none connected, Chinese without its model", false, false, {"zh_CN"}, "vesk-parakeet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      slots = {{"vesk-parakeet", c.parakeet}, {"vesk-whisper", c.whisper}};
      posts.clear();
    }
    std::shared_ptr<SetupWizard> wizard = open_real(c.languages);
    const std::size_t from = onboarding_lines().size();
    click_forward(*wizard);
    ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 10s));
    EXPECT_THAT(lines_since(from),
                ElementsAre("onboarding setup: checking the connections and drupd",
                            std::string("onboarding setup: connecting vesk:backend to ") + c.target,
                            "onboarding setup: done"));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(posts.empty());
    for (const auto& [package, connected] : slots)
      EXPECT_EQ(connected, package == c.target) << package;
    close(*wizard);
  }
}

TEST_F(SetupRunStandInsTest, ARunningInstallOfTheAppIsWaitedForThenReadAgain) {
  busy_polls = 3;
  std::shared_ptr<SetupWizard> wizard = open_real({"en_US"});
  const std::size_t from = onboarding_lines().size();
  // The run's pauses between reads of the changes: the test steps each one.
  timer->hold(delays.recheck_interval, SteerableTimer::Holds::WithToken);
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until(
      [&] {
        timer->expire(delays.recheck_interval, SteerableTimer::Holds::WithToken);
        return tag(*wizard) == "shortcut";
      },
      10s));
  // The repeated waiting line is logged once.
  EXPECT_THAT(lines_since(from),
              ElementsAre("onboarding setup: checking the connections and drupd",
                          "onboarding setup: waiting for drupd to download vesk (734.0\u00a0MB)",
                          "onboarding setup: checking the connections and drupd",
                          "onboarding setup: restarting drup.vesk.vesk.service",
                          "onboarding setup: done"));
  // A pause of the interval after each of the three busy reads, each one
  // that the wizard's close would end.
  EXPECT_EQ(timer->cancellable_pauses(delays.recheck_interval), 3u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(busy_polls, 0);
  EXPECT_EQ(
      std::count_if(requests.begin(), requests.end(),
                    [](const std::string& r) { return r.starts_with("GET /v2/connections"); }),
      2);
  close(*wizard);
}

TEST_F(SetupRunStandInsTest, EachFailureIsLoggedToastedAndReportedThenNextRetries) {
  // The wait for other software changes, shortened for its busy step below;
  // the steps before and after it wait for none.
  delays.change_wait_limit = 300ms;
  std::shared_ptr<SetupWizard> wizard = open_real({"en_US"});
  Ref<VeskToastOverlay> overlay = get_onboarding_overlay(wizard->onboarding_window());
  const auto report = [&] { return open_toast_report(GTK_WIDGET(overlay.get())); };
  const auto dismiss_toasts = [&] {
    for (GtkWidget* toast : find_widgets(GTK_WIDGET(overlay.get()), [](GtkWidget* w) {
           return g_str_equal(G_OBJECT_TYPE_NAME(w), "VeskToastWidget");
         }))
      gtk_widget_set_visible(toast, false);
  };

  // The restart fails: the ApplyError's report names systemctl and its output.
  write_file(dir / "fails", "");
  std::size_t from = onboarding_lines().size();
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until(
      [&] { return status(*wizard) == "Dictation is not set up yet. Select Next to try again."; },
      10s));
  settle();
  ASSERT_EQ(lines_since(from).size(), 3u);
  EXPECT_THAT(lines_since(from)[2], HasSubstr("onboarding setup: failed: privileged configuration "
                                              "failed: "));
  EXPECT_THAT(toast_titles(overlay), ElementsAre("Could not set up Dictation"));
  const std::string restart_report = report();
  EXPECT_THAT(restart_report, HasSubstr("systemctl"));
  EXPECT_THAT(restart_report, HasSubstr("Job for drup.vesk.vesk.service failed"));
  EXPECT_STREQ(gtk_label_get_text(get_components_status_label(wizard->components_step())),
               "Dictation is not set up yet. Select Next to try again.");
  shoot(*wizard, "failure-restart");
  dismiss_toasts();
  // With the toast gone, the step's own Details open the same report.
  const auto page_report = [&] { return open_toast_report(GTK_WIDGET(wizard->components_step())); };
  EXPECT_EQ(page_report(), restart_report);
  shoot_each_look(*wizard, "failure-setup-run");

  // Still busy at a shortened limit.
  std::filesystem::remove(dir / "fails");
  busy_polls = 100;
  from = onboarding_lines().size();
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until([&] { return !busy(*wizard); }, 10s));
  settle();
  EXPECT_EQ(lines_since(from).back(),
            "onboarding setup: failed: drupd is still busy with \"Install \"vesk\" drup\"");
  EXPECT_EQ(report(), "Install \"vesk\" drup");
  dismiss_toasts();
  EXPECT_EQ(page_report(), "Install \"vesk\" drup");

  // No provider slot at all.
  {
    std::lock_guard lock(mutex);
    busy_polls = 0;
    slots.clear();
  }
  from = onboarding_lines().size();
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until([&] { return !busy(*wizard); }, 10s));
  settle();
  EXPECT_EQ(lines_since(from).back(), "onboarding setup: failed: No model is connected.");
  EXPECT_EQ(report(), "No model is connected.");
  dismiss_toasts();
  EXPECT_EQ(page_report(), "No model is connected.");

  // Next retries, and now it works.
  {
    std::lock_guard lock(mutex);
    slots = {{"vesk-parakeet", true}};
  }
  click_forward(*wizard);
  ASSERT_TRUE(iterate_until([&] { return tag(*wizard) == "shortcut"; }, 10s));
  EXPECT_NE(status(*wizard), "Dictation is not set up yet. Select Next to try again.");
  EXPECT_FALSE(gtk_widget_get_visible(
      GTK_WIDGET(get_components_status_details(wizard->components_step()).get())))
      << "a run that succeeded leaves no report on the step";
  close(*wizard);
}

TEST(SetupWizardLanguages, TheRealSourceAsksTheAccountOnlyWithoutALocale) {
  const char* source = std::getenv("VESK_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::vector<std::string> accounts_argv = {
      "/usr/bin/python3", std::string(source) + "/tests/backends/fake_accounts.py"};
  PrivateBus bus;
  ScriptedService accounts(accounts_argv, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
  ASSERT_EQ(accounts.command("language ar_EG"), "ok");
  const std::string whisper =
      "onboarding offer: ModelOffer { family: Whisper, download_bytes: 267657216, "
      "upper_bound: false }\n";
  const std::string parakeet =
      "onboarding offer: ModelOffer { family: Parakeet, download_bytes: 775593984, "
      "upper_bound: false }\n";
  const std::string funasr =
      "onboarding offer: ModelOffer { family: FunAsr, download_bytes: 309141504, "
      "upper_bound: false }\n";
  // A bus that takes the connection and never answers: the lookup gives up
  // after its time-outs (short ones here, so the test waits no seconds of
  // its own) and the wizard offers the model for English.
  MuteBus mute;
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string offer;
    bool asked;
    std::vector<std::string> arguments;
  } cases[] = {
      {"the account's Arabic",
       {{"LANG", "C.UTF-8"},
        {"LANGUAGE", std::nullopt},
        {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}},
       whisper,
       true},
      {"no AccountsService",
       {{"LANG", "C.UTF-8"},
        {"LANGUAGE", std::nullopt},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system-bus"}},
       parakeet,
       false},
      {"a Chinese locale",
       {{"LANG", "C.UTF-8"}, {"LANGUAGE", "zh_CN"}, {"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}},
       funasr,
       false},
      {"a system bus that never answers",
       {{"LANG", "C.UTF-8"},
        {"LANGUAGE", std::nullopt},
        {"DBUS_SYSTEM_BUS_ADDRESS", mute.address()}},
       parakeet,
       false,
       {"50"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions options;
    for (const auto& [name, value] : c.env)
      options.env.emplace_back(name, value);
    std::vector<std::string> argv{build_program("VESK_OFFER_HELPER")};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ChildRun run = run_child(argv, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, c.offer);
    const std::string calls = accounts.command("calls");
    EXPECT_EQ(calls != "none", c.asked) << calls;
  }
}

// The user's path on a machine whose system bus takes the connection and
// never answers: with no locale to go by, the wizard waits for the account's
// language only as long as the lookup's time-outs, then offers the model for
// English and Install becomes clickable.
TEST_F(SetupWizardTest, ASystemBusThatNeverAnswersStillMakesInstallClickable) {
  MuteBus mute;
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", mute.address());
  ScopedEnv lang("LANG", "C.UTF-8");
  ScopedEnv all("LC_ALL", std::nullopt);
  ScopedEnv messages("LC_MESSAGES", std::nullopt);
  ScopedEnv language("LANGUAGE", std::nullopt);
  // The lookup itself gives up for English.
  const std::optional<std::optional<Codes>> answer =
      block_on(look_up_languages(user_language_lookup({.connect = 50ms, .call = 50ms})));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, Codes{"en"});
  const std::size_t offers = offers_logged();
  std::shared_ptr<SetupWizard> wizard =
      open(bare_assessment, user_language_lookup({.connect = 50ms, .call = 50ms}));
  click_forward(*wizard); // Next to the components step
  GtkWidget* install = GTK_WIDGET(get_components_install_button(wizard->components_step()).get());
  ASSERT_TRUE(iterate_until([&] { return offers_logged() > offers; }));
  settle();
  EXPECT_EQ(read_install_button_text(wizard->components_step()), "Install all components");
  EXPECT_TRUE(gtk_widget_get_visible(install));
  EXPECT_TRUE(gtk_widget_get_sensitive(install));
  EXPECT_THAT(onboarding_lines().back(), "onboarding offer: ModelOffer { family: Parakeet, "
                                         "download_bytes: 775593984, upper_bound: false }");
  close(*wizard);
}

// The spoken language written after a model's install is setup_install_test's
// (SpokenLanguageIsWrittenOnlyForWhisperAndOnlyWhenTheUserChoseNone): only
// an install over its stand-ins writes it.

} // namespace
} // namespace vesk::test
