// Reading the exported accessibility tree over D-Bus, and its faults.
#include "accessibility_tree.hpp"

#include "platform-core/glib_ptr.hpp"
#include "probes/main_loop_waits.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace vesk::test {
namespace {

constexpr const char* accessible_interface = "org.a11y.atspi.Accessible";
constexpr const char* action_interface = "org.a11y.atspi.Action";
constexpr const char* component_interface = "org.a11y.atspi.Component";
constexpr const char* registry_name = "org.a11y.atspi.Registry";
constexpr const char* registry_path = "/org/a11y/atspi/registry";
constexpr const char* registry_interface = "org.a11y.atspi.Registry";
constexpr const char* event_interface = "org.a11y.atspi.Event.Object";
constexpr const char* root_path = "/org/a11y/atspi/accessible/root";
constexpr int call_timeout_ms = 20000;

// The AT-SPI role names by number, as an assistive tool names the roles
// GTK sends (GTK's own role names differ).
constexpr const char* role_names[] = {
    "invalid",
    "accelerator label",
    "alert",
    "animation",
    "arrow",
    "calendar",
    "canvas",
    "check box",
    "check menu item",
    "color chooser",
    "column header",
    "combo box",
    "date editor",
    "desktop icon",
    "desktop frame",
    "dial",
    "dialog",
    "directory pane",
    "drawing area",
    "file chooser",
    "filler",
    "focus traversable",
    "font chooser",
    "frame",
    "glass pane",
    "html container",
    "icon",
    "image",
    "internal frame",
    "label",
    "layered pane",
    "list",
    "list item",
    "menu",
    "menu bar",
    "menu item",
    "option pane",
    "page tab",
    "page tab list",
    "panel",
    "password text",
    "popup menu",
    "progress bar",
    "push button",
    "radio button",
    "radio menu item",
    "root pane",
    "row header",
    "scroll bar",
    "scroll pane",
    "separator",
    "slider",
    "spin button",
    "split pane",
    "status bar",
    "table",
    "table cell",
    "table column header",
    "table row header",
    "tearoff menu item",
    "terminal",
    "text",
    "toggle button",
    "tool bar",
    "tool tip",
    "tree",
    "tree table",
    "unknown",
    "viewport",
    "window",
    "extended",
    "header",
    "footer",
    "paragraph",
    "ruler",
    "application",
    "autocomplete",
    "editbar",
    "embedded",
    "entry",
    "chart",
    "caption",
    "document frame",
    "heading",
    "page",
    "section",
    "redundant object",
    "form",
    "link",
    "input method window",
    "table row",
    "tree item",
    "document spreadsheet",
    "document presentation",
    "document text",
    "document web",
    "document email",
    "comment",
    "list box",
    "grouping",
    "image map",
    "notification",
    "info bar",
    "level bar",
    "title bar",
    "block quote",
    "audio",
    "video",
    "definition",
    "article",
    "landmark",
    "log",
    "marquee",
    "math",
    "rating",
    "timer",
    "static",
    "math fraction",
    "math root",
    "subscript",
    "superscript",
    "description list",
    "description term",
    "description value",
    "footnote",
    "content deletion",
    "content insertion",
    "mark",
    "suggestion",
    "push button menu",
};

// On screen, as far as the bus tells: GTK 4.8 never sets the showing state,
// and exports the pages a stack does not show as visible; a page never shown
// has no area.
bool visible(const AccessibleNode& node) {
  return node.has(AccessibleState::Visible) && !(node.extents[2] == 0 && node.extents[3] == 0);
}

// The tree walk of the worker thread: plain synchronous calls on a
// connection of its own, cancelled when the main thread gives up.
class BusReader {
public:
  BusReader(GDBusConnection* connection, GCancellable* cancellable)
      : connection_(connection), cancellable_(cancellable) {}

