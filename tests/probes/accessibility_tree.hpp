// What a screen reader finds in this process's windows: the tree that GTK
// exports on the accessibility bus (AT-SPI), read over D-Bus as an assistive
// tool reads it, and the faults a user of one would meet in it. The bus is
// the test's own: the program's main starts the registry on the harness's
// private session bus and points GTK at it (accessibility_bus.hpp).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// The AT-SPI states the checks read (their numbers on the bus).
enum class AccessibleState : unsigned {
  Focusable = 11,
  Focused = 12,
  Visible = 30,
};

// One element as the bus describes it. The children of an element that is
// not on screen are not read.
struct AccessibleNode {
  std::string bus_name; // where the element is served, and its path there
  std::string path;
  std::string role; // the role's name on the bus ("push button")
  std::string name;
  std::uint64_t states = 0; // bit n: AT-SPI state n
  std::vector<std::string> actions;
  // The element's index in its parent as the element itself gives it
  // (GetIndexInParent); -1 for a window.
  int index_in_parent = -1;
  std::vector<AccessibleNode> children;
  // x, y, width and height in the window; an element without a place
  // on screen (no Component interface) keeps the -1s.
  std::array<int, 4> extents{-1, -1, -1, -1};

  bool has(AccessibleState state) const;
  // "role 'name'", for messages.
  std::string describe() const;
};

// Every window of this process, read afresh from the bus (no cache). The
// reading runs on a worker thread with calls of its own while this thread
// turns the default main context, which is where GTK answers them; none
// when the bus or the registry does not answer before the deadline. Main
// thread.
std::optional<std::vector<AccessibleNode>>
read_accessible_windows(std::chrono::milliseconds deadline = std::chrono::seconds(120));

// Performs the element's action named `action` as a tool does (DoAction),
// while this thread turns the context; false when the element has no such
// action or the bus says it was not done.
bool press_accessible(const AccessibleNode& node, const std::string& action);

// The visible window whose name is `title`, read afresh; none when there is
// no such window.
std::optional<AccessibleNode> read_accessible_window(const std::string& title);

// A screen reader's copy of the tree: every window read once, then kept
// only by the events the toolkit sends (children added and removed, names
// and states changed), as an assistive tool keeps its cache. An element an
// event adds is read when the event is applied, with what is below it; an
// element's children that were not read (it was not on screen) stay
// unknown, and events about them are passed over, until it turns visible.
// Nothing else is read again. Main thread; the reading and the events run
// on a worker thread with a connection of its own while this thread turns
// the default main context, where GTK answers.
class AccessibleTreeCopy {
public:
  // Subscribes to the events and registers them with the registry as a
  // reader does, then reads the windows; none when the bus or the registry
  // does not answer before the deadline.
  static std::unique_ptr<AccessibleTreeCopy>
  take(std::chrono::milliseconds deadline = std::chrono::seconds(120));
  ~AccessibleTreeCopy();
  AccessibleTreeCopy(const AccessibleTreeCopy&) = delete;
  AccessibleTreeCopy& operator=(const AccessibleTreeCopy&) = delete;

  // Applies every event sent before this call: a call to each application
  // in the copy, which answers after the events it sent before it, orders
  // them ahead of its answer. False when the bus does not answer before the
  // deadline.
  bool catch_up(std::chrono::milliseconds deadline = std::chrono::seconds(60));

  const std::vector<AccessibleNode>& windows() const;
  // The events applied so far, one line each (for messages).
  std::string journal() const;

private:
  struct State;
  explicit AccessibleTreeCopy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What a screen-reader user meets in a tree, one line per fault with the
// path to the element: a widget class's name on an element that is
// announced, or on one a reader passes on the way to the focus and may say
// (a panel, a list, a label, an image; not a filler, which it never says),
// or inside a control without a name of its own, which a reader names by
// what it holds;
// a name that says one run of words twice; a control that cannot be pressed
// (no action on itself or on a control inside it); a Tab stop that does
// nothing; an element whose index in its parent is not where its parent
// has it (a reader walking from the focus up and across goes astray). The
// children are read as a reader reads them, one by one by index. Only
// visible elements count.
std::vector<std::string> accessibility_faults(const AccessibleNode& root);

// The visible elements under `root` that satisfy `match`, depth first.
std::vector<const AccessibleNode*>
find_accessible(const AccessibleNode& root,
                const std::function<bool(const AccessibleNode&)>& match);

// The element the tree reports focused, or none.
const AccessibleNode* focused_accessible(const AccessibleNode& root);

} // namespace vesk::test
