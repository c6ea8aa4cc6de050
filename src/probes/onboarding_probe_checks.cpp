// The onboarding probe's fixtures, waits and window checks.
#include "probes/onboarding_probe.hpp"

#include "adapters/drup_backend.hpp"
#include "diagnostics/gpu_devices.hpp"
#include "platform-core/debug_format.hpp"
#include "probes/probe_adapters.hpp"
#include "probes/probe_harness.hpp"
#include "ui/balanced_label.hpp"
#include "ui/navigation_view.hpp"
#include "ui/operation_error_dialog.hpp"
#include "ui/toolbar_view.hpp"
#include "ui/visible_dialog.hpp"

#include <glib/gi18n-lib.h>

#include <cstdio>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Kind = DesktopComponentStatus::Kind;

// One row per machine state, read at both ends of a check: onboarding_facts turns it into the
// assessment a wizard opens with, and expected_offer_text reads the same facts to work out which
// downloads that wizard has to offer. Changing a row therefore moves the wizard and the
// expectation together, in every stage that names the set.
struct FactRow {
  FactSet set;
  bool user_daemons;
  bool vesk;
  bool model;
  Kind surface;
};

// Every fact set of the onboarding stages, in one place.
constexpr FactRow fact_sets[] = {
    {FactSet::Bare, false, false, false, Kind::NotInstalled},
    {FactSet::BareSurfaceNotRunning, false, false, false, Kind::NotRunning},
    {FactSet::DaemonsOnly, true, false, false, Kind::NotInstalled},
    {FactSet::ModelMissing, true, true, false, Kind::NotInstalled},
    {FactSet::ModelMissingSurfaceNotRunning, true, true, false, Kind::NotRunning},
    {FactSet::CompleteSurfaceMissing, true, true, true, Kind::NotInstalled},
    {FactSet::Complete, true, true, true, Kind::Active},
    {FactSet::ExtensionLeft, true, true, true, Kind::NotRunning},
    {FactSet::ExtensionNotSetUp, true, true, true, Kind::NotSetUp},
};

// The downloads of the probe's fixture, in bytes: the dictation app, and
// the model the wizard offers for the first language, its plain build and
// its GPU build (0: none), taken when the machine has an NVIDIA GPU. The
// offers are worked out from these, never from the wizard's own sizes, so
// that a wrong sum in the wizard shows.
constexpr std::uint64_t fixture_app_bytes = 10'133'504;
struct FixtureModel {
  std::string_view language;
  std::uint64_t plain_bytes;
  std::uint64_t gpu_bytes;
};
// Only the first language of a list is looked up here. A stage that expects an offer for another
// first language needs its own row, since expected_offer_text aborts the probe when it finds none.
constexpr FixtureModel fixture_models[] = {
    {"en_US", 775'593'984, 4'172'693'504}, // Parakeet
    {"zh_CN", 309'141'504, 0},             // FunASR
};

bool is_mapped_label_reading(GtkWidget* widget, const std::string& text) {
  // The text compared is what the label displays, without markup or mnemonic underscores, so
  // callers pass the translated string and not the message id.
  return GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) &&
         text == gtk_label_get_text(GTK_LABEL(widget));
}

Ref<GtkWidget> mapped_label(GtkWidget* root, const std::string& text) {
  // The search gives a plain pointer into the widget tree. Taking a reference at once keeps the
  // label valid for the caller even if the wizard rebuilds its page while the main loop turns.
  return retain(
      find_widget(root, [&](GtkWidget* widget) { return is_mapped_label_reading(widget, text); }));
}

// The label carries the title class itself or through its BalancedLabel.
bool carries_title_class(GtkWidget* label) {
  if (gtk_widget_has_css_class(label, "onboarding-title"))
    return true;
  // Only the direct parent is looked at, so a title class set further up the tree does not make a
  // label a title.
  GtkWidget* parent = gtk_widget_get_parent(label);
  return parent && VESK_IS_BALANCED_LABEL(parent) &&
         gtk_widget_has_css_class(parent, "onboarding-title");
}

