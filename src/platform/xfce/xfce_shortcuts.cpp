// XFCE's keyboard shortcuts in Xfconf: the own binding, conflicts with
// command and window-manager shortcuts, and their labels.
#include "platform/xfce/xfce_shortcuts.hpp"

#include "platform-core/text.hpp"
#include "platform/desktop_support.hpp"
#include "platform/toggle_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace vesk {

namespace {

constexpr std::string_view commands_base = "/commands";
constexpr std::string_view window_manager_base = "/xfwm4";
// The tree bindings are listed from and removed from; bind() builds the same path from
// commands_base.
constexpr std::string_view own_root = "/commands/custom";

std::string property_path(std::string_view root, std::string_view accelerator) {
  return fmt::format("{}/{}", root, accelerator);
}

// Matches placeholders such as "%f" or "%U", which a desktop entry's command line may contain and
// a shortcut's command usually lacks.
bool is_field_code(std::string_view word) {
  return word.size() == 2 && word[0] == '%';
}

// The entries of a directory sorted by path; an unreadable directory
// or entry is skipped.
std::vector<std::filesystem::path> sorted_entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error)
    return paths;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error)
      break;
    paths.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the first match in desktop_entry_label
  // repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

} // namespace

// Picks the tree in force: "/xfwm4" becomes "/xfwm4/custom" when its override flag is a true
// boolean, and "/xfwm4/default" when the flag is missing, false or of another type. Only a failed
// read is an error.
vesk::expected<std::string, ActivationError> resolve_xfce_shortcut_root(const XfconfClient& client,
                                                                        std::string_view base) {
  auto override_flag = client.get_xfconf_property(fmt::format("{}/custom/override", base));
  if (!override_flag)
    return vesk::unexpected(override_flag.error());
  // The null test and the type test must precede g_variant_get_boolean, which requires a boolean
  // variant.
  const bool custom = *override_flag &&
                      g_variant_is_of_type(*override_flag, G_VARIANT_TYPE_BOOLEAN) &&
                      g_variant_get_boolean(*override_flag);
  return fmt::format("{}/{}", base, custom ? "custom" : "default");
}

// Keeps the string properties directly below `root`, with the rest of the path as the accelerator.
// Under "/commands/custom", "/commands/custom/<Alt>F2" yields "<Alt>F2".
vesk::expected<std::vector<XfceShortcut>, ActivationError>
list_xfconf_commands(const XfconfClient& client, std::string_view root) {
  auto properties = client.get_all_xfconf_properties(std::string(root));
  if (!properties)
    return vesk::unexpected(properties.error());
  std::vector<XfceShortcut> shortcuts;
  // The closing slash keeps a sibling that merely begins with the same text from matching, and
  // makes `rest` start at the accelerator.
  const std::string prefix = std::string(root) + "/";
  for (const XfconfProperty& property : *properties) {
    const std::string_view name = property.name;
    if (!name.starts_with(prefix))
      continue;
    const std::string_view rest = name.substr(prefix.size());
    // A further slash marks a property nested below an accelerator, and "override" is the flag
    // resolve_xfce_shortcut_root reads; neither is a shortcut.
    if (rest.empty() || rest.find('/') != std::string_view::npos || rest == "override")
      continue;
    if (!property.value || !g_variant_is_of_type(property.value, G_VARIANT_TYPE_STRING))
      continue;
    shortcuts.push_back({std::string(rest), g_variant_get_string(property.value, nullptr)});
  }
  return shortcuts;
}

// Looks at the custom tree alone, whatever the override flag says, and keeps the order of the
// listing. current_shortcut and bound_command both take the first element, so they speak of the
// same binding.
vesk::expected<std::vector<XfceShortcut>, ActivationError>
list_xfce_bindings(const XfconfClient& client) {
  auto commands = list_xfconf_commands(client, own_root);
  if (!commands)
    return vesk::unexpected(commands.error());
  std::erase_if(*commands, [](const XfceShortcut& s) { return !is_toggle_command(s.value); });
  return commands;
}

