// Private bus daemons and line-driven helper processes for the tests.
#include "bus_fixtures.hpp"

#include <gio/gunixinputstream.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vesk::test {

namespace {

// The installed-service checks and the constructors' copies both use these directories, so a name
// that passes the check is also the file that gets copied.
constexpr const char* system_service_dir = "/usr/share/dbus-1/services";
constexpr const char* system_bus_service_dir = "/usr/share/dbus-1/system-services";

// Builds the session bus's configuration. The daemon picks a socket name of its own inside `dir`,
// which is why the address has to be read back from it. The only service directory is
// `dir`/services, so just the names copied there can be activated, whatever else the machine has
// installed.
std::string bus_config(const std::filesystem::path& dir) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <keep_umask/>\n"
         "  <listen>unix:dir=" +
         dir.string() +
         "</listen>\n"
         "  <servicedir>" +
         (dir / "services").string() +
         "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// No <user>, <pidfile> or <servicehelper>: the daemon stays this user and
// starts services itself, with its own environment, as a session bus does.
std::string system_bus_config(const std::filesystem::path& dir) {
  // The bus listens twice. The socket in `dir` is reachable from outside the mount namespace and
  // is the one the test connects to. The one under /run is the usual system bus path, and exists
  // only on the tmpfs that the start script mounts there.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>system</type>\n"
         "  <listen>unix:path=" +
         (dir / "system_bus_socket").string() +
         "</listen>\n"
         "  <listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <servicedir>" +
         (dir / "services").string() +
         "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Run by unshare in the new mount namespace: $1 the configuration, $2 the
// user ids to name (space-separated), then pairs of a directory of the
// test's and the system directory it covers. The bus admits only users the
// user database names; the machine's own lookup (nss-systemd) reads user
// records from /run/userdb, which here is the namespace's own.
constexpr const char* system_bus_script =
    "set -e\n"
    "mount -t tmpfs -o mode=0755 tmpfs /run\n"
    "mkdir -p /run/dbus /run/userdb\n"
    "config=$1\n"
    "for uid in $2; do\n"
    "  printf '{\"userName\":\"stranger-%s\",\"uid\":%s,\"gid\":%s}\\n' $uid $uid $uid \\\n"
    "    >/run/userdb/stranger-$uid.user\n"
    "  ln -s stranger-$uid.user /run/userdb/$uid.user\n"
    "done\n"
    "shift 2\n"
    "while [ $# -gt 0 ]; do\n"
    "  mount --bind \"$1\" \"$2\"\n"
    "  shift 2\n"
    "done\n"
    "exec dbus-daemon --config-file=\"$config\" --nofork --nopidfile --print-address=1\n";

// The process ids of the connections owning `names` on the bus now.
std::vector<guint32> owner_pids(GDBusConnection* connection,
                                const std::vector<std::string>& names) {
  std::vector<guint32> pids;
  // Without a live connection there is nobody to ask, so the result is empty and the caller waits
  // for no service.
  if (g_dbus_connection_is_closed(connection))
    return pids;
  for (const std::string& name : names) {
    // A name without an owner gives an error reply, which is simply skipped: an activatable
    // service that was not started has no process to wait for. The expected type "(u)" makes any
    // other answer count as a failure as well.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) {
      guint32 pid = 0;
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
      pids.push_back(pid);
    }
  }
  return pids;
}

// Whether a process is gone or only a zombie nobody reaps.
bool process_ended(guint32 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat)
    return true;
  std::string line;
  std::getline(stat, line);
  // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses.
  // Searching from the end finds the right bracket: in "42 (a) b) Z 1" the last one is followed by
  // a space and then the state Z. A line cut short, or empty because the process went away after
  // the open, counts as ended.
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

} // namespace