Ref<GtkWidget> titled_label(GtkWidget* root, const std::string& text) {
  return retain(find_widget(root, [&](GtkWidget* widget) {
    return is_mapped_label_reading(widget, text) && carries_title_class(widget);
  }));
}

// Gives the text of each line as Pango broke it at the label's current width. A label that wraps
// once gives two entries, and texts_fit_one_line demands exactly one.
std::vector<std::string> layout_lines(GtkLabel* label) {
  std::vector<std::string> lines;
  PangoLayout* layout = gtk_label_get_layout(label);
  const char* text = pango_layout_get_text(layout);
  for (GSList* line = pango_layout_get_lines_readonly(layout); line; line = line->next) {
    auto* item = static_cast<PangoLayoutLine*>(line->data);
    // The start index and length of a Pango line count bytes, not characters, so slicing the UTF-8
    // text with them is right for Bengali or Chinese too. The lines belong to the layout and are
    // not freed here.
    lines.emplace_back(text + item->start_index, static_cast<std::size_t>(item->length));
  }
  return lines;
}

bool turn_until(const std::function<bool()>& done) {
  return iterate_until(done);
}

} // namespace

bool onboarding_fault(std::string_view name) {
  const char* fault = g_getenv("VESK_CONFIG_ONBOARDING_FAULT");
  // An unset variable gives null, which must be ruled out before the comparison. The match is on
  // the whole value, so one run can ask for one fault at a time.
  return fault && name == fault;
}

SetupFacts onboarding_facts(FactSet set) {
  // A set without a row in the table falls through the loop and comes back as default-constructed
  // facts, with no error. A new FactSet value therefore needs its row added along with it.
  SetupFacts facts;
  for (const FactRow& row : fact_sets)
    if (row.set == set) {
      facts.user_daemons = row.user_daemons;
      facts.vesk_installed = row.vesk;
      facts.model_installed = row.model;
      facts.status_surface = DesktopComponentStatus::of(row.surface);
      facts.input_method = std::nullopt;
    }
  return facts;
}

SetupAssessment onboarding_assessment(FactSet set) {
  return probe_component_states(onboarding_facts(set));
}

WizardTimers quick_timers(std::optional<std::chrono::milliseconds> advance) {
  // The order is that of the WizardTimers fields: change poll, re-check, advance. Without an
  // `advance` the last stays empty, and open_onboarding_stage then keeps the wizard's own advance
  // delay.
  return {50ms, 50ms, advance};
}