  std::optional<std::vector<AccessibleNode>> windows() {
    std::optional<std::vector<std::pair<std::string, std::string>>> applications =
        children(registry_name, root_path);
    if (!applications)
      return std::nullopt;
    std::vector<AccessibleNode> found;
    for (const auto& [bus_name, path] : *applications) {
      std::optional<std::vector<std::pair<std::string, std::string>>> windows =
          children(bus_name, path);
      if (!windows)
        return std::nullopt;
      for (const auto& [window_bus, window_path] : *windows) {
        std::optional<AccessibleNode> window = node(window_bus, window_path);
        if (!window)
          return std::nullopt;
        found.push_back(std::move(*window));
      }
    }
    return found;
  }

  // Performs the element's action number `index`; whether it was done.
  std::optional<bool> press(const std::string& bus_name, const std::string& path, int index) {
    Ref<GVariant> reply =
        call(bus_name, path, action_interface, "DoAction", g_variant_new("(i)", index), "(b)");
    if (!reply)
      return std::nullopt;
    gboolean done = FALSE;
    g_variant_get(reply, "(b)", &done);
    return done != FALSE;
  }

  // A call the application answers on its main thread, after whatever it
  // sent before; whether it answered.
  bool answers(const std::string& bus_name, const std::string& path) {
    return static_cast<bool>(call(bus_name, path, accessible_interface, "GetRole", nullptr, "(u)"));
  }

  // Registers the event kind `event` ("object:children-changed") with the
  // registry, as a reader does before it listens; whether it answered.
  bool register_event(const char* event) {
    return static_cast<bool>(call(registry_name, registry_path, registry_interface, "RegisterEvent",
                                  g_variant_new("(s)", event), "()"));
  }

  std::optional<std::vector<std::pair<std::string, std::string>>> applications() {
    return children(registry_name, root_path);
  }

private:
  Ref<GVariant> call(const std::string& bus_name, const std::string& path, const char* interface,
                     const char* method, GVariant* parameters, const char* reply_type) {
    ErrorSlot error;
    return adopt(g_dbus_connection_call_sync(connection_, bus_name.c_str(), path.c_str(), interface,
                                             method, parameters, G_VARIANT_TYPE(reply_type),
                                             G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, cancellable_,
                                             error.out()));
  }

  std::optional<std::vector<std::pair<std::string, std::string>>>
  children(const std::string& bus_name, const std::string& path) {
    Ref<GVariant> reply =
        call(bus_name, path, accessible_interface, "GetChildren", nullptr, "(a(so))");
    if (!reply)
      return std::nullopt;
    std::vector<std::pair<std::string, std::string>> found;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    const char* child_bus = nullptr;
    const char* child_path = nullptr;
    while (g_variant_iter_loop(iter, "(&s&o)", &child_bus, &child_path))
      found.emplace_back(child_bus, child_path);
    g_variant_iter_free(iter);
    return found;
  }

public:
  // The element and what is below it on screen.
  std::optional<AccessibleNode> node(const std::string& bus_name, const std::string& path) {
    AccessibleNode node;
    node.bus_name = bus_name;
    node.path = path;
    Ref<GVariant> role = call(bus_name, path, accessible_interface, "GetRole", nullptr, "(u)");
    Ref<GVariant> name = call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", accessible_interface, "Name"), "(v)");
    Ref<GVariant> states = call(bus_name, path, accessible_interface, "GetState", nullptr, "(au)");
    Ref<GVariant> interfaces =
        call(bus_name, path, accessible_interface, "GetInterfaces", nullptr, "(as)");
    if (!role || !name || !states || !interfaces)
      return std::nullopt;
    guint32 number = 0;
    g_variant_get(role, "(u)", &number);
    node.role =
        number < std::size(role_names) ? role_names[number] : "role " + std::to_string(number);
    const char* text = nullptr;
    Ref<GVariant> name_value = adopt(g_variant_get_child_value(name, 0));
    Ref<GVariant> name_text = adopt(g_variant_get_variant(name_value));
    if (g_variant_is_of_type(name_text, G_VARIANT_TYPE_STRING))
      node.name = g_variant_get_string(name_text, nullptr);
    GVariantIter* words = nullptr;
    g_variant_get(states, "(au)", &words);
    guint32 word = 0;
    for (unsigned shift = 0; g_variant_iter_next(words, "u", &word); shift += 32)
      if (shift < 64)
        node.states |= static_cast<std::uint64_t>(word) << shift;
    g_variant_iter_free(words);

    bool has_actions = false;
    bool has_extents = false;
    GVariantIter* names = nullptr;
    g_variant_get(interfaces, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &text)) {
      has_actions = has_actions || std::string_view(text) == action_interface;
      has_extents = has_extents || std::string_view(text) == component_interface;
    }
    g_variant_iter_free(names);
    if (has_actions) {
      Ref<GVariant> actions =
          call(bus_name, path, action_interface, "GetActions", nullptr, "(a(sss))");
      if (!actions)
        return std::nullopt;
      GVariantIter* entries = nullptr;
      g_variant_get(actions, "(a(sss))", &entries);
      const char* description = nullptr;
      const char* binding = nullptr;
      while (g_variant_iter_next(entries, "(&s&s&s)", &text, &description, &binding))
        node.actions.emplace_back(text);
      g_variant_iter_free(entries);
    }