PrivateBus::PrivateBus(const std::vector<std::string>& activatable) : activatable_(activatable) {
  std::filesystem::create_directories(dir_ / "services");
  std::filesystem::create_directories(dir_ / "config");
  std::filesystem::create_directories(dir_ / "xdg");
  std::filesystem::create_directories(dir_ / "data");
  for (const std::string& name : activatable) {
    const std::string file = name + ".service";
    // Checked ahead of the copy so that a missing package is named in the message, and not just a
    // failed file operation.
    if (!session_service_installed(name))
      throw std::runtime_error(name + " cannot be started: " + system_service_dir + " has no " +
                               file + " (is its package installed?)");
    std::filesystem::copy_file(std::filesystem::path(system_service_dir) / file,
                               dir_ / "services" / file);
  }
  write_file(dir_ / "bus.conf", bus_config(dir_.path()));

  Ref<GSubprocessLauncher> launcher = adopt(
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE)));
  // The daemon passes its environment on to the services it starts, so these directories keep the
  // services' configuration and data apart from the user's own.
  g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (dir_ / "config").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_DIRS", (dir_ / "xdg").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir_ / "data").c_str(), TRUE);
  // The daemon's and its services' chatter stays out of the test's output.
  g_subprocess_launcher_set_stderr_file_path(launcher, (dir_ / "bus.log").c_str());
  const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
  ErrorSlot error;
  daemon_ =
      adopt(g_subprocess_launcher_spawn(launcher, error.out(), "dbus-daemon", config.c_str(),
                                        "--nofork", "--nopidfile", "--print-address=1", nullptr));
  if (!daemon_)
    throw std::runtime_error("cannot start dbus-daemon: " + error.take().message);
  // The daemon was told to print its address on descriptor 1, which is this pipe. The blocking
  // read therefore also waits for the daemon to be listening, and the end of the stream without a
  // line means that it has exited.
  Ref<GDataInputStream> out = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_)));
  GCharPtr line(g_data_input_stream_read_line_utf8(out, nullptr, nullptr, nullptr));
  if (!line)
    throw std::runtime_error("dbus-daemon gave no address");
  address_ = line.str();
  // A connection of the fixture's own, apart from GIO's shared session bus. The message-bus flag
  // makes GDBus register with the daemon, without which no bus call would be answered.
  connection_ = adopt(g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection_)
    throw std::runtime_error("cannot connect to the private bus: " + error.take().message);
  // stop() ends the daemon under this connection. With exit-on-close set, GDBus would end the test
  // process with it.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

// Runs before the members are destroyed, so the daemon and its services are gone by the time dir_
// is.
PrivateBus::~PrivateBus() {
  stop();
}

void PrivateBus::stop() {
  if (!daemon_)
    return;
  // Has to come before the signal, since only the running bus can tell which processes own the
  // names.
  const std::vector<guint32> services = owner_pids(connection_, activatable_);
  g_subprocess_send_signal(daemon_, SIGTERM);
  g_subprocess_wait(daemon_, nullptr, nullptr);
  // Clearing the handle turns a second stop() into a no-op, so a test may stop the bus early and
  // leave the destructor nothing to do.
  daemon_.reset();
  // A service leaves once its bus is gone; wait so that it writes nothing
  // into the temporary directory after the test removed it.
  for (guint32 pid : services)
    EXPECT_TRUE(iterate_until([&] { return process_ended(pid); }))
        << "service " << pid << " outlived its bus";
}

