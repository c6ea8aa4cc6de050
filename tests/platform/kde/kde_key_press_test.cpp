// Chords bound through the KDE port to the real kglobalaccel5 and pressed
// through the X server: a chord as GTK's capture names the press must fire
// the launcher on that press, counted as Toggle calls of the stand-in
// dictation daemon on the service's bus, and read back as the capture.
#include "platform/kde/kde_shortcuts.hpp"

#include "../bus_fixtures.hpp"
#include "../gnome/gnome_fixtures.hpp"
#include "kglobalaccel_service.hpp"
#include "platform/toggle_command.hpp"
#include "printers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::KGlobalAccelService;
using test::ScriptedService;

// kglobalaccel5 starts the launcher's gdbus, which calls the daemon: a
// fraction of a second on an idle machine, many times that on a loaded one.
constexpr auto fire_deadline = 60s;

// The modifiers of a press, as GTK's capture names them and as keys to hold.
struct Held {
  const char* accelerator;
  const char* keysym;
};
constexpr Held shift{"<Shift>", "Shift_L"};
constexpr Held control{"<Control>", "Control_L"};
constexpr Held alt{"<Alt>", "Alt_L"};
constexpr Held super{"<Super>", "Super_L"};

// One press: the modifier keys held in this order, then the key.
struct Press {
  std::vector<Held> held;
  std::uint32_t keycode = 0;
  // The keysym the press types, as GTK's capture gets it.
  std::uint32_t keysym = XKB_KEY_NoSymbol;
};

// The accelerator GTK's capture gives for a press: its modifiers in GTK's
// order and the typed keysym's name, lower-cased.
std::string capture_of(const Press& press) {
  std::string text;
  for (const Held* modifier : {&shift, &control, &alt, &super})
    for (const Held& held : press.held)
      if (held.keysym == modifier->keysym)
        text += modifier->accelerator;
  char name[64];
  xkb_keysym_get_name(xkb_keysym_to_lower(press.keysym), name, sizeof name);
  return text + name;
}

// The X server's keyboard as the test's own client of it.
class XKeyboard {
public:
  XKeyboard() : display_(XOpenDisplay(nullptr)) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  ~XKeyboard() {
    if (display_)
      XCloseDisplay(display_);
  }
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  bool usable() const { return display_ != nullptr; }

  void press(const Press& press) {
    std::vector<KeyCode> held;
    for (const Held& modifier : press.held)
      held.push_back(XKeysymToKeycode(display_, XStringToKeysym(modifier.keysym)));
    tap(held, static_cast<KeyCode>(press.keycode));
  }
  // Num_Lock pressed and released: the lock changes.
  void toggle_num_lock() { tap({}, XKeysymToKeycode(display_, XStringToKeysym("Num_Lock"))); }

private:
  void tap(const std::vector<KeyCode>& held, KeyCode key) {
    for (KeyCode code : held)
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    for (auto code = held.rbegin(); code != held.rend(); ++code)
      XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    XSync(display_, False);
  }

  Display* display_;
};

