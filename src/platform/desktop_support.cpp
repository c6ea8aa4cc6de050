// The session bus, desktop entry files and the generic components.
#include "platform/desktop_support.hpp"

#include "freedesktop/session_bus.hpp"
#include "platform-core/text.hpp"

#include <fmt/format.h>

namespace vesk {

vesk::expected<Ref<GDBusConnection>, ActivationError> connect_session_bus() {
  vesk::expected<Ref<GDBusConnection>, GlibError> bus = open_session_bus();
  if (!bus)
    return vesk::unexpected(
        ActivationError::unreachable("the session bus: " + bus.error().message));
  return std::move(*bus);
}

ActivationError format_context_error(const std::string& context, const GlibError& error) {
  return ActivationError::unreachable(context + ": " + error.message);
}

std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& path) {
  // For a file named just ".desktop" the standard library reports no extension, so it is refused
  // here too.
  if (path.extension() != ".desktop")
    return std::nullopt;
  Ref<GKeyFile> file = adopt(g_key_file_new());
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;
  // The error argument is null because the reason does not matter: a missing key yields a null
  // string, which the test below treats like a wrong type.
  GCharPtr type(g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
  if (!type || type.str() != G_KEY_FILE_DESKTOP_TYPE_APPLICATION)
    return std::nullopt;
  GCharPtr exec(g_key_file_get_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  // The null locale asks GLib for the current one, with the untranslated Name as fallback.
  GCharPtr name(
      g_key_file_get_locale_string(file, group, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
  if (!exec || !name)
    return std::nullopt;
  return DesktopEntry{exec.str(), name.str()};
}

std::optional<DesktopEntry> find_desktop_entry(const std::string& file_name,
                                               const std::vector<std::filesystem::path>& dirs) {
  for (const std::filesystem::path& dir : dirs) {
    const std::filesystem::path path = dir / file_name;
    // The overload with an error code does not throw, so a missing or unreadable directory counts
    // as not holding the file and the search goes on.
    std::error_code error;
    // Returns at the first hit without trying later directories, so an entry in an earlier
    // directory hides one of the same name further on, even if it is unreadable as an entry.
    if (std::filesystem::is_regular_file(path, error))
      return read_desktop_entry(path);
  }
  return std::nullopt;
}

Task<DesktopComponentStatus> GenericComponents::status(std::string) {
  co_return DesktopComponentStatus::of(DesktopComponentStatus::Kind::NotInstalled);
}

Task<vesk::expected<void, DesktopComponentError>> GenericComponents::set_up(std::string id) {
  // Since components() lists nothing, no id can be a known one.
  co_return vesk::unexpected(DesktopComponentError::unknown_component(std::move(id)));
}

namespace {

// The words of a command line separated by white space.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  std::string word;
  while (pos < text.size()) {
    // next_code_point advances pos, which is what ends the loop. Working on code points lets white
    // space beyond ASCII separate words as well.
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      // Runs of separators add nothing, so "a  b" gives two words; exchange takes the word and
      // leaves an empty one to fill next.
      if (!word.empty())
        words.push_back(std::exchange(word, {}));
    } else {
      append_utf8(word, c);
    }
  }
  // The last word has no separator after it and is stored here.
  if (!word.empty())
    words.push_back(std::move(word));
  return words;
}

} // namespace

ApplyError describe_component_failure(const DesktopComponentError& error) {
  using Kind = DesktopComponentError::Kind;
  // Only StepFailed leaves this switch; the second one then sorts by step kind, and only Command
  // gets past that.
  switch (error.kind) {
  case Kind::Cancelled:
    return ApplyError::cancelled();
  case Kind::UnknownComponent:
    return ApplyError::failed(
        {FailedSetting{error.id}, fmt::format("{} is not a component of this desktop", error.id)});
  case Kind::StepFailed:
    break;
  }
  switch (error.step_kind) {
  case FailedStepKind::DBusCall:
    return ApplyError::failed({FailedDBusCall{error.operation}, error.message});
  case FailedStepKind::Setting:
    return ApplyError::failed({FailedSetting{error.operation}, error.message});
  case FailedStepKind::Command:
    break;
  }
  // The recorded words are preferred because they keep an argument with spaces in one piece;
  // splitting the operation "tool a b" would always give three words.
  std::vector<std::string> words =
      error.command.empty() ? split_words(error.operation) : error.command;
  FailedCommand command;
  // A blank operation with no recorded command leaves no words, and front() would then be
  // undefined; the command stays empty instead.
  if (!words.empty()) {
    command.executable = words.front();
    command.arguments.assign(words.begin() + 1, words.end());
  }
  if (error.run) {
    command.exit_status = error.run->exit_status;
    command.standard_error = error.run->standard_error;
  } else {
    // Nothing ran that wrote anything: the message stands in, and the
    // report shows it once.
    command.standard_error = error.message;
  }
  return ApplyError::failed({std::move(command), error.message});
}

std::vector<std::string> command_words(const CommandRequest& request) {
  std::vector<std::string> words{request.executable};
  words.insert(words.end(), request.arguments.begin(), request.arguments.end());
  return words;
}

DesktopComponentError command_step_failure(std::string operation, const CommandRequest& request,
                                           const CommandError& error) {
  // Kinds other than NonZero carry no run, so describe_component_failure will use the message in
  // place of standard error. The request's words are added by hand because step_failed takes none.
  if (error.kind() != CommandError::Kind::NonZero) {
    DesktopComponentError failure = DesktopComponentError::step_failed(
        std::move(operation), error.message(), FailedStepKind::Command);
    failure.command = command_words(request);
    return failure;
  }
  return DesktopComponentError::command_run_failed(std::move(operation), error.message(),
                                                   {error.code(), error.stderr()},
                                                   command_words(request));
}

} // namespace vesk
