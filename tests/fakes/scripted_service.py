"""The frame of the tests' scripted D-Bus services.

Their connection to the session bus, the objects they serve from
introspection XML, the name they own, the "ready" line they print and the
main loop that gives them standard input line by line and ends when it
closes. A script imports it from this directory (it puts the directory on
sys.path from its own location) before it imports gi.repository.
"""

import os
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DO_NOT_QUEUE = 4
PRIMARY_OWNER = 1
# Bounds a call of the message bus itself, which answers at once.
BUS_CALL_TIMEOUT_MS = 5000


def session_bus(private=False):
    """The session bus of DBUS_SESSION_BUS_ADDRESS: the process's shared
    connection, or with `private` a connection of its own (a second unique
    name on the same bus)."""
    if not private:
        return Gio.bus_get_sync(Gio.BusType.SESSION, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(GLib.getenv("DBUS_SESSION_BUS_ADDRESS"), flags,
                                                   None, None)


def system_bus():
    """A connection of its own to the bus of DBUS_SYSTEM_BUS_ADDRESS: the
    test's private bus standing in for the system bus."""
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(GLib.getenv("DBUS_SYSTEM_BUS_ADDRESS"), flags,
                                                   None, None)


def serve(bus, introspection, paths, on_method_call):
    """Serves the interfaces of the introspection XML, the n-th at the n-th
    of `paths`, all through `on_method_call`."""
    node = Gio.DBusNodeInfo.new_for_xml(introspection)
    for interface, path in zip(node.interfaces, paths):
        bus.register_object(path, interface, on_method_call, None, None)


def _call_bus(bus, method, arguments):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          method, arguments, GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                          BUS_CALL_TIMEOUT_MS, None)
    return reply.unpack()[0]


def request_name(bus, name):
    """Asks for `name` without queueing; gives the bus's answer code
    (PRIMARY_OWNER when the connection owns it now)."""
    return _call_bus(bus, "RequestName", GLib.Variant("(su)", (name, DO_NOT_QUEUE)))


def own_name_or_exit(bus, name):
    """Owns `name`, or prints "could not own NAME" where the ready line would
    stand and exits with status 1."""
    if request_name(bus, name) != PRIMARY_OWNER:
        print("could not own " + name, flush=True)
        sys.exit(1)


def release_name(bus, name):
    _call_bus(bus, "ReleaseName", GLib.Variant("(s)", (name,)))


def say_ready():
    print("ready", flush=True)


def run_until_input_ends(on_line=None):
    """Runs the main loop, giving each line of standard input (decoded,
    without its newline) to `on_line`; returns once standard input closes."""
    loop = GLib.MainLoop()
    pending = b""

    def on_input(fd, condition):
        nonlocal pending
        data = os.read(fd, 4096)
        if not data:
            loop.quit()
            return GLib.SOURCE_REMOVE
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if on_line is not None:
                on_line(line.decode())
        return GLib.SOURCE_CONTINUE

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, 0, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          on_input)
    loop.run()