// Gives the harness's display (this program's own) a keymap; false when
// setxkbmap refuses.
bool set_display_keymap(const char* layout) {
  const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
  const char* argv[] = {"setxkbmap", "-display", display.c_str(), layout, nullptr};
  int status = 0;
  return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                      nullptr, nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

std::vector<std::string> daemon_argv() {
  return {"/usr/bin/python3",
          std::string(g_getenv("VESK_TEST_SOURCE_DIR")) + "/tests/ui/fake_dictation_daemon.py"};
}

class KdeKeyPresses : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::optional<std::string> missing = test::kglobalaccel_missing())
      GTEST_SKIP() << *missing;
    ASSERT_TRUE(keyboard_.usable()) << "the display has no XTEST";
  }

  // kglobalaccel5 started on a display with `layout`'s keymap, the daemon
  // on its bus, and the port reading the same keymap.
  void start(const char* layout) {
    ASSERT_TRUE(set_display_keymap(layout)) << "setxkbmap refused " << layout;
    keymap_ = test::keymap_of_layout(layout);
    service_ = std::make_unique<KGlobalAccelService>(root_.path() / layout);
    daemon_ = std::make_unique<ScriptedService>(
        daemon_argv(),
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", service_->address()}});
    port_ = std::make_unique<KdeShortcuts>(
        std::vector<std::filesystem::path>{service_->applications_dir()},
        retain(service_->connection()), is_toggle_command, [this] { return keymap_; });
  }
  void TearDown() override {
    port_.reset();
    daemon_.reset();
    service_.reset();
    if (!keymap_.keys.empty())
      set_display_keymap("us");
  }

  int toggles() {
    int count = 0;
    const std::string calls = daemon_->command("calls");
    for (std::size_t at = calls.find("Toggle "); at != std::string::npos;
         at = calls.find("Toggle ", at + 1))
      ++count;
    return count;
  }

  // Binds the press's capture and presses it; the daemon's Toggle must be
  // called. The chord then reads back as `reads_back`, the capture unless
  // said otherwise.
  void expect_fires(const Press& press, std::optional<std::string> reads_back = std::nullopt) {
    const std::string capture = capture_of(press);
    SCOPED_TRACE(capture);
    const vesk::expected<void, ActivationError> bound =
        port_->bind(capture, {"Dictation", std::string(dbus_toggle_command)});
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    const int before = toggles();
    keyboard_.press(press);
    EXPECT_TRUE(test::iterate_until([&] { return toggles() > before; }, fire_deadline))
        << "kglobalaccel5 stored it as " << std::hex << "0x"
        << service_->keys(launcher_file_name(dbus_toggle_command), "_launch").at(0).at(0)
        << " and did not run the launcher";
    EXPECT_EQ(port_->current_shortcut().value_or(std::nullopt), reads_back.value_or(capture));
  }

  // The key of the keymap's first layout whose unshifted keysym is `plain`.
  const KeymapKey* key(std::uint32_t plain) const {
    for (const KeymapKey& entry : keymap_.keys)
      if (entry.layout == 0 && !entry.levels.empty() && entry.levels[0] == plain)
        return &entry;
    return nullptr;
  }
  // A press of that key with `held`, typing what the keymap says the key
  // types with them.
  Press press_of(std::uint32_t plain, std::vector<Held> held) const {
    const KeymapKey* found = key(plain);
    EXPECT_TRUE(found) << "no key types " << plain;
    if (!found)
      return {};
    return press_of(*found, std::move(held));
  }
  static Press press_of(const KeymapKey& key, std::vector<Held> held) {
    std::size_t index = 0;
    for (const Held& h : held) {
      const std::string_view name = h.keysym;
      index |= name == shift.keysym     ? typed_shift
               : name == control.keysym ? typed_control
               : name == alt.keysym     ? typed_alt
                                        : typed_super;
    }
    const std::uint32_t keysym = key.typed.at(index);
    return {std::move(held), key.keycode, keysym};
  }

  test::TempDir root_;
  XKeyboard keyboard_;
  KeymapKeys keymap_;
  std::unique_ptr<KGlobalAccelService> service_;
  std::unique_ptr<ScriptedService> daemon_;
  std::unique_ptr<KdeShortcuts> port_;
};

// Every key that types a character on a US keymap, with Super and with
// Shift and Super: Shift+Super+1 is captured as "<Shift><Super>exclam". The
// key between left Shift and Z types "<" and ">" as comma and period do
// with Shift: KGlobalAccel reads both presses as one code, which reads back
// as the first key's press.
TEST_F(KdeKeyPresses, EveryCharacterKeyFiresWithAndWithoutShift) {
  start("us");
  if (HasFatalFailure())
    return;
  std::map<std::int32_t, std::string> first_capture;
  const auto fire = [&](const Press& press) {
    const std::string capture = capture_of(press);
    const std::optional<std::int32_t> code = port_->key_code(capture);
    ASSERT_TRUE(code) << capture << " has no key code";
    expect_fires(press, first_capture.emplace(*code, capture).first->second);
  };
  int keys = 0;
  for (const KeymapKey& entry : keymap_.keys) {
    if (entry.layout != 0 || entry.levels.empty() || entry.levels[0] < 0x20 ||
        entry.levels[0] > 0xFF || entry.keycode > 255)
      continue;
    ++keys;
    fire(press_of(entry, {super}));
    // KGlobalAccel reads Shift on a key that Shift gives no level of its
    // own (the keypad's parentheses) as no key at all, but for space.
    if (entry.shifted != XKB_KEY_NoSymbol || entry.levels[0] == XKB_KEY_space)
      fire(press_of(entry, {super, shift}));
  }
  // The main block's 47 and space, the one between Shift and Z, and the
  // keypad's plus-minus and parentheses.
  EXPECT_EQ(keys, 52);
}