    if (has_extents) {
      // Relative to the window (coordinate type 1).
      Ref<GVariant> extents = call(bus_name, path, component_interface, "GetExtents",
                                   g_variant_new("(u)", 1u), "((iiii))");
      if (!extents)
        return std::nullopt;
      g_variant_get(extents, "((iiii))", &node.extents[0], &node.extents[1], &node.extents[2],
                    &node.extents[3]);
    }
    Ref<GVariant> index =
        call(bus_name, path, accessible_interface, "GetIndexInParent", nullptr, "(i)");
    if (!index)
      return std::nullopt;
    g_variant_get(index, "(i)", &node.index_in_parent);
    // What is not on screen is not looked into.
    if (!visible(node))
      return node;
    // As a screen reader reads them: the count, then each child by its index
    // (GTK 4.8's list of children leaves out elements that these give).
    Ref<GVariant> count = call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", accessible_interface, "ChildCount"), "(v)");
    if (!count)
      return std::nullopt;
    Ref<GVariant> count_value = adopt(g_variant_get_child_value(count, 0));
    Ref<GVariant> count_number = adopt(g_variant_get_variant(count_value));
    const int children = g_variant_is_of_type(count_number, G_VARIANT_TYPE_INT32)
                             ? g_variant_get_int32(count_number)
                             : 0;
    for (int at = 0; at < children; ++at) {
      Ref<GVariant> child_ref = call(bus_name, path, accessible_interface, "GetChildAtIndex",
                                     g_variant_new("(i)", at), "((so))");
      if (!child_ref)
        return std::nullopt;
      const char* child_bus = nullptr;
      const char* child_path = nullptr;
      g_variant_get(child_ref, "((&s&o))", &child_bus, &child_path);
      if (std::string_view(child_path) == "/org/a11y/atspi/null")
        continue;
      std::optional<AccessibleNode> child = this->node(child_bus, child_path);
      if (!child)
        return std::nullopt;
      node.children.push_back(std::move(*child));
    }
    return node;
  }

private:
  GDBusConnection* connection_;
  GCancellable* cancellable_;
};

// Roles whose name a screen reader speaks as it reaches the element.
const std::set<std::string, std::less<>> announced_roles = {
    "push button", "toggle button",    "radio button",    "check box",       "menu item",
    "link",        "page tab",         "check menu item", "radio menu item", "status bar",
    "alert",       "dialog",           "frame",           "window",          "list item",
    "combo box",   "push button menu", "notification",
};

// Roles a reader never says on the way: layout only.
const std::set<std::string, std::less<>> silent_roles = {"filler", "scroll bar", "separator",
                                                         "redundant object"};

// Roles a user presses, toggles or opens.
const std::set<std::string, std::less<>> pressed_roles = {
    "push button",     "toggle button",   "radio button", "check box", "menu item",        "link",
    "check menu item", "radio menu item", "page tab",     "combo box", "push button menu",
};

