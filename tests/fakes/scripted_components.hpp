// A DesktopComponents stand-in with a fixed list of components and their
// statuses. It records which statuses were asked for, in order, and how many
// status reads ran at once (each answers after a short main-loop timer, so
// overlapping reads would show).
#pragma once

#include "async/async.hpp"
#include "platform/desktop_ports.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vesk::test {

class ScriptedComponents final : public DesktopComponents,
                                 public std::enable_shared_from_this<ScriptedComponents> {
public:
  struct Entry {
    DesktopComponent component;
    DesktopComponentStatus status;
    std::optional<SetUpObstacle> obstacle; // what set_up_obstacle answers for it
    // What its set-up fails with; none: the refusal of an unknown component.
    std::optional<DesktopComponentError> refusal = std::nullopt;
  };

  explicit ScriptedComponents(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  std::vector<DesktopComponent> components() override {
    ++listings;
    std::vector<DesktopComponent> listed;
    for (const Entry& entry : entries_)
      listed.push_back(entry.component);
    return listed;
  }

  Task<DesktopComponentStatus> status(std::string id) override {
    return answer(shared_from_this(), std::move(id));
  }

  Task<vesk::expected<void, DesktopComponentError>> set_up(std::string id) override {
    for (const Entry& entry : entries_)
      if (entry.component.id == id && entry.refusal)
        return refuse_with(*entry.refusal);
    return refuse(std::move(id));
  }

  std::optional<SetUpObstacle> set_up_obstacle(const std::string& id) override {
    for (const Entry& entry : entries_)
      if (entry.component.id == id)
        return entry.obstacle;
    return std::nullopt;
  }

  int listings = 0;
  std::vector<std::string> asked; // ids, in the order asked
  int most_at_once = 0;

private:
  static Task<DesktopComponentStatus> answer(std::shared_ptr<ScriptedComponents> self,
                                             std::string id) {
    self->asked.push_back(id);
    ++self->running_;
    self->most_at_once = std::max(self->most_at_once, self->running_);
    // Answers at a later iteration (a timer of no delay): two asked at once
    // would both be waiting here.
    co_await sleep_for(std::chrono::milliseconds(0));
    --self->running_;
    for (const Entry& entry : self->entries_)
      if (entry.component.id == id)
        co_return entry.status;
    co_return DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotInstalled);
  }

  static Task<vesk::expected<void, DesktopComponentError>>
  refuse_with(DesktopComponentError error) {
    co_return vesk::unexpected(std::move(error));
  }

  static Task<vesk::expected<void, DesktopComponentError>> refuse(std::string id) {
    co_return vesk::unexpected(DesktopComponentError::unknown_component(std::move(id)));
  }

  std::vector<Entry> entries_;
  int running_ = 0;
};

} // namespace vesk::test
