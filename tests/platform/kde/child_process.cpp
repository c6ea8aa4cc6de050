// Starting, reading and ending the tests' helper processes.
#include "child_process.hpp"

#include "freedesktop/dbus_call.hpp"
#include "test_support.hpp"

#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

// Starts helper programs for the tests and queries the fake KGlobalAccel over the session bus. A
// ChildProcess constructor blocks until the child has printed its first line, so a child that is
// ready has finished its own preparation. FakeKGlobalAccel writes a seed file, runs the Python
// script on it as such a child and reads it back through control_call. Failures to start or answer
// are recorded as test failures instead of being thrown here. On the way out the process must end
// before the wait for its bus name begins.
constexpr const char* fake_name = "org.kde.kglobalaccel";

bool name_has_owner(GDBusConnection* bus, const char* name) {
  auto reply =
      call_method_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name), "(b)", main_thread_call_timeout);
  if (!reply)
    return false;
  gboolean owned = FALSE;
  g_variant_get(*reply, "(b)", &owned);
  return owned;
}

Ref<GDBusConnection> session_bus() {
  return adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

std::string control_call(const char* method) {
  Ref<GDBusConnection> bus = session_bus();
  // Emit answers with an empty tuple and the other methods with one string, so the expected reply
  // type depends on the method.
  auto reply =
      call_method_sync(bus, fake_name, "/control", "test.FakeKGlobalAccel", method, nullptr,
                       method == std::string("Emit") ? "()" : "(s)", main_thread_call_timeout);
  if (!reply) {
    ADD_FAILURE() << "the fake KGlobalAccel did not answer " << method << ": "
                  << reply.error().message;
    // This is valid JSON, so state() can still parse it and returns a null value after the
    // recorded failure.
    return "null";
  }
  if (g_variant_n_children(*reply) == 0)
    return {};
  const char* text = nullptr;
  g_variant_get(*reply, "(&s)", &text);
  // The text points into the reply; the returned std::string copies it before the reply is
  // released.
  return text;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& ready_line) {
  std::vector<const char*> args;
  for (const std::string& arg : argv)
    args.push_back(arg.c_str());
  // GSubprocess reads the arguments up to a null pointer. The pointers borrow from argv, which
  // outlives the call.
  args.push_back(nullptr);
  ErrorSlot error;
  process_ = adopt(g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
      error.out()));
  if (!process_) {
    ADD_FAILURE() << "cannot start " << argv.front() << ": " << error.take().message;
    return;
  }
  // The child writes its line as soon as it is set up; a child that never
  // does fails the test at the read's deadline.
  std::string pending;
  const std::optional<std::string> line = read_line_within(
      g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process_))),
      pending);
  // No line at all compares unequal to any string, so a read that ran out of time leaves ready_
  // false.
  ready_ = line == ready_line;
  if (!ready_)
    ADD_FAILURE() << argv.front() << " said " << line.value_or("nothing");
}

ChildProcess::~ChildProcess() {
  if (!process_)
    return;
  g_subprocess_force_exit(process_);
  // Waiting after the kill makes sure that the child has ended when the destructor returns.
  g_subprocess_wait(process_, nullptr, nullptr);
}

std::string ChildProcess::pid() const {
  // GSubprocess gives no identifier once the child has ended; the result is then empty, as it is
  // when the start failed.
  const char* id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
  return id ? id : "";
}

std::vector<std::string> named_process_argv(const std::string& name, std::optional<int> uid) {
  std::vector<std::string> argv;
  if (uid) {
    // setpriv replaces itself with the command that follows, so the child's pid is the
    // interpreter's own.
    argv = {"setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid),
            "--clear-groups"};
  }
  // The kernel names a process after its executable; writing comm renames
  // the running interpreter. It waits until its standard input closes.
  argv.insert(argv.end(), {"/usr/bin/python3", "-c",
                           "import sys\n"
                           "open('/proc/self/comm', 'w').write(sys.argv[1])\n"
                           "print('ready', flush=True)\n"
                           "sys.stdin.read()\n",
                           name});
  return argv;
}

FakeKGlobalAccel::FakeKGlobalAccel(const nlohmann::ordered_json& seed) {
  const char* tmp = g_getenv("VESK_TEST_TMPDIR");
  seed_path_ = std::string(tmp ? tmp : g_get_tmp_dir()) + "/kglobalaccel-seed.json";
  // The seed has to be on disk before the script starts, which gets its path as an argument.
  write_file(seed_path_, seed.dump());
  const std::string script =
      std::string(g_getenv("VESK_TEST_SOURCE_DIR")) + "/tests/platform/kde/fake_kglobalaccel.py";
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", script, seed_path_});
}

FakeKGlobalAccel::~FakeKGlobalAccel() {
  // The process is ended first: while it lives it keeps the name, and the wait below could not
  // succeed.
  process_.reset();
  Ref<GDBusConnection> bus = session_bus();
  EXPECT_TRUE(iterate_until([&] { return !name_has_owner(bus, fake_name); }))
      << "the fake KGlobalAccel's name outlived it";
}

std::vector<std::string> FakeKGlobalAccel::calls() const {
  return nlohmann::ordered_json::parse(control_call("Calls")).get<std::vector<std::string>>();
}

nlohmann::ordered_json FakeKGlobalAccel::state() const {
  return nlohmann::ordered_json::parse(control_call("State"));
}

void FakeKGlobalAccel::emit_changed() const {
  control_call("Emit");
}

} // namespace vesk::test