// Controls a user sets through their value or text rather than an action.
const std::set<std::string, std::less<>> valued_roles = {"spin button", "slider", "entry",
                                                         "password text"};

// Roles whose name is the text they show, which may say anything; their
// actions (copy, select, open a link in the text) press nothing.
const std::set<std::string, std::less<>> text_roles = {"label", "text", "paragraph",
                                                       "document text"};

// Focusable roles that pass the focus on to what they hold, or that the
// user reads or edits once there: none of them is a stop that should act.
const std::set<std::string, std::less<>> passing_roles = {
    "scroll pane", "list",   "list box", "tree",   "tree table", "table",
    "frame",       "dialog", "alert",    "window", "viewport"};

bool is_class_name(const std::string& name) {
  return !name.empty() && g_type_from_name(name.c_str()) != 0;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// Whether some run of words follows itself at once ("Details Details",
// "Set up Set up").
bool says_twice(const std::string& name) {
  const std::vector<std::string> words = words_of(name);
  for (std::size_t length = 1; 2 * length <= words.size(); ++length)
    for (std::size_t at = 0; at + 2 * length <= words.size(); ++at)
      if (std::equal(words.begin() + at, words.begin() + at + length, words.begin() + at + length))
        return true;
  return false;
}

// An action on the element itself or on a control inside it (or a control
// set by its value or text).
bool acts(const AccessibleNode& node);

bool holds_acting_control(const AccessibleNode& node) {
  return std::any_of(node.children.begin(), node.children.end(), [](const AccessibleNode& child) {
    if (!visible(child))
      return false;
    const bool control = pressed_roles.contains(child.role) || valued_roles.contains(child.role);
    return control ? acts(child) : holds_acting_control(child);
  });
}

bool acts(const AccessibleNode& node) {
  return (!node.actions.empty() && !text_roles.contains(node.role)) ||
         valued_roles.contains(node.role) || holds_acting_control(node);
}

// The element takes the focus, or something below it on screen does.
bool leads_to_focus(const AccessibleNode& node) {
  if (!visible(node))
    return false;
  if (node.has(AccessibleState::Focusable))
    return true;
  return std::any_of(node.children.begin(), node.children.end(), leads_to_focus);
}

// Whether `child` reaches well outside `parent` on screen: a popover a
// control opens (a menu, a combo box's list), which is a place of its own
// that the focus goes into, not a part of the control.
bool opens_apart(const AccessibleNode& child, const AccessibleNode& parent) {
  constexpr int slack = 4;
  const auto& [x, y, width, height] = child.extents;
  const auto& [px, py, pwidth, pheight] = parent.extents;
  if (x == -1 || px == -1 || width <= 0 || height <= 0)
    return false;
  return x < px - slack || y < py - slack || x + width > px + pwidth + slack ||
         y + height > py + pheight + slack;
}

// Something shown inside the element is named by its class.
bool holds_class_name(const AccessibleNode& node) {
  return std::any_of(node.children.begin(), node.children.end(), [](const AccessibleNode& child) {
    return visible(child) && (is_class_name(child.name) || holds_class_name(child));
  });
}

// `inside_control`: the element is part of a control above it (a combo
// box's list of its current value), which takes the focus for it.
void collect_faults(const AccessibleNode& node, const std::string& path, bool inside_control,
                    std::vector<std::string>& faults) {
  if (!visible(node))
    return;
  const std::string here = path.empty() ? node.describe() : path + " > " + node.describe();
  const auto fault = [&](const std::string& what) {
    if (!what.empty())
      faults.push_back(what + ": " + here);
  };
  // On the way: a Tab stop, or an element a reader walks through from a
  // Tab stop up to the window, outside the controls (whose insides the
  // control's own name stands for).
  const bool on_the_way = !inside_control && leads_to_focus(node);
  if (is_class_name(node.name)) {
    if (announced_roles.contains(node.role))
      fault("a class name is announced");
    else if (on_the_way && !silent_roles.contains(node.role))
      fault("a class name is passed on the way");
  }
  // GTK 4.8's own stack pages, which are no widgets and have no place on
  // screen, give their child the index 1 in a page of one child; the stacks
  // the templates keep and libadwaita's have them, and GTK's wrong index
  // stays theirs. Every other parent on the way must agree with its child.
  const bool widget_parent = node.extents[0] != -1 || node.role == "frame";
  for (std::size_t at = 0; at < node.children.size() && on_the_way && widget_parent; ++at) {
    const AccessibleNode& child = node.children[at];
    if (visible(child) && leads_to_focus(child) && child.index_in_parent != static_cast<int>(at))
      faults.push_back("the index in its parent is " + std::to_string(child.index_in_parent) +
                       ", not " + std::to_string(at) + ": " + here + " > " + child.describe());
  }
  if (!text_roles.contains(node.role) && says_twice(node.name))
    fault("the name says words twice");
  const bool pressed = pressed_roles.contains(node.role);
  // A control without a name of its own is named by what it holds: a
  // reader says the names inside it as the control's ("GtkImage toggle
  // button").
  if (pressed && node.name.empty() && !inside_control && holds_class_name(node))
    fault("a class name is announced");
  if (pressed && !acts(node))
    fault("it cannot be pressed");
  else if (!pressed && !inside_control && node.has(AccessibleState::Focusable) &&
           !passing_roles.contains(node.role) && !text_roles.contains(node.role) && !acts(node))
    fault("a Tab stop that does nothing");
  // Elements without a name add nothing to the path.
  const std::string below = node.name.empty() ? path : here;
  for (const AccessibleNode& child : node.children)
    collect_faults(child, below, (inside_control || pressed) && !opens_apart(child, node), faults);
}

void collect_matches(const AccessibleNode& node,
                     const std::function<bool(const AccessibleNode&)>& match,
                     std::vector<const AccessibleNode*>& found) {
  if (!visible(node))
    return;
  if (match(node))
    found.push_back(&node);
  for (const AccessibleNode& child : node.children)
    collect_matches(child, match, found);
}

} // namespace

