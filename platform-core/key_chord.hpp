// Key chords in accelerator syntax (`<Super>j`): parsing, equality across
// modifier aliases and key case, and the error of every shortcut operation.
#pragma once

#include "platform-core/expected.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// A parsed accelerator. `modifiers` holds canonical names ("alt", "control",
// "hyper", "meta", "shift", "super"), sorted and without repeats; `key` is
// exactly the text after the last modifier (neither trimmed nor case-folded).
struct KeyChord {
  std::vector<std::string> modifiers;
  std::string key;

  bool operator==(const KeyChord&) const = default;
};

struct ActivationError {
  enum class Kind {
    NotAChord,   // carries the text, untrimmed
    Unreachable, // carries why the desktop's shortcuts cannot be reached
    Reserved,    // carries the label of the desktop's own action
    Refused,     // carries the desktop's reason
  };
  Kind kind = Kind::NotAChord;
  std::string text;

  static ActivationError not_a_chord(std::string text) {
    return {Kind::NotAChord, std::move(text)};
  }
  static ActivationError unreachable(std::string why) {
    return {Kind::Unreachable, std::move(why)};
  }
  static ActivationError reserved(std::string label) { return {Kind::Reserved, std::move(label)}; }
  static ActivationError refused(std::string why) { return {Kind::Refused, std::move(why)}; }

  bool operator==(const ActivationError&) const = default;
  std::string message() const;
};

// The chord an accelerator text stands for, or nothing when it is none
// (blank, an unknown or empty modifier, no key, '<' or '>' in the key, or not
// UTF-8).
std::optional<KeyChord> parse_key_chord(std::string_view text);

// The accelerator text to store and show: the input trimmed of white space
// when it is a chord, else NotAChord carrying the input as given.
vesk::expected<std::string, ActivationError> normalize_key_chord(std::string_view text);

// The chord of a text that normalize_key_chord already accepted; any other
// text is a broken invariant and aborts.
KeyChord expect_key_chord(std::string_view text);

// Whether two accelerator texts are the same chord: the same modifiers after
// aliasing and the same key with A to Z folded. False when either is none.
bool same_key_chord(std::string_view a, std::string_view b);

// The display form of an accelerator text: the text itself.
std::string format_key_chord(std::string_view accelerator);

std::string format_activation_error(const ActivationError& error);

} // namespace vesk
