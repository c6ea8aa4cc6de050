// The name rules that every drupd request and privileged plan check applies
// before a name reaches drupd or a command line.
#pragma once

#include <string_view>

namespace vesk {

// A package name: 1 to 40 of "a"-"z", "0"-"9" and "-", beginning with a
// letter or digit, not ending with "-", no two "-" in a row.
bool is_valid_drup_name(std::string_view name);

// A slot name: not empty, beginning with "a"-"z", only "a"-"z", "0"-"9" and
// "-", no two "-" in a row, not ending with "-"; no length limit.
bool is_valid_slot_name(std::string_view name);

// A change id: 1 to 128 ASCII letters, digits, "_" and "-".
bool is_valid_change_id(std::string_view id);

} // namespace vesk