bool AccessibleNode::has(AccessibleState state) const {
  return (states >> static_cast<unsigned>(state)) & 1U;
}

std::string AccessibleNode::describe() const {
  return role + " '" + name + "'";
}

namespace {

// Runs `work` on a worker thread, over a connection of its own, while this
// thread turns the default main context, where GTK answers; none when the
// bus does not answer or the deadline passes.
template <typename Result>
std::optional<Result> over_the_bus(std::function<std::optional<Result>(BusReader&)> work,
                                   std::chrono::milliseconds deadline) {
  const char* address = g_getenv("AT_SPI_BUS_ADDRESS");
  if (!address || !*address)
    return std::nullopt;
  struct Shared {
    std::atomic<bool> done{false};
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  Ref<GCancellable> cancellable = adopt(g_cancellable_new());
  std::thread worker([shared, cancellable, work = std::move(work), bus = std::string(address)] {
    ErrorSlot error;
    Ref<GDBusConnection> connection = adopt(g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, error.out()));
    if (connection) {
      BusReader reader(connection, cancellable);
      shared->result = work(reader);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
    }
    shared->done = true;
  });
  if (!iterate_until([&] { return shared->done.load(); }, deadline))
    g_cancellable_cancel(cancellable);
  // A call still out is answered or cancelled only while the context turns.
  iterate_until([&] { return shared->done.load(); }, std::chrono::seconds(30));
  worker.join();
  return std::move(shared->result);
}

} // namespace

std::optional<std::vector<AccessibleNode>>
read_accessible_windows(std::chrono::milliseconds deadline) {
  return over_the_bus<std::vector<AccessibleNode>>(
      [](BusReader& reader) { return reader.windows(); }, deadline);
}

