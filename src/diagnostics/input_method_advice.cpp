// The texts of an input method the set-up cannot set up here.
#include "diagnostics/input_method_advice.hpp"

#include "platform-core/text.hpp"

#include <glib/gi18n-lib.h>

namespace vesk {

// Each obstacle maps to one translated text, which is returned alone or set into a sentence about
// typing, so both uses give the same advice.
std::string set_up_obstacle_advice(SetUpObstacle obstacle) {
  switch (obstacle) {
  case SetUpObstacle::KwinCannotStartIbus:
    return _("This version of IBus cannot work with KDE Plasma on Wayland. Log in to “Plasma "
             "(X11)”, where IBus works.");
  case SetUpObstacle::HandWrittenXinputrc:
    return _("im-config leaves ~/.xinputrc alone, as it did not write that file. Add the line "
             "“run_im ibus” to it, or remove it and set up Dictation again; then log out and "
             "back in.");
  case SetUpObstacle::NoImConfig:
    return _("IBus is chosen with im-config, which is not installed. Install the “im-config” "
             "package, then set up Dictation again.");
  case SetUpObstacle::RunAsRoot:
    return _("Vesk Settings runs as root, and im-config run as root would change the input "
             "method of every user. Run Vesk Settings as the user who dictates.");
  }
  // Reached with a value that matches no case; the advice is then empty.
  return {};
}

std::string cannot_type_text(SetUpObstacle obstacle) {
  // The placeholder is part of the translated sentence, so a translation can put the advice where
  // it fits but has to keep "{advice}" as written.
  return replace_placeholder(_("Dictation cannot type yet. {advice}"), "{advice}",
                             set_up_obstacle_advice(obstacle));
}

} // namespace vesk
