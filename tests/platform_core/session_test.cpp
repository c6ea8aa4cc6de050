// Session detection: desktop family, display kind and profile as read from
// the environment, including stale sockets, blank and non-UTF-8 values.
#include "platform-core/session.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vesk {

// GoogleTest finds this through argument-dependent lookup, which searches the namespace of the
// type. It therefore has to stand in vesk itself; inside the unnamed namespace it would be ignored
// and failures would print raw bytes.
void PrintTo(const Desktop& d, std::ostream* os) {
  // Indexed by the enumerator's value, so the names must follow the order of DesktopKind, and a
  // new enumerator needs a name here to keep the index in range.
  static constexpr const char* names[] = {"Gnome", "Xfce", "Kde", "Other"};
  *os << names[static_cast<int>(d.kind)];
  // Only this kind carries a text of its own; the quotes make an empty one visible, as in
  // Other("").
  if (d.kind == DesktopKind::Other)
    *os << "(\"" << d.other << "\")";
}

void PrintTo(SessionKind k, std::ostream* os) {
  // Tied to the order of SessionKind in the same way.
  static constexpr const char* names[] = {"Wayland", "X11", "Unknown"};
  *os << names[static_cast<int>(k)];
}

namespace {

using Profile = vesk::expected<PlatformProfile, ProfileError>;

// Replaces every "{rt}" with the test's runtime directory.
std::optional<std::string> expand(const std::optional<std::string>& value, const std::string& rt) {
  // An unset variable stays unset, which the code under test may treat differently from an empty
  // one, as it does for the runtime directory.
  if (!value)
    return value;
  std::string out = *value;
  // Each round searches from the start again and ends when no marker is left, so `rt` itself must
  // not contain "{rt}" or the loop would never finish. The 4 is the marker's length.
  for (std::size_t at; (at = out.find("{rt}")) != std::string::npos;)
    out.replace(at, 4, rt);
  return out;
}

// The six session variables set (or unset) for one case; others untouched.
struct SessionVariables {
  // Designated initialisers must follow this order of declaration. A member that a case leaves out
  // has no value, which means that its variable is unset.
  std::optional<std::string> runtime_dir, current_desktop, session_type, wayland_display, display,
      platform;
};

class SessionEnvironmentTest : public ::testing::Test {
protected:
  SessionEnvironmentTest() {
    // An ordinary empty file stands for the socket and a directory for the odd case. That is
    // enough, because the detection tests whether the path exists and does not connect to it.
    test::write_file(dir_ / "runtime" / "wayland-0", "");
    std::filesystem::create_directories(dir_ / "runtime" / "wayland-dir");
  }

  std::string runtime() const { return (dir_ / "runtime").string(); }