OnboardingStage open_onboarding_stage(GtkApplication* application, StageFixture fixture) {
  OnboardingStage stage;
  stage.machine = fixture.machine;
  // The desktop's state and the assessment come from separate fixture fields. By default the
  // components report Active while the facts are Bare, so a stage that wants the two to agree has
  // to set both.
  stage.desktop = new_probe_desktop_components(DesktopComponentStatus::of(fixture.desktop));
  std::shared_ptr<CommandRunner> runner =
      fixture.runner ? fixture.runner : std::shared_ptr<CommandRunner>(fixture.machine);
  std::shared_ptr<SystemConfiguratorPort> configurator =
      fixture.configurator ? fixture.configurator
                           : std::shared_ptr<SystemConfiguratorPort>(fixture.machine);
  SetupWizardPorts ports{std::make_shared<DrupBackend>(runner, fixture.machine), configurator,
                         stage.desktop, fixture.settings};
  const SetupAssessment assessment = onboarding_assessment(fixture.facts);
  // The desktop of the session the probe runs in stays out of its wizards:
  // their shortcuts are kept in memory and no daemon on the bus counts, so
  // every session sees the same wizard.
  const ShortcutDesktop desktop = probe_shortcut_desktop();
  // Starts from the wizard's default delays and overwrites only those the fixture names. The
  // result is kept in the stage as well, so that checks can reckon with the delays really in
  // force.
  SetupWizardDelays delays;
  if (fixture.timers.change_poll_interval)
    delays.change_poll_interval = *fixture.timers.change_poll_interval;
  if (fixture.timers.recheck_interval)
    delays.recheck_interval = *fixture.timers.recheck_interval;
  if (fixture.timers.advance_delay)
    delays.advance_delay = *fixture.timers.advance_delay;
  // The stage and the wizard share this one timer, which is what lets wait_until_no_delay_armed
  // see the delays the wizard arms.
  stage.timer = std::make_shared<CountingTimer>();
  std::shared_ptr<SetupWizard> wizard;
  switch (fixture.languages) {
  case WizardLanguages::English:
    wizard = open_setup_wizard_on_probe_machine(application, assessment, std::move(ports),
                                                fixture.parent, desktop, delays, stage.timer);
    break;
  case WizardLanguages::Bengali:
    wizard = open_setup_wizard_with_bengali_locale(application, assessment, std::move(ports),
                                                   fixture.parent, desktop, delays, stage.timer);
    break;
  case WizardLanguages::Gated: {
    GatedSetupWizard gated = open_setup_wizard_with_gated_language(
        application, assessment, std::move(ports), fixture.parent, desktop, delays, stage.timer);
    wizard = std::move(gated.wizard);
    // The gate has to outlive this function, because the stage decides later when the held-back
    // language side goes on. It is moved into the stage, and stays empty for the other two
    // language choices.
    stage.gate.emplace(std::move(gated.gate));
    break;
  }
  }
  stage.delays = delays;
  stage.window = retain(wizard->onboarding_window());
  // The local shared pointer goes when this function returns, and the stage adds no owner of its
  // own. Checks can therefore watch the weak pointer expire to see that a closed window really let
  // go of its wizard.
  stage.wizard = wizard;
  return stage;
}

// ---- The wizard's timer ----------------------------------------------------------

Task<void> CountingTimer::sleep(std::chrono::nanoseconds duration) {
  // The counter is handed over as a shared pointer and not as a reference to this object, so a
  // wait still pending when the timer is destroyed can lower the count without touching freed
  // memory.
  return counted(in_flight_, main_loop_->sleep(duration));
}

Task<void> CountingTimer::sleep_unless_cancelled(std::chrono::nanoseconds duration,
                                                 CancellationToken token) {
  return counted(in_flight_, main_loop_->sleep_unless_cancelled(duration, std::move(token)));
}

// A main-loop wait keeps nothing of its timer, so the stage may go first.
Task<void> CountingTimer::counted(std::shared_ptr<std::size_t> in_flight, Task<void> wait) {
  // Ties the count to the life of the coroutine frame. The destructor runs when the wait
  // completes, when it throws and when a suspended frame is destroyed, so a dropped wait cannot
  // leave the count too high.
  struct Counted {
    std::shared_ptr<std::size_t> count;
    explicit Counted(std::shared_ptr<std::size_t> c) : count(std::move(c)) { ++*count; }
    ~Counted() { --*count; }
  };
  // Must stand before the co_await: the count has to be raised while the wait is suspended, and
  // the object has to live in the frame until the wait is over.
  const Counted counted(std::move(in_flight));
  co_await std::move(wait);
}

// ---- The window ----------------------------------------------------------------

std::string OnboardingStage::tag() const {
  return onboarding_visible_page_tag(window);
}

Ref<GtkButton> OnboardingStage::forward() const {
  return get_onboarding_forward_button(window);
}

bool OnboardingStage::forward_sensitive() const {
  return gtk_widget_get_sensitive(GTK_WIDGET(forward().get()));
}

void OnboardingStage::next() const {
  // Emitting the signal runs the click handlers directly, without GTK's check of whether the
  // button is sensitive. A stage that cares whether a user could have clicked must ask
  // forward_sensitive first.
  g_signal_emit_by_name(forward().get(), "clicked");
}