bool press_accessible(const AccessibleNode& node, const std::string& action) {
  const auto at = std::find(node.actions.begin(), node.actions.end(), action);
  if (at == node.actions.end())
    return false;
  const int index = static_cast<int>(at - node.actions.begin());
  return over_the_bus<bool>([bus_name = node.bus_name, path = node.path, index](
                                BusReader& reader) { return reader.press(bus_name, path, index); },
                            std::chrono::seconds(60))
      .value_or(false);
}

std::optional<AccessibleNode> read_accessible_window(const std::string& title) {
  std::optional<std::vector<AccessibleNode>> windows = read_accessible_windows();
  if (!windows)
    return std::nullopt;
  for (AccessibleNode& window : *windows)
    if (visible(window) && window.name == title)
      return std::move(window);
  return std::nullopt;
}

std::vector<std::string> accessibility_faults(const AccessibleNode& root) {
  std::vector<std::string> faults;
  collect_faults(root, "", false, faults);
  return faults;
}

std::vector<const AccessibleNode*>
find_accessible(const AccessibleNode& root,
                const std::function<bool(const AccessibleNode&)>& match) {
  std::vector<const AccessibleNode*> found;
  collect_matches(root, match, found);
  return found;
}

const AccessibleNode* focused_accessible(const AccessibleNode& root) {
  std::vector<const AccessibleNode*> found = find_accessible(
      root, [](const AccessibleNode& node) { return node.has(AccessibleState::Focused); });
  return found.empty() ? nullptr : found.front();
}

// ---- A reader's copy --------------------------------------------------------

namespace {

// The AT-SPI state names by number, as the state-changed events name them.
constexpr const char* state_names[] = {
    "invalid",         "active",
    "armed",           "busy",
    "checked",         "collapsed",
    "defunct",         "editable",
    "enabled",         "expandable",
    "expanded",        "focusable",
    "focused",         "has-tooltip",
    "horizontal",      "iconified",
    "modal",           "multi-line",
    "multiselectable", "opaque",
    "pressed",         "resizable",
    "selectable",      "selected",
    "sensitive",       "showing",
    "single-line",     "stale",
    "transient",       "vertical",
    "visible",         "manages-descendants",
    "indeterminate",   "required",
    "truncated",       "animated",
    "invalid-entry",   "supports-autocompletion",
    "selectable-text", "is-default",
    "visited",         "checkable",
    "has-popup",       "read-only",
};

// The event kinds a reader of names, states and children registers.
constexpr const char* copied_events[] = {"object:children-changed", "object:state-changed",
                                         "object:property-change"};

using ElementKey = std::pair<std::string, std::string>; // bus name, path

AccessibleNode* find_in(std::vector<AccessibleNode>& nodes, const ElementKey& key) {
  for (AccessibleNode& node : nodes) {
    if (node.bus_name == key.first && node.path == key.second)
      return &node;
    if (AccessibleNode* found = find_in(node.children, key))
      return found;
  }
  return nullptr;
}

// Runs `work` on a worker thread whose thread-default context is `context`
// while this thread turns the default one, where GTK answers; false when it
// did not end before the deadline (then `cancellable` is cancelled, and the
// calls still out end soon after).
bool run_beside_the_main_loop(GMainContext* context, GCancellable* cancellable,
                              const std::function<void()>& work,
                              std::chrono::milliseconds deadline) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    g_main_context_push_thread_default(context);
    work();
    g_main_context_pop_thread_default(context);
    done = true;
  });
  const bool in_time = iterate_until([&] { return done.load(); }, deadline);
  if (!in_time)
    g_cancellable_cancel(cancellable);
  // A call still out is answered or cancelled only while the context turns.
  iterate_until([&] { return done.load(); }, std::chrono::seconds(30));
  worker.join();
  return in_time;
}

} // namespace

// Owned by the copy. The events wait in `context` until a worker turns it;
// only that worker touches the rest while it runs, and the main thread only
// between runs.
struct AccessibleTreeCopy::State {
  Ref<GMainContext> context = adopt(g_main_context_new());
  Ref<GDBusConnection> connection;
  guint subscription = 0;
  BusReader* reader = nullptr; // the running worker's, null between runs
  std::vector<ElementKey> applications;
  std::vector<AccessibleNode> windows;
  std::set<ElementKey> unread; // elements whose children were not read
  std::vector<std::string> journal;

