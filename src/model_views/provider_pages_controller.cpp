// The Model tab's pages and their rows, the connection they show and the
// pending applies.
#include "model_views/provider_pages_controller.hpp"

#include "ui/backend_page.hpp"

#include <algorithm>
#include <utility>

namespace vesk {

// Keeps two records by package: the page with its setting rows, and the apply that is pending. A
// page has to exist before its rows can be stored, and both go together when the page is dropped.
// An apply runs from begin_apply through apply_progressed to take_apply, and dropping a page
// leaves it in place. Lookups for an unknown package give null or none. A timer passed as null is
// replaced by one on the main loop.
ProviderPagesController::ProviderPagesController(bool tab_visible,
                                                 std::shared_ptr<Timer> read_back_timer,
                                                 std::shared_ptr<Timer> progress_timer)
    : tab_visible_(tab_visible),
      read_back_timer_(read_back_timer ? std::move(read_back_timer)
                                       : std::make_shared<MainLoopTimer>()),
      progress_timer_(progress_timer ? std::move(progress_timer)
                                     : std::make_shared<MainLoopTimer>()) {}

GtkWidget* ProviderPagesController::page(const std::string& package) const {
  const auto found = pages_.find(package);
  return found == pages_.end() ? nullptr : found->second.page.get();
}

// Creates the page on first use and gives the same widget on later calls, until the page is
// dropped.
GtkWidget* ProviderPagesController::page_or_new(const std::string& package) {
  Ref<GtkWidget>& stored = pages_[package].page;
  // A new widget starts with a floating reference; sinking it gives the stored handle a reference
  // of its own to hold.
  if (!stored)
    stored = adopt(GTK_WIDGET(g_object_ref_sink(backend_page_new())));
  return stored.get();
}

// Rows for a package without a page are discarded, so no entry without a widget is made here.
void ProviderPagesController::set_setting_rows(const std::string& package, SettingRows rows) {
  const auto found = pages_.find(package);
  if (found != pages_.end())
    found->second.rows = std::move(rows);
}

// The pointer leads into the stored entry: it must not be kept past drop_pages_except, and
// set_setting_rows replaces what it points to.
const SettingRows* ProviderPagesController::setting_rows(const std::string& package) const {
  const auto found = pages_.find(package);
  return found == pages_.end() ? nullptr : &found->second.rows;
}

// Finds the entry by widget identity; a null `page` matches nothing, even an entry whose widget is
// unset.
const SettingRows* ProviderPagesController::setting_rows_of_page(GtkWidget* page) const {
  for (const auto& [package, shown] : pages_)
    if (page && shown.page.get() == page)
      return &shown.rows;
  return nullptr;
}

std::vector<std::string>
ProviderPagesController::drop_pages_except(const std::set<std::string>& current) {
  std::vector<std::string> dropped;
  for (auto page = pages_.begin(); page != pages_.end();) {
    if (current.count(page->first)) {
      ++page;
      continue;
    }
    dropped.push_back(page->first);
    // erase gives the next entry, so the loop steps forward itself only for pages it keeps.
    page = pages_.erase(page);
  }
  return dropped;
}

// Gives a package only when the shown connection is a single one; every other state, or none
// recorded yet, gives none.
std::optional<std::string> ProviderPagesController::shown_package() const {
  if (!shown_)
    return std::nullopt;
  const auto* one = std::get_if<ActiveConnection::One>(&shown_->value);
  if (!one)
    return std::nullopt;
  return one->slot.package;
}

bool ProviderPagesController::shows_connection(const ActiveConnection& now) const {
  return shown_ && same_active_connection(*shown_, now);
}

// Replaces an apply already recorded for the package, so the caller checks for a running one
// first.
void ProviderPagesController::begin_apply(const std::string& package, PendingSettingApply apply) {
  applies_.insert_or_assign(package, std::move(apply));
}

std::optional<PendingApplyView>
ProviderPagesController::apply_view(const std::string& package) const {
  const auto pending = applies_.find(package);
  if (pending == applies_.end())
    return std::nullopt;
  const PendingSettingApply& apply = pending->second;
  // Until a progress text has arrived, the view carries the initial text.
  return PendingApplyView{apply.key, apply.requested,
                          apply.progress_text.value_or(apply.initial_text)};
}

// Gives a copy and leaves the apply pending, unlike take_apply.
std::optional<PendingSettingApply>
ProviderPagesController::pending_apply(const std::string& package) const {
  const auto pending = applies_.find(package);
  if (pending == applies_.end())
    return std::nullopt;
  return pending->second;
}

std::optional<ApplyProgressShown>
ProviderPagesController::apply_progressed(const std::string& package,
                                          const std::optional<std::string>& text) {
  const auto pending = applies_.find(package);
  if (pending == applies_.end())
    return std::nullopt;
  PendingSettingApply& apply = pending->second;
  // Compares with the last recorded text, none included: a first read of none changes nothing,
  // while none after "40%" clears the record and brings the initial text back.
  if (apply.progress_text == text)
    return std::nullopt;
  apply.progress_text = text;
  return ApplyProgressShown{apply.key, text.value_or(apply.initial_text)};
}

// Ends the apply by handing it over once; a second call gets none, which lets a late finish notice
// that nothing is pending.
std::optional<PendingSettingApply> ProviderPagesController::take_apply(const std::string& package) {
  const auto found = applies_.find(package);
  if (found == applies_.end())
    return std::nullopt;
  // Moved out before the erase, which destroys the stored entry.
  PendingSettingApply apply = std::move(found->second);
  applies_.erase(found);
  return apply;
}

std::optional<std::uint64_t>
ProviderPagesController::apply_operation(const std::string& package) const {
  const auto found = applies_.find(package);
  if (found == applies_.end())
    return std::nullopt;
  return found->second.operation;
}

} // namespace vesk