void OnboardingStage::install() const {
  // Without a components page on screen there is no button and the call does nothing, so a stage
  // should make sure of the step before relying on the click.
  if (Ref<GtkButton> button = install_button())
    g_signal_emit_by_name(button.get(), "clicked");
}

void OnboardingStage::close() const {
  // Asks the window to close as its title bar would, so that its close-request handlers run. The
  // main loop is then given time to carry out what the closing set off before the next check
  // looks.
  gtk_window_close(GTK_WINDOW(window.get()));
  settle_within(probe_pump_limit);
}

// ---- The components step -----------------------------------------------------------

Ref<OnboardingComponents> OnboardingStage::components_page() const {
  // The mapped test leaves out a components page that is still in the widget tree but not on
  // screen. The footer helpers below build on this and report nothing once the wizard has moved
  // on.
  Ref<GtkWidget> found = retain(find_widget(window_widget(), [](GtkWidget* widget) {
    return VESK_IS_ONBOARDING_COMPONENTS(widget) && gtk_widget_get_mapped(widget);
  }));
  return found ? retain(VESK_ONBOARDING_COMPONENTS(found.get())) : nullptr;
}

Ref<GtkButton> OnboardingStage::install_button() const {
  Ref<OnboardingComponents> page = components_page();
  return page ? get_components_install_button(page) : nullptr;
}

std::string OnboardingStage::install_caption() const {
  Ref<OnboardingComponents> page = components_page();
  return page ? read_install_button_text(page) : std::string();
}

std::optional<std::string> OnboardingStage::busy_status_text() const {
  Ref<OnboardingComponents> page = components_page();
  if (!page)
    return std::nullopt;
  Ref<GtkSpinner> spinner = get_components_status_spinner(page);
  // Both conditions count: a spinner that is shown but stands still is not busy, nor is one
  // spinning out of sight. A busy line with an empty label gives an empty string, which differs
  // from no value.
  if (!gtk_widget_get_mapped(GTK_WIDGET(spinner.get())) || !gtk_spinner_get_spinning(spinner))
    return std::nullopt;
  return std::string(gtk_label_get_text(get_components_status_label(page)));
}

std::optional<std::string> OnboardingStage::plain_status_text() const {
  Ref<OnboardingComponents> page = components_page();
  if (!page)
    return std::nullopt;
  Ref<GtkLabel> label = get_components_status_label(page);
  GtkWidget* widget = GTK_WIDGET(label.get());
  const std::string text = gtk_label_get_text(label);
  // The plain line is told apart from the others by its dim style, and an empty label counts as no
  // line at all.
  if (!gtk_widget_get_mapped(widget) || !gtk_widget_has_css_class(widget, "dim-label") ||
      text.empty())
    return std::nullopt;
  // These two are asked for their visible flag, which is stricter than being mapped: a spinner or
  // warning switched on rules out a plain line even if it is not on screen at the moment.
  if (gtk_widget_get_visible(GTK_WIDGET(get_components_status_spinner(page).get())) ||
      gtk_widget_get_visible(GTK_WIDGET(get_components_status_warning(page).get())))
    return std::nullopt;
  return text;
}

namespace {
// Insensitive or not targetable, and not suggested.
bool button_held(GtkWidget* button) {
  // A button can be held in two ways, by being insensitive or by keeping its normal look while
  // ignoring the pointer, and either is accepted. The suggested style must be gone in both cases,
  // since it would still invite a click.
  return (!gtk_widget_get_sensitive(button) || !gtk_widget_get_can_target(button)) &&
         !gtk_widget_has_css_class(button, "suggested-action");
}
bool button_offered(GtkWidget* button) {
  return gtk_widget_get_sensitive(button) && gtk_widget_has_css_class(button, "suggested-action");
}
} // namespace

bool OnboardingStage::footer_installed() const {
  Ref<GtkButton> button = install_button();
  return button && install_caption() == _("Installed") && button_held(GTK_WIDGET(button.get()));
}

