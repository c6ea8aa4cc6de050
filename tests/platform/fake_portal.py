#!/usr/bin/python3
"""A scripted desktop portal for the appearance tests.

Owns org.freedesktop.portal.Desktop on the session bus named by
DBUS_SESSION_BUS_ADDRESS and serves ReadAll of org.freedesktop.portal.Settings
at /org/freedesktop/portal/desktop from the settings it was given. Writes
"ready" once it owns the name, then takes one command per line on standard
input and answers each with "ok" when it is done (signals flushed):

  set KEY TYPE VALUE            store a setting that ReadAll returns
  emit NAMESPACE KEY TYPE VALUE emit SettingChanged as the portal
  stranger NAMESPACE KEY TYPE VALUE
                                emit the same from another connection that
                                owns no name

VALUE is GVariant text of TYPE. With --silent, ReadAll is never answered;
with --namespace NAME the stored settings are returned under NAME instead of
org.freedesktop.appearance. Ends when standard input closes.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fakes"))
import scripted_service  # noqa: E402
from gi.repository import GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>
"""
silent = "--silent" in sys.argv[1:]
namespace = "org.freedesktop.appearance"
if "--namespace" in sys.argv[1:]:
    namespace = sys.argv[sys.argv.index("--namespace") + 1]

settings = {}
held = []  # unanswered invocations of a silent portal


def on_method_call(connection, sender, path, interface, method, parameters, invocation):
    if silent:
        held.append(invocation)
        return
    reply = GLib.Variant("(a{sa{sv}})", ({namespace: settings},))
    invocation.return_value(reply)


bus = scripted_service.session_bus(private=True)
scripted_service.serve(bus, INTROSPECTION, [OBJECT_PATH], on_method_call)
scripted_service.own_name_or_exit(bus, NAME)
stranger = None


def value_of(type_text, value_text):
    return GLib.Variant.parse(GLib.VariantType(type_text), value_text, None, None)


def emit(connection, parts):
    ns, key, type_text = parts[0], parts[1], parts[2]
    value = value_of(type_text, " ".join(parts[3:]))
    connection.emit_signal(None, OBJECT_PATH, INTERFACE, "SettingChanged",
                           GLib.Variant("(ssv)", (ns, key, value)))
    connection.flush_sync(None)


def run(line):
    global stranger
    words = line.split(" ")
    if words[0] == "set":
        settings[words[1]] = value_of(words[2], " ".join(words[3:]))
    elif words[0] == "emit":
        emit(bus, words[1:])
    elif words[0] == "stranger":
        if stranger is None:
            stranger = scripted_service.session_bus(private=True)
        emit(stranger, words[1:])
    else:
        sys.exit("fake portal: unknown command " + line)
    print("ok", flush=True)


scripted_service.say_ready()
scripted_service.run_until_input_ends(run)
