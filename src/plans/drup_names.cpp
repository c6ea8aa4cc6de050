// Package, slot and change-id rules.
#include "plans/drup_names.hpp"

namespace vesk {
namespace {

// Compares ASCII ranges only, so upper case and the bytes of non-ASCII characters fail whatever
// the locale.
bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Lowercase letters, digits and single inner hyphens.
bool is_hyphenated_word(std::string_view name) {
  // Refusing the empty name here is also what lets both callers read name.front() after this
  // check.
  if (name.empty() || name.back() == '-')
    return false;
  // Starting from 0 lets a leading hyphen through, so "-a" passes here and the callers must test
  // the first character.
  char previous = 0;
  for (char c : name) {
    if (c == '-') {
      if (previous == '-')
        return false;
    } else if (!is_lower_or_digit(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

} // namespace

bool is_valid_drup_name(std::string_view name) {
  return name.size() <= 40 && is_hyphenated_word(name) && is_lower_or_digit(name.front());
}

bool is_valid_slot_name(std::string_view name) {
  // Stricter than a package name at the start: "7b" may name a package but not a slot.
  return is_hyphenated_word(name) && name.front() >= 'a' && name.front() <= 'z';
}

bool is_valid_change_id(std::string_view id) {
  if (id.empty() || id.size() > 128)
    return false;
  // Hyphens and underscores may stand anywhere in an id, even first or doubled.
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

} // namespace vesk