  void note_unread(const AccessibleNode& node) {
    if (!visible(node))
      unread.insert({node.bus_name, node.path});
    for (const AccessibleNode& child : node.children)
      note_unread(child);
  }

  void log(std::string line) { journal.push_back(std::move(line)); }

  static void on_event(GDBusConnection*, const char* sender, const char* path, const char*,
                       const char* member, GVariant* parameters, gpointer data) {
    static_cast<State*>(data)->apply(sender, path, member, parameters);
  }

  // Turns the worker's context until no event waits.
  void apply_waiting() {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }

  void apply(const std::string& sender, const std::string& path, const std::string& member,
             GVariant* parameters) {
    // The last part of a path tells the elements apart.
    const std::string where = member + " " + path.substr(path.rfind('/') + 1);
    // The last argument is a dictionary or, in GTK 4.8's children-changed,
    // the application's reference; neither is read.
    if (!g_str_has_prefix(g_variant_get_type_string(parameters), "(siiv") ||
        g_variant_n_children(parameters) != 5) {
      log(where + ": unexpected arguments " + g_variant_get_type_string(parameters));
      return;
    }
    const char* detail = nullptr;
    gint32 detail1 = 0;
    Ref<GVariant> value = adopt(g_variant_get_child_value(parameters, 3));
    value = adopt(g_variant_get_variant(value));
    g_variant_get_child(parameters, 0, "&s", &detail);
    g_variant_get_child(parameters, 1, "i", &detail1);
    const std::string line = where + " " + detail + " " + std::to_string(detail1);
    if (member == "ChildrenChanged")
      children_changed(sender, path, detail, detail1, value, line);
    else if (member == "StateChanged")
      state_changed(sender, path, detail, detail1 != 0, line);
    else if (member == "PropertyChange")
      property_changed(sender, path, detail, value, line);
  }

  void children_changed(const std::string& sender, const std::string& path,
                        const std::string& detail, int index, GVariant* value,
                        const std::string& line) {
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) {
      log(line + ": no child named");
      return;
    }
    const char* child_bus = nullptr;
    const char* child_path = nullptr;
    g_variant_get(value, "(&s&o)", &child_bus, &child_path);
    const std::string child =
        line + " " + std::string(child_path).substr(std::string(child_path).rfind('/') + 1);
    const bool added = detail.starts_with("add");
    if (!added && !detail.starts_with("remove")) {
      log(child + ": passed over");
      return;
    }
    // An application's children are its windows.
    std::vector<AccessibleNode>* siblings = nullptr;
    if (path == root_path)
      siblings = &windows;
    else if (AccessibleNode* parent = find_in(windows, {sender, path});
             parent && !unread.contains({sender, path}))
      siblings = &parent->children;
    if (!siblings) {
      log(child + ": passed over (parent not in the copy)");
      return;
    }
    const auto at = std::find_if(siblings->begin(), siblings->end(), [&](const AccessibleNode& n) {
      return n.bus_name == child_bus && n.path == child_path;
    });
    if (!added) {
      const bool there = at != siblings->end();
      if (there)
        siblings->erase(at);
      log(child + (there ? ": removed" : ": removed (was not there)"));
      return;
    }
    if (at != siblings->end()) {
      log(child + ": already there");
      return;
    }
    std::optional<AccessibleNode> node = reader->node(child_bus, child_path);
    if (!node) {
      log(child + ": could not be read");
      return;
    }
    note_unread(*node);
    log(child + ": added " + node->describe());
    const auto place = index >= 0 && static_cast<std::size_t>(index) <= siblings->size()
                           ? siblings->begin() + index
                           : siblings->end();
    siblings->insert(place, std::move(*node));
  }

  void state_changed(const std::string& sender, const std::string& path, const std::string& detail,
                     bool on, const std::string& line) {
    AccessibleNode* node = find_in(windows, {sender, path});
    const auto named = std::find(std::begin(state_names), std::end(state_names), detail);
    if (!node || named == std::end(state_names)) {
      log(line + ": passed over");
      return;
    }
    const auto bit = std::uint64_t{1} << (named - std::begin(state_names));
    node->states = on ? node->states | bit : node->states & ~bit;
    log(line + ": " + node->describe());
    // An element a reader had not looked into is read when it turns visible.
    if (detail == "visible" && on && unread.erase({sender, path}) > 0) {
      if (std::optional<AccessibleNode> fresh = reader->node(sender, path)) {
        note_unread(*fresh);
        *node = std::move(*fresh);
      }
    }
  }

  void property_changed(const std::string& sender, const std::string& path,
                        const std::string& detail, GVariant* value, const std::string& line) {
    AccessibleNode* node = find_in(windows, {sender, path});
    if (!node || detail != "accessible-name" ||
        !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      log(line + ": passed over");
      return;
    }
    node->name = g_variant_get_string(value, nullptr);
    log(line + ": " + node->describe());
  }
};

