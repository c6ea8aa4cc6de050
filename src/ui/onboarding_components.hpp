// OnboardingComponents: the set-up wizard's components step, with the one
// install button and the status line under it.
#pragma once

#include "failures/failure_report.hpp"
#include "platform-core/glib_ptr.hpp"

#include <adwaita.h>

#include <optional>
#include <string>
#include <string_view>

G_BEGIN_DECLS

#define VESK_TYPE_ONBOARDING_COMPONENTS (onboarding_components_get_type())
G_DECLARE_FINAL_TYPE(OnboardingComponents, onboarding_components, VESK, ONBOARDING_COMPONENTS,
                     AdwBin)

G_END_DECLS

namespace vesk {

// What the status line under the install button shows: nothing, a plain
// (dimmed) text, a text beside a spinner, or a text beside a warning sign,
// which may come with the report of the failure it stands for.
struct StatusLine {
  enum class Kind { Hidden, Text, Busy, Warning };
  Kind kind = Kind::Hidden;
  std::string text;                    // empty for Hidden
  std::optional<FailureReport> report; // Warning only: what "Details" opens

  static StatusLine hidden() { return {Kind::Hidden, {}, std::nullopt}; }
  static StatusLine plain(std::string text) { return {Kind::Text, std::move(text), std::nullopt}; }
  static StatusLine busy(std::string text) { return {Kind::Busy, std::move(text), std::nullopt}; }
  static StatusLine warning(std::string text) {
    return {Kind::Warning, std::move(text), std::nullopt};
  }
  static StatusLine failure(std::string text, FailureReport report) {
    return {Kind::Warning, std::move(text), std::move(report)};
  }
  bool operator==(const StatusLine&) const = default;
};

// The page's action behind the status line's "Details": opens the line's
// failure report in an OperationErrorDialog over the page's window.
inline constexpr const char* failure_details_action = "components.failure-details";

// The names of the install button's captions.
inline constexpr const char* install_state_offer = "offer";
inline constexpr const char* install_state_installing = "installing";
inline constexpr const char* install_state_installed = "installed";

} // namespace vesk

// A new page (floating), showing "Install all components" and no status.
// Main thread.
OnboardingComponents* onboarding_components_new();

// The template children, each as a new reference.
vesk::Ref<GtkButton> get_components_install_button(OnboardingComponents* page);
vesk::Ref<GtkLabel> get_components_status_label(OnboardingComponents* page);
vesk::Ref<GtkBox> get_components_status_box(OnboardingComponents* page);
vesk::Ref<GtkStack> get_components_install_labels(OnboardingComponents* page);
vesk::Ref<GtkSpinner> get_components_status_spinner(OnboardingComponents* page);
vesk::Ref<GtkImage> get_components_status_warning(OnboardingComponents* page);
vesk::Ref<GtkButton> get_components_status_details(OnboardingComponents* page);

// Shows the status line: the spinner (spinning) only for Busy, the warning
// sign only for Warning, the text (empty for Hidden; the line keeps its
// place), "dim-label" for Hidden and Text, the box's accessible "busy"
// state exactly for Busy, and "Details" exactly for a line with a report,
// which the page keeps for its action until the next line.
void set_component_status(OnboardingComponents* page, const vesk::StatusLine& line);

// Shows the caption named `name` (install_state_*) and gives the install
// button that caption as its accessible label. An unknown name is a broken
// invariant: the program stops.
void set_install_state(OnboardingComponents* page, std::string_view name);

// The visible caption's text; empty when the visible child is no label.
std::string read_install_button_text(OnboardingComponents* page);

// The install button's accessible description; an empty text removes it.
void set_install_button_description(OnboardingComponents* page, std::string_view text);
// The description last set; empty when none is.
std::string read_install_button_description(OnboardingComponents* page);