// Letters whose code is their keysym's number, and a letter whose number
// Unicode does not call a letter, which loses Shift (Cyrillic te).
TEST_F(KdeKeyPresses, LettersOfOtherKeymapsFireWithAndWithoutShift) {
  const struct {
    const char* layout;
    std::vector<std::uint32_t> keys;
  } cases[] = {
      {"de", {XKB_KEY_udiaeresis, XKB_KEY_ssharp, XKB_KEY_1, XKB_KEY_dead_circumflex}},
      {"ru", {XKB_KEY_Cyrillic_ya, XKB_KEY_Cyrillic_te, XKB_KEY_period}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    start(c.layout);
    if (HasFatalFailure())
      return;
    for (std::uint32_t plain : c.keys) {
      if (plain == XKB_KEY_dead_circumflex) {
        // A dead key fires nothing on KGlobalAccel: it is refused at once.
        EXPECT_EQ(port_->bind(capture_of(press_of(plain, {super})),
                              {"Dictation", std::string(dbus_toggle_command)}),
                  vesk::unexpected(
                      ActivationError::refused("Plasma has no key for <Super>dead_circumflex")));
        continue;
      }
      expect_fires(press_of(plain, {super}));
      expect_fires(press_of(plain, {super, shift}));
    }
    TearDown();
  }
}

// The keypad with NumLock off (End, Insert, Add) and on (1, 0, the decimal
// point), Shift with it, and keys without a character that keep Shift.
// (Control and Alt together make the stock keymap's keypad type the
// server's video-mode keys, which fire nothing.)
TEST_F(KdeKeyPresses, KeypadAndSpecialKeysFire) {
  start("us");
  if (HasFatalFailure())
    return;
  for (std::uint32_t plain :
       {XKB_KEY_KP_End, XKB_KEY_KP_Insert, XKB_KEY_KP_Delete, XKB_KEY_KP_Begin, XKB_KEY_KP_Add,
        XKB_KEY_KP_Subtract, XKB_KEY_KP_Multiply, XKB_KEY_KP_Divide, XKB_KEY_KP_Enter})
    expect_fires(press_of(plain, {super}));
  expect_fires(press_of(XKB_KEY_KP_End, {super, shift}));
  expect_fires(press_of(XKB_KEY_KP_Add, {control, super}));
  for (std::uint32_t plain : {XKB_KEY_Tab, XKB_KEY_Return, XKB_KEY_F5, XKB_KEY_Home})
    expect_fires(press_of(plain, {super, shift}));
  // Shift gives the first Play key Pause; KGlobalAccel reads it as the
  // second Play key's press with Shift, which names the code.
  expect_fires(press_of(XKB_KEY_XF86AudioPlay, {super, shift}), "<Shift><Super>XF86AudioPlay");
  expect_fires(press_of(XKB_KEY_Menu, {super}));
  // Alt with Print types Sys_Req; KGlobalAccel reads the key's own keysym,
  // which the keymap's second Print key names.
  expect_fires(press_of(XKB_KEY_Print, {alt, super}), "<Alt><Super>Print");

  keyboard_.toggle_num_lock();
  for (std::uint32_t plain : {XKB_KEY_KP_End, XKB_KEY_KP_Insert, XKB_KEY_KP_Delete}) {
    Press press = press_of(plain, {super});
    press.keysym = key(plain)->levels.at(1); // NumLock's level
    expect_fires(press);
  }
  keyboard_.toggle_num_lock();
}

} // namespace
} // namespace vesk
