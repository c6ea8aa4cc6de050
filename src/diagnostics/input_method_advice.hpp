// What the user is told where the set-up cannot put IBus in place on this
// machine: why, and what they can do instead. The report, the Diagnostics
// and General tabs and the wizard's steps say it alike.
#pragma once

#include "platform/desktop_ports.hpp"

#include <string>

namespace vesk {

// Why the set-up cannot set IBus up and what the user can do instead, in
// two sentences or three, translated. Pure.
std::string set_up_obstacle_advice(SetUpObstacle obstacle);

// "Dictation cannot type yet." followed by the advice, translated. Pure.
std::string cannot_type_text(SetUpObstacle obstacle);

} // namespace vesk