bool OnboardingStage::footer_installing(const std::string& text) const {
  Ref<GtkButton> button = install_button();
  // The status is compared as an optional, so a missing busy line never equals the wanted text,
  // not even an empty one.
  return button && install_caption() == _("Installing…") && button_held(GTK_WIDGET(button.get())) &&
         busy_status_text() == text;
}

bool OnboardingStage::footer_offers(const std::string& offer) const {
  Ref<GtkButton> button = install_button();
  // A missing plain line is read as an empty string. This lets the empty result of
  // expected_offer_text, given when nothing has to be downloaded, match a footer without an offer
  // line.
  return button && install_caption() == _("Install all components") &&
         button_offered(GTK_WIDGET(button.get())) && plain_status_text().value_or("") == offer;
}

bool OnboardingStage::footer_offers_after_failure(const std::string& warning,
                                                  const std::string& offer) const {
  Ref<GtkButton> button = install_button();
  Ref<OnboardingComponents> page = components_page();
  if (!button || !page || install_caption() != _("Install all components") ||
      !button_offered(GTK_WIDGET(button.get())))
    return false;
  // After a failure the status label holds the warning, so the offer cannot be read from it. That
  // is why this check reads the offer from the button's description, while footer_offers reads it
  // from the line.
  if (!gtk_widget_get_mapped(GTK_WIDGET(get_components_status_warning(page).get())) ||
      !gtk_widget_get_mapped(GTK_WIDGET(get_components_status_details(page).get())) ||
      gtk_label_get_text(get_components_status_label(page)) != warning)
    return false;
  return read_install_button_description(page) == offer;
}

bool OnboardingStage::footer_offers_idle() const {
  Ref<GtkButton> button = install_button();
  // Looser than footer_offers: the status line may hold an offer, a warning or nothing, as long as
  // it is not busy.
  return button && install_caption() == _("Install all components") &&
         button_offered(GTK_WIDGET(button.get())) && !busy_status_text();
}

std::vector<std::string> OnboardingStage::toast_texts() const {
  std::vector<std::string> texts;
  for (const Ref<GtkWidget>& toast : retain_all(find_widgets(window_widget(), is_toast_widget)))
    for (const std::string& text : collect_label_texts(retain_all(find_widgets(
             toast, [](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_widget_get_visible(w); }))))
      texts.push_back(text);
  return texts;
}

bool OnboardingStage::toast_reads(const std::string& title) const {
  // The whole list must match, title first and Details second, so a second toast or an extra label
  // fails the check. The title is passed as the untranslated message id and translated here.
  return toast_texts() == std::vector<std::string>{_(title.c_str()), _("Details")};
}

bool OnboardingStage::set_up_failure_toast_shown() const {
  return toast_reads("Could not set up Dictation");
}

bool OnboardingStage::set_up_failure_status_shown() const {
  Ref<OnboardingComponents> page = components_page();
  if (!page)
    return false;
  return gtk_widget_get_mapped(GTK_WIDGET(get_components_status_warning(page).get())) &&
         std::string(gtk_label_get_text(get_components_status_label(page))) ==
             _("Dictation is not set up yet. Select Next to try again.");
}

bool OnboardingStage::shows_dialog() const {
  return static_cast<bool>(window_visible_dialog(GTK_WINDOW(window.get())));
}

std::optional<std::string> OnboardingStage::open_toast_details() const {
  // A toast's, not the components step's own Details beside its line.
  Ref<GtkWidget> button;
  for (GtkWidget* toast : find_widgets(window_widget(), is_toast_widget))
    if (GtkWidget* found = find_button_labelled(toast, _("Details"))) {
      button = retain(found);
      break;
    }
  if (!button)
    return std::nullopt;
  // The click may dismiss the toast and drop its button, which is why the button was retained
  // before the signal is emitted.
  g_signal_emit_by_name(button.get(), "clicked");
  wait_for_visible_dialog();
  Ref<GtkWindow> dialog = window_visible_dialog(GTK_WINDOW(window.get()));
  // Covers both a wait that ran out and a dialog of another kind. In the latter case that dialog
  // is left open for the stage to deal with.
  if (!dialog || !VESK_IS_OPERATION_ERROR_DIALOG(dialog.get()))
    return std::nullopt;
  // The text is copied out while the dialog still exists. Closing it afterwards keeps it from
  // being taken for a new dialog by a later shows_dialog.
  std::string details = get_error_dialog_details(VESK_OPERATION_ERROR_DIALOG(dialog.get()));
  std::optional<std::chrono::steady_clock::time_point> last_close;
  force_close_visible_dialog(GTK_WINDOW(window.get()), dialog, last_close);
  return details;
}

