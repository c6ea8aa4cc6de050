// Which command lines count as the dictation's toggle command.
#include "platform/toggle_command.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// Held as a std::string so that the cases can add text before and after it.
const std::string dbus_form(dbus_toggle_command);

TEST(ToggleCommand, RecognisesTheFormsTheProgramWritesOrMayFind) {
  // White space around the command is ignored, including U+00A0 and U+3000. Inside it the forms
  // differ: the gdbus line must match exactly, so a doubled space fails, while vesk-desktop and
  // --toggle may be separated by a space, a tab and another space. Case matters throughout. Text
  // that isn't valid UTF-8, such as a lone lead byte at the end, must be handled without a match,
  // but a bad byte in the directory before vesk-desktop does no harm.
  const struct {
    std::string text;
    bool toggle;
  } cases[] = {
      {"/drup/bin/vesk.toggle", true},
      {"  /drup/bin/vesk.toggle\n", true},
      {"\u00a0/drup/bin/vesk.toggle\u3000", true},
      {"/drup/bin/vesk.toggle --now", false},
      {"/drup/bin/vesk_beta.toggle", true},
      {"/drup/bin/vesk_.toggle", true},
      {"/drup/bin/veskbeta.toggle", false},
      {"/drup/bin/Vesk.toggle", false},
      {"/drup/bin/.toggle", false},
      {"/drup/bin/vesk.Toggle", false},
      {"/usr/bin/vesk.toggle", false},
      {"/drup/bin.toggle", false},
      {dbus_form, true},
      {" \t" + dbus_form + "  ", true},
      {"gdbus call  --session --dest com.halvaren.Vesk.Dictation --object-path "
       "/com/halvaren/Vesk/Dictation --method com.halvaren.Vesk.Dictation.Toggle",
       false},
      {dbus_form + " --extra", false},
      {"vesk-desktop --toggle", true},
      {"/opt/vesk/bin/vesk-desktop \t --toggle", true},
      {"vesk-desktop", false},
      {"vesk-desktop --toggle now", false},
      {"vesk-desktop --Toggle", false},
      {"my-vesk-desktop --toggle", false},
      {"/opt/vesk-desktop/run --toggle", false},
      {"", false},
      {" \t\n", false},
      {"\xff\xfe", false},
      {"\xcc", false},
      {"/drup/bin/vesk.toggle\xcc", false},
      {"/opt/\xff/vesk-desktop --toggle", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_toggle_command(c.text), c.toggle);
  }
}

TEST(ToggleCommand, BuildsTheFormTheDaemonSupports) {
  EXPECT_EQ(build_toggle_command(true), "/drup/bin/vesk.toggle");
  // Spelled out instead of using dbus_form, so that a change to the shared constant fails here.
  EXPECT_EQ(build_toggle_command(false),
            "gdbus call --session --dest com.halvaren.Vesk.Dictation --object-path "
            "/com/halvaren/Vesk/Dictation --method com.halvaren.Vesk.Dictation.Toggle");
  // Whatever the builder writes, the recogniser must accept.
  EXPECT_TRUE(is_toggle_command(build_toggle_command(true)));
  EXPECT_TRUE(is_toggle_command(build_toggle_command(false)));
}

} // namespace
} // namespace vesk
