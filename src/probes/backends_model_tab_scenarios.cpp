// The backends probe's checks of the Model tab: the active model's page
// over the snapshot it read, the vocabulary left on General, and a setting
// applied and read back, then one refused and put back with a toast.
#include "probes/backends_probe.hpp"

#include "platform-core/text.hpp"
#include "probes/probe_report.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {
namespace {

std::string idle_rendering(const std::optional<std::string>& text) {
  return text ? BackendsRun::quote_text(*text) : std::string("no idle entry");
}

} // namespace

// Looks the tab up by its name in the stack, then checks its translated title; a missing child or
// title fails before the visible tab is changed.
std::optional<int> BackendsRun::model_snapshot() {
  GtkWidget* child = adw_view_stack_get_child_by_name(view_stack, "model");
  AdwViewStackPage* stack_page = child ? adw_view_stack_get_page(view_stack, child) : nullptr;
  const char* title = stack_page ? adw_view_stack_page_get_title(stack_page) : nullptr;
  if (!title || std::string_view(title) != _("Model"))
    return fail_probe("the second tab is not the Model tab");
  adw_view_stack_set_visible_child_name(view_stack, "model");
  // idle_text() gives nothing while the page has no idle entry, and nothing never equals "300", so
  // the wait goes on until the entry exists and holds the value.
  if (!iterate_until([&] { return idle_text() == std::optional<std::string>("300"); }))
    return fail_probe("the active model's page never showed the snapshot it read");
  write_probe_line("backend-snapshot", "read");
  return std::nullopt;
}

std::optional<int> BackendsRun::vocabulary_place() {
  if (!has_vocabulary_link(GTK_WIDGET(general_page.get())))
    return fail_probe("General does not show the vocabulary");
  if (has_vocabulary_link(model_page()))
    return fail_probe("the active model's page still shows the vocabulary");
  write_probe_line("general-vocabulary", "shown whatever the model");
  return std::nullopt;
}

std::optional<int> BackendsRun::accepted_setting() {
  if (!enter_idle("600"))
    return fail_probe("idle entry");
  // The journal word shows that the machine was asked, the entry text that the page still holds
  // 600 afterwards; the entry alone proves little, as enter_idle() itself puts "600" there.
  const bool applied = iterate_until([&] {
    return journal_has_word("sleep-idle-seconds=600") &&
           idle_text() == std::optional<std::string>("600");
  });
  if (!applied || shows_dialog())
    return fail_probe("the change was not applied and read back on its own; the machine ran " +
                      journal_text());
  write_probe_line("backend-apply", "read back");
  return std::nullopt;
}

// Starts from the 600 that accepted_setting() left in the entry, so it must run after that check:
// 900 is typed, refused, and the entry has to fall back to 600.
std::optional<int> BackendsRun::refused_setting() {
  const std::string heading = replace_placeholder(_("Changing “{setting}” failed"), "{setting}",
                                                  _("Unload when idle (seconds)"));
  const std::string details = _("Details");
  machine->deny_authorization = true;
  if (!enter_idle("900"))
    return fail_probe("idle entry");
  const bool reverted = iterate_until([&] {
    // The lists must match exactly, heading first and Details second, so a further toast on the
    // overlay keeps the condition false.
    return toast_texts() == std::vector<std::string>{heading, details} &&
           idle_text() == std::optional<std::string>("600");
  });
  if (!reverted)
    return fail_probe("a refused change left " + idle_rendering(idle_text()) + " with toasts " +
                      quoted_list(toast_texts()));
  machine->deny_authorization = false;
  write_probe_line("backend-apply", "a refused change reverts with a toast");
  return std::nullopt;
}

} // namespace vesk