bool OnboardingStage::components_step_headed() const {
  return titled_label(window_widget(), _("Install components")) &&
         mapped_label(window_widget(),
                      _("Dictation requires some additional components, including the optimal "
                        "speech-to-text model for your computer. Installation might take a few "
                        "minutes."));
}

bool OnboardingStage::shortcut_step_headed() const {
  Ref<GtkWidget> title = titled_label(window_widget(), _("How to dictate"));
  if (!title)
    return false;
  // This is the nearest clamp above the title, the one that sets the width of the step's column. A
  // title placed in a clamp of another width fails here even though its text is right.
  GtkWidget* clamp = gtk_widget_get_ancestor(title, ADW_TYPE_CLAMP);
  return clamp && adw_clamp_get_maximum_size(ADW_CLAMP(clamp)) == 540;
}

bool OnboardingStage::relogin_note_shown() const {
  Ref<GtkWidget> page = retain(find_widget(window_widget(), [](GtkWidget* widget) {
    return VESK_IS_ONBOARDING_SHORTCUT(widget) && gtk_widget_get_mapped(widget);
  }));
  return page && gtk_widget_get_mapped(GTK_WIDGET(
                     get_shortcut_relogin_note(VESK_ONBOARDING_SHORTCUT(page.get())).get()));
}

bool OnboardingStage::forward_button_in_view() const {
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(GTK_WIDGET(forward().get()), window_widget(), &bounds))
    return false;
  const int width = gtk_widget_get_width(window_widget());
  const int height = gtk_widget_get_height(window_widget());
  // Adding one half before the cast rounds to the nearest pixel, as layout positions may be
  // fractional. In a window 800 wide the edge must come to 776: 775.6 becomes 776.1 and is cut to
  // 776.
  const int right = static_cast<int>(bounds.origin.x + bounds.size.width + 0.5f);
  return bounds.origin.y >= 0 && bounds.origin.y + bounds.size.height <= height &&
         right == width - 24;
}

bool OnboardingStage::page_can_go_back() const {
  return navigation_view_can_pop(get_onboarding_navigation(window));
}

bool OnboardingStage::go_back() const {
  if (!page_can_go_back())
    return false;
  NavigationPage* page = navigation_view_get_visible_page(get_onboarding_navigation(window));
  // The action is looked up from the visible page through its parents. True means that it was
  // found and activated, not that the previous page is showing yet, so follow it with
  // wait_for_page_tag.
  return page && gtk_widget_activate_action(GTK_WIDGET(page), "navigation.pop", nullptr);
}

bool OnboardingStage::journal_is_one_restart() const {
  // Demands exactly one entry of exactly one word, so a second restart or any other recorded
  // action fails the check.
  return machine->journal_entries() ==
         std::vector<std::vector<std::string>>{{std::string("restart-vesk")}};
}