PrivateSystemBus::PrivateSystemBus(const std::vector<std::string>& activatable,
                                   const std::vector<std::filesystem::path>& private_dirs,
                                   const std::vector<int>& strangers)
    : activatable_(activatable) {
  // Open to every user's search (the harness's own directory is not): a
  // test may connect as another user.
  std::string pattern = (temp_dir_open_to_others() / "vesk-system-bus-XXXXXX").string();
  // g_mkdtemp_full() replaces the X characters in place, so `pattern` holds the real path
  // afterwards. Mode 0711 lets other users pass through to the socket without being able to list
  // the directory.
  if (!g_mkdtemp_full(pattern.data(), 0711))
    throw std::runtime_error("cannot create the system bus's directory");
  dir_ = pattern;
  std::filesystem::create_directories(dir_ / "services");
  for (const std::string& name : activatable) {
    const std::string file = name + ".service";
    std::filesystem::copy_file(std::filesystem::path(system_bus_service_dir) / file,
                               dir_ / "services" / file);
  }
  write_file(dir_ / "bus.conf", system_bus_config(dir_));

  // Root's namespace is a mount namespace alone; any other user's sits in a
  // user namespace that maps that user alone and keeps only the capability
  // to mount, as the harness gives a program its own mounts.
  std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private", "--"};
  if (geteuid() != 0)
    argv = {"unshare",
            "--user",
            "--map-current-user",
            "--keep-caps",
            "--mount",
            "--propagation",
            "private",
            "--",
            "setpriv",
            "--inh-caps=-all,+sys_admin",
            "--ambient-caps=-all,+sys_admin",
            "--bounding-set=-all,+sys_admin",
            "--"};
  // "sh" becomes $0, so the configuration is $1, the user ids follow as $2, and the directory
  // pairs start at $3. The script relies on exactly this order.
  argv.insert(argv.end(), {"/bin/sh", "-c", system_bus_script, "sh", (dir_ / "bus.conf").string()});
  std::string uids;
  // Joins the ids with single spaces: 1001 and 1002 become "1001 1002". The string is passed even
  // when empty, since the script shifts two arguments away before it reads the pairs.
  for (int uid : strangers)
    uids += (uids.empty() ? "" : " ") + std::to_string(uid);
  argv.push_back(uids);
  for (const std::filesystem::path& dir : private_dirs) {
    // The test's directory is the source of the bind mount and `dir` its target, so each pair is
    // pushed in that order. The source is created here because a bind mount needs it to exist.
    const std::filesystem::path own = private_dir(dir);
    std::filesystem::create_directories(own);
    argv.push_back(own.string());
    argv.push_back(dir.string());
  }
  std::vector<const char*> args;
  // These pointers refer into argv's strings, so argv must not change from here until the process
  // is spawned.
  for (const std::string& arg : argv)
    args.push_back(arg.c_str());
  args.push_back(nullptr);

  // The address is known beforehand because the configuration fixes the socket path. The line read
  // from the daemon further down only tells that it is up.
  address_ = "unix:path=" + (dir_ / "system_bus_socket").string();
  Ref<GSubprocessLauncher> launcher = adopt(
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE)));
  g_subprocess_launcher_setenv(launcher, "DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
  // The harness makes criticals fatal for the test, not for the services.
  g_subprocess_launcher_unsetenv(launcher, "G_DEBUG");
  g_subprocess_launcher_set_stderr_file_path(launcher, (dir_ / "bus.log").c_str());
  ErrorSlot error;
  daemon_ = adopt(g_subprocess_launcher_spawnv(launcher, args.data(), error.out()));
  if (!daemon_)
    throw std::runtime_error("cannot start the system bus: " + error.take().message);
  Ref<GDataInputStream> out = adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_)));
  // The script stops at its first failing command, which closes the pipe without a line. The
  // reason is then in the log, since the launcher sends standard error there.
  GCharPtr line(g_data_input_stream_read_line_utf8(out, nullptr, nullptr, nullptr));
  if (!line)
    throw std::runtime_error("the system bus did not start: " + read_file(dir_ / "bus.log"));
  connection_ = adopt(g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection_)
    throw std::runtime_error("cannot connect to the system bus: " + error.take().message);
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

// dir_ is a plain path here and has to be removed by hand, after stop() has waited for whatever
// may still write into it. The error_code overload keeps a failed removal from throwing out of the
// destructor.
PrivateSystemBus::~PrivateSystemBus() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Tells whether this machine can run the fixture at all. Root needs only the unshare program; for
// other users a trial run with a user and a mount namespace decides, and its answer is kept for
// the life of the process.
bool PrivateSystemBus::available() {
  const GCharPtr unshare(g_find_program_in_path("unshare"));
  if (!unshare)
    return false;
  if (geteuid() == 0)
    return true;
  // Some machines refuse a user namespace to users other than root.
  static const bool user_namespace = [] {
    const char* argv[] = {"unshare", "--user", "--map-current-user", "--keep-caps", "--mount", "--",
                          "true",    nullptr};
    int status = 0;
    // Both parts are needed: g_spawn_sync() succeeds as soon as the program ran, and only the wait
    // status shows whether unshare was refused.
    return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDERR_TO_DEV_NULL),
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
  }();
  return user_namespace;
}

// relative_path() drops the leading slash, so /etc/demo maps to private/etc/demo under dir_.
// Joined as an absolute path it would replace dir_ altogether.
std::filesystem::path PrivateSystemBus::private_dir(const std::filesystem::path& dir) const {
  return dir_ / "private" / dir.relative_path();
}

void PrivateSystemBus::stop() {
  if (!daemon_)
    return;
  const std::vector<guint32> services = owner_pids(connection_, activatable_);
  // The signal reaches dbus-daemon itself: unshare, setpriv and the shell each replace themselves
  // by exec, so the process started here has become the daemon.
  g_subprocess_send_signal(daemon_, SIGTERM);
  g_subprocess_wait(daemon_, nullptr, nullptr);
  daemon_.reset();
  for (guint32 pid : services)
    EXPECT_TRUE(iterate_until([&] { return process_ended(pid); }))
        << "service " << pid << " outlived its bus";
}

