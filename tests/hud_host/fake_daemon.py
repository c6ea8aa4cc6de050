#!/usr/bin/python3
"""A scripted dictation daemon for the HUD host's tests.

Serves RegisterClient and UnregisterClient at /com/halvaren/Vesk/Dictation on
the session bus and takes or gives up the daemon's bus name on the commands
"own" and "release", one per line on standard input; ends when standard
input closes. Every call and name change is appended as a line to the events
file given as the first argument, which the fake HUD writes to as well, so
that the file shows the order of what happened. With --fail-register,
RegisterClient answers with an error.
"""

import os
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "com.halvaren.Vesk.Dictation"
OBJECT_PATH = "/com/halvaren/Vesk/Dictation"
INTROSPECTION = """
<node>
  <interface name="com.halvaren.Vesk.Dictation">
    <method name="RegisterClient"/>
    <method name="UnregisterClient"/>
  </interface>
</node>
"""
DO_NOT_QUEUE = 4
PRIMARY_OWNER = 1

events_path = sys.argv[1]
fail_register = "--fail-register" in sys.argv[2:]


def record(line):
    with open(events_path, "a") as events:
        events.write(line + "\n")


def on_method_call(connection, sender, path, interface, method, parameters, invocation):
    record("daemon " + method)
    if method == "RegisterClient" and fail_register:
        invocation.return_dbus_error("com.halvaren.Vesk.Dictation.Error.Refused", "not today")
    else:
        invocation.return_value(None)


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
bus.register_object(OBJECT_PATH, node.interfaces[0], on_method_call, None, None)


def call_bus(method, arguments):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          method, arguments, GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 1000,
                          None)
    return reply.unpack()[0]


def own():
    result = call_bus("RequestName", GLib.Variant("(su)", (NAME, DO_NOT_QUEUE)))
    record("daemon owned" if result == PRIMARY_OWNER else "daemon could not own %d" % result)


def release():
    call_bus("ReleaseName", GLib.Variant("(s)", (NAME,)))
    record("daemon released")


COMMANDS = {"own": own, "release": release}
loop = GLib.MainLoop()
pending = b""


def on_input(fd, condition):
    global pending
    data = os.read(fd, 4096)
    if not data:
        loop.quit()
        return GLib.SOURCE_REMOVE
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        COMMANDS[line.decode()]()
    return GLib.SOURCE_CONTINUE


GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, 0, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_input)
record("daemon ready")
loop.run()