  // Applies the variables until the next call or the end of the test.
  void apply(const SessionVariables& v) {
    // The former guards have to go before new ones are made; destroyed afterwards, they would put
    // old values back over the ones just set.
    guards_.clear();
    const std::pair<const char*, const std::optional<std::string>*> vars[] = {
        {"XDG_RUNTIME_DIR", &v.runtime_dir},
        {"XDG_CURRENT_DESKTOP", &v.current_desktop},
        {"XDG_SESSION_TYPE", &v.session_type},
        {"WAYLAND_DISPLAY", &v.wayland_display},
        {"DISPLAY", &v.display},
        {"VESK_PLATFORM", &v.platform},
    };
    // Every one of the six variables gets a guard, also those the case leaves unset, so the
    // session in which the tests run cannot influence the result.
    for (const auto& [name, value] : vars)
      guards_.push_back(std::make_unique<test::ScopedEnv>(name, expand(*value, runtime())));
  }

private:
  // Declared before the guards and so destroyed after them: the environment is restored before the
  // directory it may point to is removed.
  test::TempDir dir_;
  std::vector<std::unique_ptr<test::ScopedEnv>> guards_;
};

TEST(SessionDesktop, TheFirstKnownEntryDecidesAndOthersKeepTheTrimmedText) {
  const struct {
    std::string_view text;
    // The text is split at colons, and each entry is trimmed and compared without regard to ASCII
    // case; "Unity: xfce :GNOME" gives Xfce, the first known one. An entry must match as a whole,
    // so "GNOME-Classic" is not GNOME. Without a known entry the entire text is kept, trimmed at
    // its ends only.
    Desktop expected;
  } cases[] = {
      {"Budgie:GNOME", Desktop::gnome()},
      {"KDE", Desktop::kde()},
      {"GNOME:KDE", Desktop::gnome()},
      {"kde:gnome", Desktop::kde()},
      {"Unity: xfce :GNOME", Desktop::xfce()},
      {"\u00a0XFCE\u3000", Desktop::xfce()},
      {"::Gnome", Desktop::gnome()},
      {"Unity:Unity7", Desktop::named("Unity:Unity7")},
      {"GNOME-Classic", Desktop::named("GNOME-Classic")},
      {"X-Cinnamon", Desktop::named("X-Cinnamon")},
      {"  Pantheon : elementary ", Desktop::named("Pantheon : elementary")},
      {"gnomé", Desktop::named("gnomé")},
      {"", Desktop::named("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_current_desktop(c.text), c.expected);
  }
}

TEST(SessionWaylandSocket, ARelativeDisplayIsJoinedToTheRuntimeDirectory) {
  using Opt = std::optional<std::string>;
  const struct {
    std::string_view display;
    // Unset and empty differ: without a runtime directory a relative display has no path, while an
    // empty one leaves the bare name. An absolute display needs no directory, and a trailing slash
    // is not doubled.
    Opt runtime;
    Opt expected;
  } cases[] = {
      {"wayland-0", "/run/user/1000", "/run/user/1000/wayland-0"},
      {"wayland-0", "/run/user/1000/", "/run/user/1000/wayland-0"},
      {"wayland-0", "", "wayland-0"},
      {"wayland-0", std::nullopt, std::nullopt},
      {"/tmp/w", "/run/user/1000", "/tmp/w"},
      {"/tmp/w", std::nullopt, "/tmp/w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display) + " in " + c.runtime.value_or("(unset)"));
    EXPECT_EQ(wayland_socket_path(c.display, c.runtime), c.expected);
  }
}

TEST_F(SessionEnvironmentTest, ClassifiesTheSessionAndChoosesTheProfile) {
  // Each wraps a profile in the expected type, because the table's last column holds either a
  // profile or an error.
  const Profile gnome = PlatformProfile::Gnome, xfce = PlatformProfile::Xfce,
                kde = PlatformProfile::Kde, generic = PlatformProfile::Generic;
  const struct {
    const char* name;
    SessionVariables vars;
    Desktop desktop;
    // A Wayland display whose socket exists gives Wayland. A stale one is passed over, then
    // DISPLAY gives X11, and without either the session type decides. A relative display without a
    // runtime directory cannot be tested and is believed, so "wayland-404" still counts as Wayland
    // there.
    SessionKind kind;
    // GNOME gets its profile on any kind of session, KDE only on Wayland, and XFCE on any kind but
    // Wayland; the rest is generic. VESK_PLATFORM overrides this without changing desktop or kind:
    // "KDE" under GNOME on X11 gives the KDE profile, which a detected KDE on X11 would not get.
    Profile profile;
  } cases[] = {
      {"GNOME on a live Wayland socket",
       {.runtime_dir = "{rt}", .current_desktop = "GNOME", .wayland_display = "wayland-0"},
       Desktop::gnome(),
       SessionKind::Wayland,
       gnome},
      {"a stale Wayland socket with DISPLAY is X11",
       {.runtime_dir = "{rt}",
        .current_desktop = "KDE",
        .wayland_display = "wayland-9",
        .display = ":0"},
       Desktop::kde(),
       SessionKind::X11,
       generic},
      {"a stale Wayland socket alone falls back to the session type",
       {.runtime_dir = "{rt}", .session_type = "tty", .wayland_display = "wayland-9"},
       Desktop::named(""),
       SessionKind::Unknown,
       generic},
      {"an absolute socket path is tested unchanged",
       {.runtime_dir = "/nonexistent",
        .current_desktop = "KDE",
        .wayland_display = "{rt}/wayland-0"},
       Desktop::kde(),
       SessionKind::Wayland,
       kde},
      {"an absolute stale socket path is dropped",
       {.runtime_dir = "{rt}", .current_desktop = "KDE", .wayland_display = "/nonexistent/w-0"},
       Desktop::kde(),
       SessionKind::Unknown,
       generic},
      {"any kind of file counts as the socket",
       {.runtime_dir = "{rt}", .current_desktop = "XFCE", .wayland_display = "wayland-dir"},
       Desktop::xfce(),
       SessionKind::Wayland,
       generic},
      {"a path through a non-directory is dropped",
       {.runtime_dir = "{rt}/wayland-0",
        .current_desktop = "XFCE",
        .wayland_display = "x",
        .display = ":1"},
       Desktop::xfce(),
       SessionKind::X11,
       xfce},
      {"a relative socket without a runtime directory stays untested",
       {.current_desktop = "KDE", .wayland_display = "wayland-404"},
       Desktop::kde(),
       SessionKind::Wayland,
       kde},
      {"the session type is trimmed and folded",
       {.current_desktop = "KDE", .session_type = "Wayland "},
       Desktop::kde(),
       SessionKind::Wayland,
       kde},
      {"an X11 session type",
       {.current_desktop = "xfce", .session_type = "X11"},
       Desktop::xfce(),
       SessionKind::X11,
       xfce},
      {"XFCE of unknown kind",
       {.current_desktop = "XFCE", .session_type = "tty"},
       Desktop::xfce(),
       SessionKind::Unknown,
       xfce},
      {"KDE on X11",
       {.current_desktop = "KDE", .display = ":0"},
       Desktop::kde(),
       SessionKind::X11,
       generic},
      {"GNOME of unknown kind",
       {.current_desktop = "GNOME"},
       Desktop::gnome(),
       SessionKind::Unknown,
       gnome},
      {"GNOME on X11",
       {.current_desktop = "ubuntu:GNOME", .display = ":0"},
       Desktop::gnome(),
       SessionKind::X11,
       gnome},
      {"another desktop",
       {.current_desktop = " Unity:Unity7 ", .display = ":0"},
       Desktop::named("Unity:Unity7"),
       SessionKind::X11,
       generic},
      {"nothing set", {}, Desktop::named(""), SessionKind::Unknown, generic},
      {"blank values count as unset",
       {.runtime_dir = "{rt}",
        .current_desktop = " \t",
        .session_type = "\u3000",
        .wayland_display = " ",
        .display = "\u00a0",
        .platform = "  "},
       Desktop::named(""),
       SessionKind::Unknown,
       generic},
      {"empty values count as unset",
       {.current_desktop = "",
        .session_type = "",
        .wayland_display = "",
        .display = "",
        .platform = ""},
       Desktop::named(""),
       SessionKind::Unknown,
       generic},
      {"VESK_PLATFORM with spaces forces the profile",
       {.current_desktop = "GNOME", .display = ":0", .platform = " KDE "},
       Desktop::gnome(),
       SessionKind::X11,
       kde},
      {"VESK_PLATFORM generic under GNOME",
       {.current_desktop = "GNOME", .platform = "Generic"},
       Desktop::gnome(),
       SessionKind::Unknown,
       generic},
      {"VESK_PLATFORM naming no profile",
       {.current_desktop = "GNOME", .platform = "plasma"},
       Desktop::gnome(),
       SessionKind::Unknown,
       vesk::unexpected(ProfileError{"plasma"})},
      {"VESK_PLATFORM keeps its blanks in the error",
       {.current_desktop = "KDE", .platform = " kde5\t"},
       Desktop::kde(),
       SessionKind::Unknown,
       vesk::unexpected(ProfileError{" kde5\t"})},
      {"non-UTF-8 values count as unset",
       {.current_desktop = "GNOME\xff",
        .session_type = "x11\xfe",
        .display = ":0\xff",
        .platform = "kde\xff"},
       Desktop::named(""),
       SessionKind::Unknown,
       generic},
      {"a non-UTF-8 runtime directory is still used",
       {.runtime_dir = "/nonexistent/\xff",
        .current_desktop = "KDE",
        .wayland_display = "wayland-0",
        .display = ":0"},
       Desktop::kde(),
       SessionKind::X11,
       generic},
      {"an empty runtime directory leaves the bare value relative to the current directory",
       {.runtime_dir = "",
        .current_desktop = "KDE",
        .wayland_display = "wayland-404",
        .display = ":0"},
       Desktop::kde(),
       SessionKind::X11,
       generic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apply(c.vars);
    // Reads the variables just applied. Classification and profile choice both work from this one
    // snapshot.
    const SessionEnvironment env = read_session_environment();
    const SessionClass session = classify_session(env);
    EXPECT_EQ(session.desktop, c.desktop);
    EXPECT_EQ(session.kind, c.kind);
    const Profile profile = select_profile(env);
    // Must be an assertion that ends the test: the branches below read the value or the error of
    // both sides, which is valid only if both hold the same kind.
    ASSERT_EQ(profile.has_value(), c.profile.has_value());
    if (profile)
      EXPECT_EQ(*profile, *c.profile);
    else
      EXPECT_EQ(profile.error(), c.profile.error());
  }
}

TEST_F(SessionEnvironmentTest, PresentFieldsKeepTheValueAsRead) {
  apply({.runtime_dir = "{rt}/",
         .current_desktop = " GNOME ",
         .session_type = " wayland",
         .wayland_display = "wayland-0",
         .display = ":0 ",
         .platform = "gnome\n"});
  const SessionEnvironment env = read_session_environment();
  // Blanks and the newline survive here, so trimming is left to those who interpret the fields.
  // The runtime directory is no field of its own: it only serves to test the socket, and the
  // display keeps its bare name instead of the joined path.
  EXPECT_EQ(env, (SessionEnvironment{" GNOME ", " wayland", "wayland-0", ":0 ", "gnome\n"}));
}

TEST(SessionProfile, NamesAreTrimmedAndFoldedAndTheErrorQuotesTheValue) {
  const struct {
    std::string_view text;
    // No value marks a text that must be refused. Blanks beyond ASCII are trimmed as well, as the
    // em space after "GENERIC" shows.
    std::optional<PlatformProfile> profile;
    std::string_view message;
  } cases[] = {
      {"gnome", PlatformProfile::Gnome, ""},
      {"\tXFCE ", PlatformProfile::Xfce, ""},
      {"Kde", PlatformProfile::Kde, ""},
      {"GENERIC\u2003", PlatformProfile::Generic, ""},
      {"plasma", std::nullopt,
       R"(VESK_PLATFORM="plasma" names no profile (gnome, xfce, kde, generic))"},
      {" gnome-x ", std::nullopt,
       R"(VESK_PLATFORM=" gnome-x " names no profile (gnome, xfce, kde, generic))"},
      {"a\"b\\c\td\n", std::nullopt,
       R"(VESK_PLATFORM="a\"b\\c\td\n" names no profile (gnome, xfce, kde, generic))"},
      {"e\u0301\x01", std::nullopt,
       R"(VESK_PLATFORM="e\u{301}\u{1}" names no profile (gnome, xfce, kde, generic))"},
      {"gnomé", std::nullopt,
       R"(VESK_PLATFORM="gnomé" names no profile (gnome, xfce, kde, generic))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const Profile profile = parse_profile_name(c.text);
    if (c.profile) {
      ASSERT_TRUE(profile.has_value());
      EXPECT_EQ(*profile, *c.profile);
    } else {
      ASSERT_FALSE(profile.has_value());
      // The error holds the raw input, so " gnome-x " keeps the blanks that were ignored when the
      // name was compared.
      EXPECT_EQ(profile.error().value, c.text);
      EXPECT_EQ(format_profile_error(profile.error()), c.message);
      // The member and the free function must give the same text.
      EXPECT_EQ(profile.error().message(), c.message);
    }
  }
}

} // namespace
} // namespace vesk
