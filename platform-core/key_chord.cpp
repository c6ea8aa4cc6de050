// Accelerator parsing and comparison, and the shortcut error messages.
#include "platform-core/key_chord.hpp"

#include "platform-core/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk {
namespace {

struct ModifierForm {
  std::string_view written;
  std::string_view name;
};

constexpr ModifierForm modifier_forms[] = {
    {"ctl", "control"}, {"ctrl", "control"}, {"control", "control"}, {"primary", "control"},
    {"alt", "alt"},     {"mod1", "alt"},     {"super", "super"},     {"mod4", "super"},
    {"meta", "meta"},   {"shift", "shift"},  {"hyper", "hyper"},
};

std::optional<std::string_view> modifier_name(std::string_view written) {
  for (const ModifierForm& form : modifier_forms) {
    if (equals_ignore_ascii_case(written, form.written))
      return form.name;
  }
  return std::nullopt;
}

} // namespace

std::string ActivationError::message() const {
  return format_activation_error(*this);
}

std::optional<KeyChord> parse_key_chord(std::string_view text) {
  if (check_utf8(text))
    return std::nullopt;
  std::string_view rest = trim_white_space(text);
  if (rest.empty())
    return std::nullopt;

  KeyChord chord;
  while (rest.starts_with('<')) {
    const std::size_t close = rest.find('>', 1);
    if (close == std::string_view::npos)
      return std::nullopt;
    const std::optional<std::string_view> name = modifier_name(rest.substr(1, close - 1));
    if (!name)
      return std::nullopt;
    chord.modifiers.emplace_back(*name);
    rest.remove_prefix(close + 1);
    if (rest.empty())
      return std::nullopt;
  }
  if (rest.find_first_of("<>") != std::string_view::npos)
    return std::nullopt;
  chord.key = std::string(rest);

  std::sort(chord.modifiers.begin(), chord.modifiers.end());
  chord.modifiers.erase(std::unique(chord.modifiers.begin(), chord.modifiers.end()),
                        chord.modifiers.end());
  return chord;
}

vesk::expected<std::string, ActivationError> normalize_key_chord(std::string_view text) {
  if (!parse_key_chord(text))
    return vesk::unexpected(ActivationError::not_a_chord(std::string(text)));
  return std::string(trim_white_space(text));
}

KeyChord expect_key_chord(std::string_view text) {
  std::optional<KeyChord> chord = parse_key_chord(text);
  if (!chord) {
    std::fputs("an accepted accelerator no longer parses as a key chord\n", stderr);
    std::abort();
  }
  return std::move(*chord);
}

bool same_key_chord(std::string_view a, std::string_view b) {
  const std::optional<KeyChord> first = parse_key_chord(a);
  const std::optional<KeyChord> second = parse_key_chord(b);
  return first && second && first->modifiers == second->modifiers &&
         equals_ignore_ascii_case(first->key, second->key);
}

std::string format_key_chord(std::string_view accelerator) {
  return std::string(accelerator);
}

std::string format_activation_error(const ActivationError& error) {
  switch (error.kind) {
  case ActivationError::Kind::NotAChord:
    return quote_literal(error.text) + " is not a key chord";
  case ActivationError::Kind::Unreachable:
    return fmt::format("the desktop's shortcuts cannot be reached: {}", error.text);
  case ActivationError::Kind::Reserved:
    return fmt::format("the desktop keeps {} for itself", error.text);
  case ActivationError::Kind::Refused:
    return fmt::format("the desktop refused the change: {}", error.text);
  }
  std::abort();
}

} // namespace vesk