OnboardingStage::Chrome OnboardingStage::header_chrome() const {
  NavigationPage* page = navigation_view_get_visible_page(get_onboarding_navigation(window));
  GtkWidget* child = page ? navigation_page_get_child(page) : nullptr;
  // NotUntitled gathers every way of missing the wanted look: no page content, no toolbar view, a
  // top bar that is not flat, and below, no header bar on screen or one that shows its title.
  if (!child || !VESK_IS_TOOLBAR_VIEW(child) ||
      toolbar_view_get_top_bar_style(VESK_TOOLBAR_VIEW(child)) != ToolbarStyle::Flat)
    return Chrome::NotUntitled;
  // Searched from the visible page and not from the window, so that the header bar of another page
  // cannot answer for this one.
  Ref<GtkWidget> bar = retain(find_widget(GTK_WIDGET(page), [](GtkWidget* widget) {
    return ADW_IS_HEADER_BAR(widget) && gtk_widget_get_mapped(widget);
  }));
  if (!bar || header_bar_get_show_title(ADW_HEADER_BAR(bar.get())))
    return Chrome::NotUntitled;
  const bool back = static_cast<bool>(find_widget(bar, [](GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) &&
           gtk_widget_has_css_class(widget, "back");
  }));
  return back ? Chrome::WithBack : Chrome::NoBack;
}

bool OnboardingStage::texts_fit_one_line(const std::vector<std::string>& texts) const {
  for (const std::string& text : texts) {
    // Callers pass message ids. The translation is what gets measured, since a text that fits in
    // English may wrap in another language.
    const std::string translated = _(text.c_str());
    Ref<GtkWidget> label = mapped_label(window_widget(), translated);
    std::vector<std::string> lines;
    if (label)
      lines = layout_lines(GTK_LABEL(label.get()));
    // A text that is not on screen fails as well, and is reported with an empty list of lines,
    // which tells it apart from one that wraps.
    if (!label || lines.size() != 1) {
      const std::string line = debug_repr(translated) + " wraps into " + debug_repr(lines) + "\n";
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
      return false;
    }
  }
  return true;
}

// ---- Waits ---------------------------------------------------------------------------

bool OnboardingStage::wait_until_no_delay_armed() const {
  const bool idle = iterate_until([&] { return timer->in_flight() == 0; });
  // Runs even when the wait gave up. The result is the reading from before the drain, and what
  // runs during the drain may arm a new delay, so true does not promise that the count is still
  // zero on return.
  drain();
  return idle;
}

bool OnboardingStage::wait_until_window_active() const {
  return turn_until([&] { return gtk_window_is_active(GTK_WINDOW(window.get())); });
}

bool OnboardingStage::wait_for_page_tag(const std::string& wanted) const {
  turn_until([&] { return tag() == wanted; });
  // The tag is read again after the wait, so the result tells what the window shows now.
  return tag() == wanted;
}

bool OnboardingStage::wait_for_forward_in_view() const {
  return turn_until([&] { return forward_button_in_view(); });
}

bool OnboardingStage::wait_for_busy_status() const {
  return turn_until([&] { return busy_status_text().has_value(); });
}

bool OnboardingStage::wait_for_setup_failure_toast() const {
  return turn_until([&] { return set_up_failure_toast_shown(); });
}

bool OnboardingStage::wait_for_installed_footer() const {
  // Leaving the components step also ends the wait, because the wizard may advance by itself
  // before the installed footer is seen. True therefore does not prove the footer was shown, and
  // the caller has to check which step it is on.
  return turn_until(
      [&] { return (footer_installed() && !busy_status_text()) || tag() != "components"; });
}

bool OnboardingStage::wait_for_components_and_next() const {
  return turn_until([&] { return tag() == "components" && forward_sensitive(); });
}

bool OnboardingStage::wait_for_visible_dialog() const {
  return turn_until([&] { return shows_dialog(); });
}

bool wait_until_counter_set(const std::atomic<std::uint64_t>& counter) {
  return iterate_until([&] { return counter.load() != 0; });
}

bool wait_for_counter_growth(const std::atomic<std::uint64_t>& counter, std::uint64_t start) {
  // Growth by one is not enough: from a start of 5 the wait ends at 7, not at 6.
  return iterate_until([&] { return counter.load() >= start + 2; });
}

bool wait_until_shown(GtkWidget* widget) {
  // A widget can be mapped before it has been given a size, so a height is asked for too. The
  // caller must keep the widget alive, as the pointer is read again on each turn of the main loop.
  return iterate_until(
      [&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_height(widget) >= 1; });
}

