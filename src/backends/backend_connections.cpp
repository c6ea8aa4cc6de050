// The provider test over drupd's content slots and the comparisons of provider slots.
#include "backends/backend_connections.hpp"

#include "plans/model_family.hpp"
#include "platform-core/debug_format.hpp"

#include <algorithm>
#include <set>

namespace vesk {
namespace {

// The attribute `name` when it is a JSON string.
const std::string* string_attribute(const ContentSlot& slot, const std::string& name) {
  // A missing attribute and one of another JSON type both give null, so callers need a single
  // test.
  const auto found = slot.attrs.find(name);
  if (found == slot.attrs.end() || !found->second.is_string())
    return nullptr;
  // Points into the slot's own attributes without copying, so the result lives only as long as the
  // slot. The is_string test has to come first, because get_ref throws on a value of another type.
  return &found->second.get_ref<const std::string&>();
}

// The content attribute is required in both cases; the task and the package family are
// alternatives after it. A speech-to-text slot whose content is something else is therefore no
// provider.
bool is_provider(const ContentSlot& slot) {
  const std::string* content = string_attribute(slot, "content");
  if (!content || *content != "inference-provider")
    return false;
  const std::string* task = string_attribute(slot, "task");
  if (task && *task == "speech-to-text")
    return true;
  // The four families' packages are providers whatever task they declare.
  return model_family_of_package(slot.drup).has_value();
}

bool is_connected_to_backend(const ContentSlot& slot) {
  return std::any_of(
      slot.connections.begin(), slot.connections.end(),
      [](const PlugReference& plug) { return plug.drup == "vesk" && plug.plug == "backend"; });
}

// Joins several lambdas into one visitor by inheriting their call operators. std::visit then needs
// a match for each alternative, so a case added to ActiveConnection fails to compile until it is
// handled.
template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };

} // namespace

// Sorts each slot into sets, which give the order and drop repeats, then copies them into vectors.
// A connected provider lands in both providers and connected, while a connected slot that is no
// provider lands only in others.
BackendConnections parse_backend_connections(const ContentConnections& answer) {
  std::set<ProviderSlot> providers;
  std::set<ProviderSlot> connected;
  std::set<ProviderSlot> others;
  for (const ContentSlot& content : answer.slots) {
    ProviderSlot slot{content.drup, content.slot, std::nullopt};
    const bool provider = is_provider(content);
    const bool on_backend = is_connected_to_backend(content);
    // This insert copies the slot and must stay ahead of the next one, which moves it away.
    if (provider && on_backend)
      connected.insert(slot);
    if (provider)
      providers.insert(std::move(slot));
    else if (on_backend)
      others.insert(std::move(slot));
  }

  BackendConnections out;
  out.providers.assign(providers.begin(), providers.end());
  out.other_connections.assign(others.begin(), others.end());
  // With no connected provider neither branch runs and active keeps its first alternative, None.
  // One slot gives One; two slots, even of the same package, give Several.
  if (connected.size() == 1)
    out.active.value = ActiveConnection::One{*connected.begin()};
  else if (connected.size() > 1)
    out.active.value =
        ActiveConnection::Several{std::vector<ProviderSlot>(connected.begin(), connected.end())};
  return out;
}

ActiveConnection active_connection(const BackendConnections& connections) {
  return connections.active;
}

std::vector<ProviderSlot> connected_providers(const BackendConnections& connections) {
  return std::visit(
      Overloaded{
          [](const ActiveConnection::None&) { return std::vector<ProviderSlot>(); },
          [](const ActiveConnection::One& one) { return std::vector<ProviderSlot>{one.slot}; },
          [](const ActiveConnection::Several& several) { return several.slots; },
      },
      connections.active.value);
}

// False for a slot that is connected together with others, since Several is not looked into.
bool is_sole_active_provider(const BackendConnections& connections, const ProviderSlot& slot) {
  const auto* one = std::get_if<ActiveConnection::One>(&connections.active.value);
  return one && one->slot == slot;
}

bool same_provider_slots(const std::vector<ProviderSlot>& a, const std::vector<ProviderSlot>& b) {
  return a == b;
}

bool contains_provider_slot(const ProviderSlot& slot, const std::vector<ProviderSlot>& slots) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

bool same_active_connection(const ActiveConnection& a, const ActiveConnection& b) {
  return a == b;
}

BackendConnections clone_backend_connections(const BackendConnections& connections) {
  return connections;
}

std::string debug_repr(const ActiveConnection& active) {
  return std::visit(Overloaded{
                        [](const ActiveConnection::None&) { return std::string("None"); },
                        [](const ActiveConnection::One& one) {
                          return DebugTuple("One").field(one.slot).finish();
                        },
                        [](const ActiveConnection::Several& several) {
                          return DebugTuple("Several").field(several.slots).finish();
                        },
                    },
                    active.value);
}

// The active connection is turned into text by the overload above first, then passed on as
// finished text instead of as a value to format.
std::string debug_repr(const BackendConnections& connections) {
  return DebugStruct("BackendConnections")
      .field("providers", connections.providers)
      .field("active", DebugRaw{debug_repr(connections.active)})
      .field("other_connections", connections.other_connections)
      .finish();
}

} // namespace vesk
