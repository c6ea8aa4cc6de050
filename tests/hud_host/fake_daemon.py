#!/usr/bin/python3
"""A scripted dictation daemon for the HUD host's tests.

Serves RegisterClient and UnregisterClient at /com/halvaren/Vesk/Dictation on
the session bus and takes or gives up the daemon's bus name on the commands
"own" and "release", one per line on standard input, and answers Sync once
it has handled every call before it; ends when standard
input closes. Every call and name change is appended as a line to the events
file given as the first argument, which the fake HUD writes to as well, so
that the file shows the order of what happened. With --fail-register,
RegisterClient answers with an error.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fakes"))
import scripted_service  # noqa: E402

NAME = "com.halvaren.Vesk.Dictation"
OBJECT_PATH = "/com/halvaren/Vesk/Dictation"
INTROSPECTION = """
<node>
  <interface name="com.halvaren.Vesk.Dictation">
    <method name="RegisterClient"/>
    <method name="UnregisterClient"/>
    <method name="Sync"/>
  </interface>
</node>
"""

events_path = sys.argv[1]
fail_register = "--fail-register" in sys.argv[2:]


def record(line):
    with open(events_path, "a") as events:
        events.write(line + "\n")


def on_method_call(connection, sender, path, interface, method, parameters, invocation):
    # Sync is the tests' own: handled in turn with the calls before it, it
    # shows that they were, and is not recorded.
    if method == "Sync":
        invocation.return_value(None)
        return
    record("daemon " + method)
    if method == "RegisterClient" and fail_register:
        invocation.return_dbus_error("com.halvaren.Vesk.Dictation.Error.Refused", "not today")
    else:
        invocation.return_value(None)


bus = scripted_service.session_bus()
scripted_service.serve(bus, INTROSPECTION, [OBJECT_PATH], on_method_call)


def own():
    result = scripted_service.request_name(bus, NAME)
    record("daemon owned" if result == scripted_service.PRIMARY_OWNER
           else "daemon could not own %d" % result)


def release():
    scripted_service.release_name(bus, NAME)
    record("daemon released")


COMMANDS = {"own": own, "release": release}
record("daemon ready")
scripted_service.run_until_input_ends(lambda line: COMMANDS[line]())