AccessibleTreeCopy::AccessibleTreeCopy(std::unique_ptr<State> state) : state_(std::move(state)) {}

AccessibleTreeCopy::~AccessibleTreeCopy() {
  if (state_->connection) {
    g_dbus_connection_signal_unsubscribe(state_->connection, state_->subscription);
    g_dbus_connection_close_sync(state_->connection, nullptr, nullptr);
  }
}

std::unique_ptr<AccessibleTreeCopy> AccessibleTreeCopy::take(std::chrono::milliseconds deadline) {
  const char* address = g_getenv("AT_SPI_BUS_ADDRESS");
  if (!address || !*address)
    return nullptr;
  auto state = std::make_unique<State>();
  State* s = state.get();
  Ref<GCancellable> cancellable = adopt(g_cancellable_new());
  bool taken = false;
  const bool in_time = run_beside_the_main_loop(
      s->context, cancellable,
      [&] {
        ErrorSlot error;
        s->connection = adopt(g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, error.out()));
        if (!s->connection)
          return;
        // Subscribed before the first read: nothing the reading misses is
        // lost.
        s->subscription = g_dbus_connection_signal_subscribe(
            s->connection, nullptr, event_interface, nullptr, nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &State::on_event, s, nullptr);
        BusReader reader(s->connection, cancellable);
        for (const char* event : copied_events)
          if (!reader.register_event(event))
            return;
        std::optional<std::vector<ElementKey>> applications = reader.applications();
        std::optional<std::vector<AccessibleNode>> windows = reader.windows();
        if (!applications || !windows)
          return;
        s->applications = std::move(*applications);
        s->windows = std::move(*windows);
        for (const AccessibleNode& window : s->windows)
          s->note_unread(window);
        s->reader = &reader;
        s->apply_waiting();
        s->reader = nullptr;
        taken = true;
      },
      deadline);
  if (!in_time || !taken)
    return nullptr;
  return std::unique_ptr<AccessibleTreeCopy>(new AccessibleTreeCopy(std::move(state)));
}

bool AccessibleTreeCopy::catch_up(std::chrono::milliseconds deadline) {
  State* s = state_.get();
  Ref<GCancellable> cancellable = adopt(g_cancellable_new());
  bool answered = true;
  const bool in_time = run_beside_the_main_loop(
      s->context, cancellable,
      [&] {
        BusReader reader(s->connection, cancellable);
        for (const auto& [bus_name, path] : s->applications)
          answered = reader.answers(bus_name, path) && answered;
        s->reader = &reader;
        s->apply_waiting();
        s->reader = nullptr;
        s->log("-- caught up");
      },
      deadline);
  return in_time && answered;
}

const std::vector<AccessibleNode>& AccessibleTreeCopy::windows() const {
  return state_->windows;
}

std::string AccessibleTreeCopy::journal() const {
  std::string text;
  for (const std::string& line : state_->journal)
    text += line + "\n";
  return text;
}

} // namespace vesk::test