// Reduces a command line to a form two spellings share: "/usr/bin/firefox %u" and "firefox" both
// become {"firefox"}. Quoting is resolved by GLib's shell parser; an empty line or an unclosed
// quote gives none.
std::optional<std::vector<std::string>> exec_words(std::string_view command_line) {
  const std::string line(command_line);
  int argc = 0;
  char** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr))
    return std::nullopt;
  StrvPtr owned(argv);
  if (argc < 1)
    return std::nullopt;
  // The directory is dropped so that an absolute path equals a bare name. A path ending in a slash
  // has an empty file name and is rejected below.
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  if (program.empty() || check_utf8(program))
    return std::nullopt;
  std::vector<std::string> words{program};
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // Arguments that are not valid UTF-8 are dropped along with field codes, without rejecting the
    // whole command.
    if (!check_utf8(word) && !is_field_code(word))
      words.emplace_back(word);
  }
  return words;
}

// "close_window_key" becomes "close window". The suffix goes first, else its underscore would turn
// into a space and leave " key" behind.
std::string xfwm_action_label(std::string_view action) {
  if (action.ends_with("_key"))
    action.remove_suffix(4);
  std::string label(action);
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

// The user's directory comes first, so its entries win over the system's in desktop_entry_label.
// GLib owns the null-terminated system list, so it is not freed.
std::vector<std::filesystem::path> xfce_application_dirs() {
  std::vector<std::filesystem::path> dirs;
  dirs.push_back(std::filesystem::path(g_get_user_data_dir()) / "applications");
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    dirs.push_back(std::filesystem::path(*dir) / "applications");
  return dirs;
}

// Finds the name of the application a command starts. An exact match of all words returns at once;
// otherwise the search runs through every directory, since an exact match in a later one still
// beats the fallback.
std::optional<std::string> XfceShortcuts::desktop_entry_label(const std::string& command) const {
  const auto words = exec_words(command);
  if (!words)
    return std::nullopt;
  std::optional<std::string> fallback;
  for (const std::filesystem::path& dir : application_dirs_) {
    for (const std::filesystem::path& path : sorted_entries(dir)) {
      const std::optional<DesktopEntry> entry = read_desktop_entry(path);
      if (!entry)
        continue;
      const auto entry_words = exec_words(entry->exec);
      if (!entry_words)
        continue;
      if (*entry_words == *words)
        return entry->name;
      // A command that is a bare program name may settle for an entry that runs the program with
      // arguments: "thunar" can take the name of an entry running "thunar --bulk-rename". The
      // first such entry is kept.
      if (words->size() == 1 && !entry_words->empty() && entry_words->front() == words->front() &&
          !fallback)
        fallback = entry->name;
    }
  }
  return fallback;
}

vesk::expected<std::optional<std::string>, ActivationError> XfceShortcuts::current_shortcut() {
  auto bindings = list_xfce_bindings(client_);
  if (!bindings)
    return vesk::unexpected(bindings.error());
  // No binding is a success with an empty value, distinct from the errors of a failed read or a
  // chord that cannot be normalised.
  if (bindings->empty())
    return std::optional<std::string>();
  auto accelerator = normalize_key_chord(bindings->front().accelerator);
  if (!accelerator)
    return vesk::unexpected(accelerator.error());
  return std::optional<std::string>(std::move(*accelerator));
}

vesk::expected<std::optional<std::string>, ActivationError> XfceShortcuts::bound_command() {
  auto bindings = list_xfce_bindings(client_);
  if (!bindings)
    return vesk::unexpected(bindings.error());
  if (bindings->empty())
    return std::optional<std::string>();
  // The stored text is returned unchanged, so a caller can see which toggle form is bound.
  return std::optional<std::string>(bindings->front().value);
}

// While the override flag is not true, the default tree counts as the one in force, so bind()
// stops here instead of writing to the custom tree.
vesk::expected<void, ActivationError> XfceShortcuts::check_set_up() const {
  auto root = resolve_xfce_shortcut_root(client_, commands_base);
  if (!root)
    return vesk::unexpected(root.error());
  if (!root->ends_with("/custom"))
    return vesk::unexpected(
        ActivationError::unreachable("xfsettingsd has not set up the keyboard shortcuts yet"));
  return {};
}

vesk::expected<void, ActivationError> XfceShortcuts::bind(const std::string& accelerator,
                                                          const ShortcutEntry& entry) {
  if (auto set_up = check_set_up(); !set_up)
    return set_up;
  // Listed before the write, so these are the old bindings. The new one is written before they are
  // removed: if the write fails they are all still there, and if a removal fails the new one
  // already exists.
  auto previous = list_xfce_bindings(client_);
  if (!previous)
    return vesk::unexpected(previous.error());
  const std::string written = fmt::format("{}/custom/{}", commands_base, accelerator);
  // XFCE has nowhere to keep the entry's name: only the command is stored.
  if (auto set = client_.set_xfconf_property(written, g_variant_new_string(entry.command.c_str()));
      !set)
    return set;
  for (const XfceShortcut& binding : *previous) {
    const std::string path = property_path(own_root, binding.accelerator);
    // Binding the same accelerator again must not delete what was just written. The comparison is
    // by exact path, so a different spelling of the chord counts as an old binding and is reset.
    if (path == written)
      continue;
    if (auto reset = client_.reset_xfconf_property(path, true); !reset)
      return reset;
  }
  return {};
}

// Removes all toggle bindings, not just the one current_shortcut reports. The first failed reset
// ends the loop, with earlier removals left in place; without bindings it succeeds.
vesk::expected<void, ActivationError> XfceShortcuts::unbind() {
  auto bindings = list_xfce_bindings(client_);
  if (!bindings)
    return vesk::unexpected(bindings.error());
  for (const XfceShortcut& binding : *bindings) {
    if (auto reset =
            client_.reset_xfconf_property(property_path(own_root, binding.accelerator), true);
        !reset)
      return reset;
  }
  return {};
}

// Searches the tree in force for commands and then for the window manager. A failed read of either
// gives an error rather than a partial list.
vesk::expected<std::vector<Conflict>, ActivationError>
XfceShortcuts::conflicts(const std::string& accelerator) {
  std::vector<Conflict> found;
  for (const std::string_view base : {commands_base, window_manager_base}) {
    auto root = resolve_xfce_shortcut_root(client_, base);
    if (!root)
      return vesk::unexpected(root.error());
    auto entries = list_xfconf_commands(client_, *root);
    if (!entries)
      return vesk::unexpected(entries.error());
    for (const XfceShortcut& entry : *entries) {
      // Chords are compared by same_key_chord and not as text. The program's own toggle commands
      // are passed over, so its present chord does not conflict with itself.
      if (!same_key_chord(entry.accelerator, accelerator) || is_toggle_command(entry.value))
        continue;
      // A command is labelled with its application's name, or with the command line itself if no
      // entry matches; a window-manager value is an action name.
      std::string label = base == commands_base
                              ? desktop_entry_label(entry.value).value_or(entry.value)
                              : xfwm_action_label(entry.value);
      // The holder is the full property path, which release() later uses to decide whether and
      // what to reset.
      found.push_back({std::move(label), false, property_path(*root, entry.accelerator)});
    }
  }
  return found;
}

vesk::expected<void, ActivationError> XfceShortcuts::release(const Conflict& conflict) {
  if (conflict.reserved)
    return vesk::unexpected(ActivationError::reserved(conflict.action));
  // The path tells the trees apart: "/xfwm4/custom/<Alt>F4" can be reset, while a holder under
  // "/xfwm4/default/" is refused below.
  if (conflict.holder.find("/custom/") != std::string::npos)
    return client_.reset_xfconf_property(conflict.holder, true);
  return vesk::unexpected(ActivationError::refused(
      fmt::format("{} is a default xfsettingsd has not made editable", conflict.holder)));
}

Subscription XfceShortcuts::watch(std::function<void()> changed) {
  return client_.watch_xfconf_properties([changed = std::move(changed)](std::string_view property) {
    // The prefix covers the default and custom trees and the override flag of the commands.
    // Changes to window-manager shortcuts do not call `changed`.
    if (property.starts_with("/commands/"))
      changed();
  });
}

vesk::expected<std::shared_ptr<XfceShortcuts>, ActivationError> open_xfconf_shortcuts() {
  auto bus = connect_session_bus();
  if (!bus)
    return vesk::unexpected(bus.error());
  // The directory list is fixed here, but the entries in it are read anew at each label lookup.
  return std::make_shared<XfceShortcuts>(
      XfconfClient(std::string(xfce_shortcuts_channel), std::move(*bus)), xfce_application_dirs());
}

} // namespace vesk
