#!/usr/bin/python3
"""A scripted dictation daemon that answers GetAll of its properties.

Owns com.halvaren.Vesk.Dictation on the session bus and serves
org.freedesktop.DBus.Properties at /com/halvaren/Vesk/Dictation. Writes
"ready" once it owns the name, then takes one command per line on standard
input:

  props TEXT   GetAll answers with the a{sv} dictionary TEXT (GVariant text
               form, "@a{sv} {}" for none); answers "ok"
  shape TEXT   GetAll answers with the reply body TEXT, a tuple of any type
               (sent past the introspection, which would refuse it);
               answers "ok"
  stall        GetAll is never answered; answers "ok"
  calls        answers with the arguments of the GetAll calls received since
               the last "calls", joined by " | " ("none" when there was none)

Ends when standard input closes.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fakes"))
import scripted_service  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

NAME = "com.halvaren.Vesk.Dictation"
OBJECT_PATH = "/com/halvaren/Vesk/Dictation"
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="GetAll">
      <arg type="s" name="interface" direction="in"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
  </interface>
</node>
"""

mode = "props"
answer = GLib.Variant.parse(None, "@a{sv} {}", None, None)
calls = []
held = []  # invocations a stalled daemon never answers


def on_method_call(connection, sender, path, interface, method, parameters, invocation):
    calls.append(parameters.print_(False))
    if mode == "stall":
        held.append(invocation)
    elif mode == "shape":
        reply = Gio.DBusMessage.new_method_reply(invocation.get_message())
        reply.set_body(answer)
        invocation.get_connection().send_message(reply, Gio.DBusSendMessageFlags.NONE)
    else:
        invocation.return_value(GLib.Variant.new_tuple(answer))


bus = scripted_service.session_bus()
scripted_service.serve(bus, INTROSPECTION, [OBJECT_PATH], on_method_call)
scripted_service.own_name_or_exit(bus, NAME)


def run(line):
    global mode, answer, calls
    command, _, argument = line.partition(" ")
    if command == "props":
        mode, answer = "props", GLib.Variant.parse(GLib.VariantType("a{sv}"), argument, None, None)
        print("ok", flush=True)
    elif command == "shape":
        mode, answer = "shape", GLib.Variant.parse(None, argument, None, None)
        print("ok", flush=True)
    elif command == "stall":
        mode = "stall"
        print("ok", flush=True)
    elif command == "calls":
        print(" | ".join(calls) if calls else "none", flush=True)
        calls = []
    else:
        sys.exit("fake daemon: unknown command " + line)


scripted_service.say_ready()
scripted_service.run_until_input_ends(run)