bool wait_until_both_shown(GtkWidget* a, GtkWidget* b) {
  return iterate_until(
      [&] { return gtk_widget_get_height(a) >= 1 && gtk_widget_get_height(b) >= 1; });
}

// ---- Expected values -----------------------------------------------------------------

std::string expected_offer_text(FactSet set, const std::vector<std::string>& languages) {
  const SetupFacts facts = onboarding_facts(set);
  const FixtureModel* model = nullptr;
  for (const FixtureModel& row : fixture_models)
    if (!languages.empty() && languages.front() == row.language)
      model = &row;
  // g_error logs the message and aborts the process, so `model` is never null below.
  if (!model)
    g_error("the onboarding probe has no model download for its languages");
  // A language without a GPU build, such as zh_CN, keeps its plain size even on a machine with an
  // NVIDIA GPU.
  const bool gpu_build = has_nvidia_gpu() && model->gpu_bytes != 0;
  std::uint64_t bytes = 0;
  if (!facts.vesk_installed)
    bytes += fixture_app_bytes;
  if (!facts.model_installed)
    bytes += gpu_build ? model->gpu_bytes : model->plain_bytes;
  // With the app and the model both installed there is nothing to offer, and the empty string
  // stands for that.
  if (bytes == 0)
    return {};
  std::string size;
  // Sizes in this range are rounded to whole megabytes. Bare with en_US and no GPU build is
  // 10,133,504 + 775,593,984 = 785,727,488 bytes, which gives 786 MB, where g_format_size would
  // show a decimal. The upper bound is the last value that rounds to 999, so 1000 MB never
  // appears.
  if (bytes >= 100'000'000 && bytes <= 999'499'999) {
    size = std::to_string((bytes + 500'000) / 1'000'000) + "\u00a0MB";
  } else {
    GCharPtr text(g_format_size(bytes));
    size = text.str();
  }
  // "Up to" is used only when the GPU build is part of the sum. ModelMissing with en_US then
  // counts 4,172,693,504 bytes, about 4.2 GB.
  if (!gpu_build || facts.model_installed)
    return size;
  std::string text = _("Up to {size}");
  // The 6 is the length of "{size}". Every translation has to keep that placeholder, because
  // replace throws when find comes back without a position.
  text.replace(text.find("{size}"), 6, size);
  return text;
}

std::string expected_progress_text(const std::string& step, unsigned percent) {
  // The placeholders are looked up by name, so a translation may put them in another order. One
  // that is missing is skipped. With 40 percent, the English pattern gives the step followed by
  // "(40%)".
  std::string text = _("{step} ({percent}%)");
  const std::string translated = _(step.c_str());
  if (std::size_t at = text.find("{step}"); at != std::string::npos)
    text.replace(at, 6, translated);
  if (std::size_t at = text.find("{percent}"); at != std::string::npos)
    text.replace(at, 9, std::to_string(percent));
  return text;
}

SetUpOutcome dismissed_prompt_outcome() {
  return vesk::unexpected(ApplyError::cancelled());
}

SetUpOutcome refused_prompt_outcome() {
  // pkexec itself exits with 127 when authorization is not obtained, so this stands for a set-up
  // command that never ran.
  FailedCommand command{"pkexec", {"/usr/bin/vesk-config", "--set-up"}, 127, "Not authorized"};
  return vesk::unexpected(ApplyError::authorization_denied(
      OperationFailure{FailedOperation(command), "Not authorized"}));
}

std::string debug_plans(const std::vector<SetUpPlan>& plans) {
  std::string out = "[";
  for (std::size_t i = 0; i < plans.size(); ++i)
    out += (i ? ", " : "") + debug_repr(plans[i]);
  return out + "]";
}

std::string debug_journal(const std::vector<std::vector<std::string>>& journal) {
  return debug_repr(journal);
}

} // namespace vesk
