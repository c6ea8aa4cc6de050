#!/usr/bin/python3
"""A scripted dictation daemon for the shortcut controller's tests.

Serves the daemon's interface at /com/halvaren/Vesk/Dictation on the session
bus with the read-only text properties "Activation" and, while it has it,
"Shortcut". Writes "ready" once the object is served (without the name),
then takes one command per line on standard input and answers each with "ok"
once it is done (the bus has the message):

  own             own com.halvaren.Vesk.Dictation
  release         give the name up
  add-shortcut    gain "Shortcut" and announce it with PropertiesChanged
  drop-shortcut   lose "Shortcut" and announce it as invalidated
  pid             answers with its process id instead of "ok"
  restart-keeps   SIGUSR1 (a restart) leaves the name where it is
  restart-moves   SIGUSR1 takes the name over from a new connection, as a
                  restarted daemon does (the default)

With --shortcut it has "Shortcut" from the start. Ends when standard input
closes.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fakes"))
import scripted_service  # noqa: E402
from gi.repository import GLib  # noqa: E402

NAME = "com.halvaren.Vesk.Dictation"
OBJECT_PATH = "/com/halvaren/Vesk/Dictation"
INTERFACE = "com.halvaren.Vesk.Dictation"
INTROSPECTION = """
<node>
  <interface name="com.halvaren.Vesk.Dictation">
    <method name="Toggle"/>
    <property name="Activation" type="s" access="read"/>
    <property name="Shortcut" type="s" access="read"/>
  </interface>
</node>
"""

state = {"shortcut": "--shortcut" in sys.argv[1:], "restart-moves": True}
bus = scripted_service.session_bus()


def on_method_call(connection, sender, path, interface, method, parameters, invocation):
    invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    if name == "Activation":
        return GLib.Variant("s", "control")
    if name == "Shortcut" and state["shortcut"]:
        return GLib.Variant("s", "")
    # No value: GetAll leaves the property out, as a daemon without it does.
    return None


node = scripted_service.Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
bus.register_object(OBJECT_PATH, node.interfaces[0], on_method_call, on_get_property, None)
# Connections of earlier restarts, kept open while they own the name.
connections = [bus]


def properties_changed(changed, invalidated):
    bus.emit_signal(None, OBJECT_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    GLib.Variant("(sa{sv}as)", (INTERFACE, changed, invalidated)))


def own():
    scripted_service.own_name_or_exit(bus, NAME)


def release():
    scripted_service.release_name(bus, NAME)


def add_shortcut():
    state["shortcut"] = True
    properties_changed({"Shortcut": GLib.Variant("s", "")}, [])


def drop_shortcut():
    state["shortcut"] = False
    properties_changed({}, ["Shortcut"])


def restart():
    # A restarted daemon comes back under a new unique name.
    if not state["restart-moves"]:
        return GLib.SOURCE_CONTINUE
    fresh = scripted_service.session_bus(private=True)
    fresh.register_object(OBJECT_PATH, node.interfaces[0], on_method_call, on_get_property, None)
    scripted_service.release_name(connections[-1], NAME)
    scripted_service.own_name_or_exit(fresh, NAME)
    fresh.flush_sync(None)
    connections.append(fresh)
    return GLib.SOURCE_CONTINUE


def set_restart_moves(moves):
    state["restart-moves"] = moves


COMMANDS = {"own": own, "release": release, "add-shortcut": add_shortcut,
            "drop-shortcut": drop_shortcut, "restart-keeps": lambda: set_restart_moves(False),
            "restart-moves": lambda: set_restart_moves(True)}


def on_line(line):
    if line == "pid":
        print(os.getpid(), flush=True)
        return
    COMMANDS[line]()
    bus.flush_sync(None)
    print("ok", flush=True)


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 10, restart)  # SIGUSR1


scripted_service.say_ready()
scripted_service.run_until_input_ends(on_line)
