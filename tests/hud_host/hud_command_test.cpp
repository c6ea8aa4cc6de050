// The HUD command for each session, the executable search, the grace
// setting and the timer clamp.
#include "hud_host/hud_command.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;
using Opt = std::optional<std::string>;

// Runs the test from `dir` and goes back afterwards.
class ScopedWorkingDirectory {
public:
  // The old directory is saved in the initializer, before the body switches away. The working
  // directory belongs to the whole process, so relative paths used anywhere in it resolve against
  // `dir` while this object lives.
  explicit ScopedWorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
  }
  // Also runs when a failed ASSERT returns early from the test, so later tests start where they
  // expect to.
  ~ScopedWorkingDirectory() { fs::current_path(old_); }

private:
  fs::path old_;
};

// Lays out one small tree that both table tests share: `dev` holds a runnable HUD and the awkward
// variants of it, `bin` the runnable drup, and `other` a drup that cannot be run. Cases point PATH
// at these directories in different orders, so adding a file here can change what several of them
// find.
class HudCommandTest : public ::testing::Test {
protected:
  HudCommandTest() {
    test::write_script(dir_ / "dev" / "hud", "exit 0\n");
    test::write_script(dir_ / "bin" / "drup", "exit 0\n");
    test::write_script(dir_ / "other" / "hud-on-path", "exit 0\n");
    test::write_file(dir_ / "dev" / "plain", "#!/bin/sh\n");
    // Same name as the runnable one in `bin`, so "{d}/other:{d}/bin" succeeds only if the search
    // goes on past a match it cannot execute.
    test::write_file(dir_ / "other" / "drup", "not executable\n");
    fs::create_directories(dir_ / "dev" / "dir");
    fs::create_symlink(dir_ / "dev" / "hud", dir_ / "dev" / "link");
    // Creating a link does not need its target; `missing` must stay absent for this one to dangle.
    fs::create_symlink(dir_ / "dev" / "missing", dir_ / "dev" / "dangling");
  }

  // Replaces "{d}" with the test's directory.
  std::string at(std::string text) const {
    // Each round searches from the start again, so "{d}/other:{d}/bin" takes two rounds and then
    // stops. It ends only because the directory's own path does not contain "{d}".
    for (std::size_t pos; (pos = text.find("{d}")) != std::string::npos;)
      text.replace(pos, 3, dir_.path().string());
    return text;
  }
  // Keeps an unset value apart from an empty one: for PATH, unset means no search while "" means
  // the current directory.
  Opt at(const Opt& text) const { return text ? Opt(at(*text)) : text; }

  test::TempDir dir_;
};