bool system_service_installed(const std::string& name) {
  return std::filesystem::is_regular_file(std::filesystem::path(system_bus_service_dir) /
                                          (name + ".service"));
}

// Changes the environment for services the bus starts from now on; those already running keep
// theirs. It therefore has to be called before the first use of a service that needs the
// variables.
void PrivateBus::set_activation_environment(const std::map<std::string, std::string>& variables) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [name, value] : variables)
    g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
  ErrorSlot error;
  // g_variant_new() ends the builder while making the argument, so the builder needs no clearing,
  // even when the call fails.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "UpdateActivationEnvironment", g_variant_new("(a{ss})", &builder), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  if (!reply)
    throw std::runtime_error("the bus refused the environment: " + error.take().message);
  g_variant_unref(reply);
}

bool session_service_installed(const std::string& name) {
  return std::filesystem::is_regular_file(std::filesystem::path(system_service_dir) /
                                          (name + ".service"));
}

// The bus handles the messages of one connection in order, so an answer to this harmless call
// shows that everything sent earlier on the same connection, such as a match rule, has been dealt
// with. It says nothing about other connections.
void round_trip(GDBusConnection* connection) {
  ErrorSlot error;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
  if (!reply)
    throw std::runtime_error("the bus did not answer: " + error.take().message);
  g_variant_unref(reply);
}

// Starts the helper and returns only after it has printed "ready", so a test can send commands
// straight away. The variables in `env` are added to the inherited environment or replace entries
// in it.
ScriptedService::ScriptedService(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env) {
  Ref<GSubprocessLauncher> launcher = adopt(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE)));
  for (const auto& [name, value] : env)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  std::vector<const char*> args;
  for (const std::string& arg : argv)
    args.push_back(arg.c_str());
  args.push_back(nullptr);
  ErrorSlot error;
  process_ = adopt(g_subprocess_launcher_spawnv(launcher, args.data(), error.out()));
  if (!process_)
    throw std::runtime_error("cannot start " + argv.front() + ": " + error.take().message);
  // The descriptor still belongs to the subprocess's stream: it is valid as long as process_ is
  // and must not be closed here.
  out_fd_ = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process_)));
  const std::string ready = read_line();
  if (ready != "ready")
    throw std::runtime_error(argv.back() + " did not get ready: " + ready);
}

// A closed standard input is the helper's sign to finish. If it has not ended within 60 seconds
// the test fails and the process is killed, so that the final wait cannot hang.
ScriptedService::~ScriptedService() {
  g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
  // GIO reaps the child on a thread of its own; its identifier goes then.
  if (!iterate_until([&] { return !g_subprocess_get_identifier(process_); },
                     std::chrono::seconds(60))) {
    ADD_FAILURE() << "a scripted service did not end when its input closed";
    g_subprocess_force_exit(process_);
  }
  g_subprocess_wait(process_, nullptr, nullptr);
}

// Empty once the process has ended, because GIO then no longer gives out an identifier.
std::string ScriptedService::process_id() const {
  const char* identifier = g_subprocess_get_identifier(process_);
  return identifier ? identifier : "";
}

std::string ScriptedService::read_line() {
  return read_line_within(out_fd_, pending_).value_or("");
}

// One line out, one line back. A newline inside `line` would make two commands of it and shift
// every later reply by one. Write errors are not reported here, so callers have to compare the
// reply, which is empty when no line came.
std::string ScriptedService::command(const std::string& line) {
  const std::string text = line + "\n";
  g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(), text.size(),
                            nullptr, nullptr, nullptr);
  g_output_stream_flush(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
  return read_line();
}

std::vector<std::string> fake_portal_argv(const std::vector<std::string>& options) {
  return python_script_argv("tests/platform/fake_portal.py", options);
}

// Binds and listens but accepts nothing, so a client's connect() succeeds and its handshake then
// goes unanswered.
MuteBus::MuteBus() : path_(dir_.path() / "bus") {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = path_.string();
  // sun_path has a fixed size and must also hold the terminating null, so a path exactly as long
  // as the array is already refused. The copy below takes size() + 1 bytes for that reason.
  if (fd_ < 0 || path.size() >= sizeof address.sun_path)
    throw std::runtime_error("no socket for the mute bus");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A backlog far above what a test connects keeps every connect() taken.
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 64) != 0)
    throw std::runtime_error("the mute bus cannot listen on " + path);
}

MuteBus::~MuteBus() {
  if (fd_ >= 0)
    close(fd_);
}

} // namespace vesk::test
