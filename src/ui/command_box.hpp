// CommandBox: a command line the user copies into another program's
// settings, shown whole in monospace and selectable, with a Copy button.
#pragma once

#include <adwaita.h>

G_BEGIN_DECLS

#define VESK_TYPE_COMMAND_BOX (command_box_get_type())
G_DECLARE_FINAL_TYPE(CommandBox, command_box, VESK, COMMAND_BOX, AdwBin)

G_END_DECLS

namespace vesk {
// The box's action behind its Copy button.
inline constexpr const char* copy_command_action = "command.copy";
} // namespace vesk

// A new box (floating) showing no command. Main thread.
CommandBox* command_box_new();

// The property "command" (plain text; null shows nothing). The shown line
// breaks at the spaces between words, never inside an option; a word wider
// than the box breaks before one of its dots or slashes, and only a piece
// between two of them wider than the box scrolls sideways. The text is the
// command as it stands. The Copy button stands beside the command while its
// widest word fits beside the button, else under the command.
const char* command_box_get_command(CommandBox* box);
void command_box_set_command(CommandBox* box, const char* command);

// The template children (borrowed).
GtkLabel* command_box_get_label(CommandBox* box);
GtkButton* command_box_get_copy_button(CommandBox* box);