TEST_F(HudCommandTest, BuildsTheDevelopmentOrPackagedCommandForTheSession) {
  using Result = vesk::expected<Command, std::string>;
  // `binary` and `path` are unset when nullopt, and `installed` is the fallback location of drup.
  // The failing binaries are paired with a runnable drup on PATH or at `installed`, which shows
  // that a bad development HUD is reported and not silently replaced by the packaged one.
  const struct {
    const char* name;
    SessionKind kind;
    Opt binary;
    Opt path;
    std::string installed;
    Result expected;
  } cases[] = {
      {"a development HUD on X11", SessionKind::X11, "{d}/dev/hud", "{d}/bin", "/nonexistent",
       Command{"{d}/dev/hud", "--host", "x11"}},
      {"a development HUD on Wayland", SessionKind::Wayland, "{d}/dev/hud", std::nullopt,
       "/nonexistent", Command{"{d}/dev/hud", "--host", "layer-shell"}},
      {"an unknown session is hosted as X11", SessionKind::Unknown, "{d}/dev/link", std::nullopt,
       "/nonexistent", Command{"{d}/dev/link", "--host", "x11"}},
      {"a bare name is searched on PATH and kept as given", SessionKind::X11, "hud-on-path",
       "{d}/bin:{d}/other", "/nonexistent", Command{"hud-on-path", "--host", "x11"}},
      {"a bare name not on PATH", SessionKind::X11, "hud-on-path", "{d}/bin", "/nonexistent",
       vesk::unexpected(std::string("VESK_HUD_BINARY is not executable: hud-on-path"))},
      {"a directory is not executable even with drup installed", SessionKind::X11, "{d}/dev/dir",
       "{d}/bin", "/nonexistent",
       vesk::unexpected(std::string("VESK_HUD_BINARY is not executable: {d}/dev/dir"))},
      {"a file without execute bits", SessionKind::Wayland, "{d}/dev/plain", "{d}/bin",
       "{d}/bin/drup",
       vesk::unexpected(std::string("VESK_HUD_BINARY is not executable: {d}/dev/plain"))},
      {"a dangling link", SessionKind::X11, "{d}/dev/dangling", "{d}/bin", "/nonexistent",
       vesk::unexpected(std::string("VESK_HUD_BINARY is not executable: {d}/dev/dangling"))},
      {"a value with blanks is not trimmed", SessionKind::X11, " {d}/dev/hud", "{d}/bin",
       "/nonexistent",
       vesk::unexpected(std::string("VESK_HUD_BINARY is not executable:  {d}/dev/hud"))},
      {"an empty value uses the packaged HUD", SessionKind::Wayland, "", "{d}/bin", "/nonexistent",
       Command{"drup", "run", "vesk.hud", "--host", "layer-shell"}},
      {"drup found on PATH", SessionKind::X11, std::nullopt, "{d}/other:{d}/bin", "/nonexistent",
       Command{"drup", "run", "vesk.hud", "--host", "x11"}},
      {"drup in its usual place without PATH is still started by its bare name", SessionKind::X11,
       std::nullopt, std::nullopt, "{d}/bin/drup",
       Command{"drup", "run", "vesk.hud", "--host", "x11"}},
      {"no drup anywhere", SessionKind::X11, std::nullopt, "{d}/other:{d}/dev", "/nonexistent",
       vesk::unexpected(std::string("drup is not installed"))},
      {"no drup and no PATH", SessionKind::Unknown, std::nullopt, std::nullopt, "{d}/other/drup",
       vesk::unexpected(std::string("drup is not installed"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result =
        build_hud_command(c.kind, HudCommandInputs{at(c.binary), at(c.path), at(c.installed)});
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The expected arguments carry "{d}" too and are expanded the same way; words such as "drup"
      // pass through unchanged.
      Command expected;
      for (const std::string& arg : *c.expected)
        expected.push_back(at(arg));
      EXPECT_EQ(*result, expected);
    } else {
      // Must stop the test here, as the next line may read the error only when there is no value.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), at(c.expected.error()));
    }
  }
}

TEST_F(HudCommandTest, SearchesPathEntriesInOrderWithAnEmptyEntryForTheCurrentDirectory) {
  // `bin` is the one directory with a runnable drup, so an empty PATH entry can succeed only
  // through the current directory. Declared after the fixture's members exist, it leaves `bin`
  // before the temporary directory is destroyed.
  ScopedWorkingDirectory cwd(dir_ / "bin");
  // In "{d}/other::{d}/dev" the first entry has a drup that cannot run and the last has none, so
  // the empty one between them decides. Names with a slash resolve from `bin`: "./drup" is
  // bin/drup and "../dev/hud" is dev/hud, whatever PATH says.
  const struct {
    const char* name;
    std::string program;
    Opt path;
    bool found;
  } cases[] = {
      {"an empty entry in the middle", "drup", "{d}/other::{d}/dev", true},
      {"an empty entry at the end", "drup", "{d}/dev:", true},
      {"an empty PATH is one empty entry", "drup", "", true},
      {"a non-executable match is skipped for a later one", "drup", "{d}/other:{d}/bin", true},
      {"only a non-executable match", "drup", "{d}/other", false},
      {"a directory of that name is no program", "dir", "{d}/dev", false},
      {"a followed link", "link", "{d}/dev", true},
      {"no PATH at all", "drup", std::nullopt, false},
      {"a relative path is not searched", "./drup", "{d}/dev", true},
      {"a relative path elsewhere", "../dev/hud", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_executable_on_path(c.program, at(c.path)), c.found);
  }
}

TEST(HudHostSettings, GraceIsDigitsWithAnOptionalPlusAndDefaultsTo3000) {
  // The largest 64-bit value is accepted as it is; one more does not saturate but falls back to
  // 3000, like any malformed text. Zero is a valid grace, distinct from the default.
  const struct {
    const char* value;
    std::uint64_t ms;
  } cases[] = {
      {"0", 0},
      {"+250", 250},
      {"250", 250},
      {"0007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 3000},
      {"99999999999999999999999", 3000},
      {" 250", 3000},
      {"250 ", 3000},
      {"-1", 3000},
      {"2.5", 3000},
      {"+", 3000},
      {"++1", 3000},
      {"", 3000},
      {"1e3", 3000},
      {"\xd9\xa3", 3000},
      {nullptr, 3000},
  };
  for (const auto& c : cases) {
    // A null pointer cannot become a std::string, so it is named separately; the quoted form makes
    // blanks visible in " 250" and "250 ".
    SCOPED_TRACE(c.value ? testing::PrintToString(std::string(c.value)) : "unset");
    EXPECT_EQ(parse_grace_ms(c.value), c.ms);
  }
}

TEST(HudHostSettings, TimerIntervalsBeyondTheirRangeAreClampedNotWrapped) {
  constexpr unsigned int most = std::numeric_limits<unsigned int>::max();
  // With a 32-bit unsigned int, plain conversion would turn 2^32 into 0 and 2^32 + 500 into 500,
  // so a very long wait would end almost at once. The row with `most` itself pins the last value
  // that passes unchanged.
  const std::pair<std::uint64_t, unsigned int> cases[] = {
      {0, 0},
      {500, 500},
      {most, most},
      {std::uint64_t{1} << 32, most},
      {(std::uint64_t{1} << 32) + 500, most},
      {std::numeric_limits<std::uint64_t>::max(), most},
  };
  for (const auto& [ms, interval] : cases) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(timer_interval_ms(ms), interval);
  }
}

} // namespace
} // namespace vesk
