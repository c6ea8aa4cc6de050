// The drup script of the tests and the files it answers from.
#include "fake_drup.hpp"

#include <sstream>

namespace vesk::test {
namespace {

// Provides a shell script that acts as the command, and the methods that write the files it reads.
// A call's joined arguments name its files under "answers", so tests and script share state only
// through the directory. The script logs the start, waits while a hold file exists, and handles
// stateful calls before it looks for a scripted answer; each way out logs the end first. A
// stateful "set" skips "--" options, splits at the first "=" ("a=b=c" stores "a: b=c") and moves
// the key to the end of the configuration.
constexpr const char* fake_drup_script = R"SH(d="$FAKE_DRUP_DIR"
call="$*"
echo "start $call" >>"$d/drup.log"
while [ -e "$d/answers/$call.hold" ]; do sleep 0.01; done
finish() {
  echo "end $call" >>"$d/drup.log"
  exit "$1"
}
if [ -e "$d/stateful" ]; then
  state="$d/state"
  if [ "$1" = run ] && [ "$3" = set ]; then
    shift 3
    for a in "$@"; do
      case "$a" in
      --*) ;;
      *=*)
        k="${a%%=*}"
        v="${a#*=}"
        awk -v k="$k" 'index($0, k ": ") != 1' "$state/config" >"$state/config.new"
        printf '%s: %s\n' "$k" "$v" >>"$state/config.new"
        mv "$state/config.new" "$state/config"
        ;;
      esac
    done
    echo "updated"
    finish 0
  fi
  if [ "$1" = run ] && [ "$3" = get ]; then
    cat "$state/config"
    finish 0
  fi
  if [ "$1" = restart ]; then
    cp "$state/inactive_after_restart" "$state/inactive"
    echo "restarted $2"
    finish 0
  fi
  if [ "$1" = run ] && [ "$3" = status ]; then
    n=$(cat "$state/inactive")
    if [ "$n" -gt 0 ]; then
      echo $((n - 1)) >"$state/inactive"
      echo '{"engine":"cpu","services":{"server":"inactive"}}'
      finish 0
    fi
  fi
fi
a="$d/answers/$call"
[ -e "$a.sleep" ] && sleep "$(cat "$a.sleep")"
if [ ! -e "$a.out" ]; then
  echo "fake drup: no answer for $call" >&2
  finish 64
fi
cat "$a.out"
[ -e "$a.err" ] && cat "$a.err" >&2
finish "$(cat "$a.status")"
)SH";

// A final newline adds no empty line, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

} // namespace

FakeDrup::FakeDrup(const std::filesystem::path& dir)
    : dir_(dir), bin_(dir / "bin"), env_("FAKE_DRUP_DIR", dir.string()), path_(dir / "bin") {
  // The script appends to the log and reads the answers, so both places are made before a test can
  // start a call.
  write_script(bin_ / "drup", fake_drup_script);
  std::filesystem::create_directories(dir_ / "answers");
  write_file(dir_ / "drup.log", "");
}

void FakeDrup::answer(const std::string& call, const std::string& out, int status,
                      const std::string& err) {
  // The suffixes are appended as text: replacing the extension would cut "run x.modelctl get" at
  // its dot, and different calls would share a file.
  const std::filesystem::path base = dir_ / "answers" / call;
  write_file(base.string() + ".out", out);
  write_file(base.string() + ".err", err);
  write_file(base.string() + ".status", std::to_string(status));
}

void FakeDrup::answer_idle_provider(const std::string& package) {
  const std::string app = package + ".modelctl";
  answer("info " + package, "commands:\n  - " + app + "\n");
  answer("run " + app + " version --format=json", "{}\n");
  answer("run " + app + " status --format=json",
         R"({"engine":"cpu","services":{"server":"active"}})");
  answer("run " + app + " list-models --format=json", R"({"models":[]})");
  answer("run " + app + " list-engines --format=json", R"({"engines":[]})");
  answer("run " + app + " get", "sleep-idle-seconds: 300\n");
}

void FakeDrup::sleep_before(const std::string& call, const std::string& seconds) {
  write_file((dir_ / "answers" / call).string() + ".sleep", seconds);
}

// The script logs "start" before it looks for this file, so a test can see the held call in the
// log. It looks again every 0.01 seconds until release removes the file.
void FakeDrup::hold(const std::string& call) {
  write_file((dir_ / "answers" / call).string() + ".hold", "");
}

void FakeDrup::release(const std::string& call) {
  std::filesystem::remove((dir_ / "answers" / call).string() + ".hold");
}

void FakeDrup::make_stateful(const std::string& config, int inactive_reads) {
  write_file(dir_ / "state" / "config", config);
  // With 2 here, a restart copies 2 into "inactive"; the next two status calls report inactive and
  // leave 1, then 0, and the third falls through to the scripted answer.
  write_file(dir_ / "state" / "inactive_after_restart", std::to_string(inactive_reads));
  // Zero until the first restart, so status calls before it get their scripted answers.
  write_file(dir_ / "state" / "inactive", "0");
  // Written last: this marker switches the script to the stateful mode, which needs the three
  // files above.
  write_file(dir_ / "stateful", "");
}

std::string FakeDrup::config() const {
  return read_file(dir_ / "state" / "config");
}

std::vector<std::string> FakeDrup::log() const {
  return lines_of(read_file(dir_ / "drup.log"));
}

std::vector<std::string> FakeDrup::calls() const {
  std::vector<std::string> calls;
  for (const std::string& line : log())
    if (line.starts_with("start "))
      calls.push_back(line.substr(6));
  return calls;
}

} // namespace vesk::test
