// What drupd's inventory answers hold and what an interface change asks
// for: plain values, owned by whoever holds them.
#pragma once

#include "drupd/json_record.hpp"

#include <map>
#include <string>
#include <vector>

namespace vesk {

// One installed package.
struct InstalledDrup {
  std::string name;
  std::string version;
  bool operator==(const InstalledDrup&) const = default;
};

// One plug connected to a slot.
struct PlugReference {
  std::string drup;
  std::string plug;
  bool operator==(const PlugReference&) const = default;
};

// One content slot: the package that owns it, its name, its attributes
// (a repeated attribute name keeps its last value) and the connected plugs.
struct ContentSlot {
  std::string drup;
  std::string slot;
  std::map<std::string, JsonValue> attrs;
  std::vector<PlugReference> connections;
  bool operator==(const ContentSlot&) const = default;
};

// The answer of the content-connections read.
struct ContentConnections {
  std::vector<ContentSlot> slots;
  bool operator==(const ContentConnections&) const = default;
};

enum class InterfaceAction { Connect, Disconnect };

// Connects or disconnects one provider slot to the plug "backend" of the
// package "vesk".
struct InterfaceActionRequest {
  InterfaceAction action = InterfaceAction::Connect;
  std::string drup; // the provider's package
  std::string slot; // the provider's slot
  bool operator==(const InterfaceActionRequest&) const = default;
};

} // namespace vesk
