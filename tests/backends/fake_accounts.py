#!/usr/bin/python3
"""A scripted AccountsService for the user-language tests.

Owns org.freedesktop.Accounts on the bus named by DBUS_SYSTEM_BUS_ADDRESS
(the test's private bus standing in for the system bus). FindUserByName on
/org/freedesktop/Accounts knows only the name GLib gives for this user and
answers with /org/freedesktop/Accounts/User{uid}; that object answers Get of
org.freedesktop.DBus.Properties for ("org.freedesktop.Accounts.User",
"Language"). Writes "ready" once it owns the name, then takes one command
per line on standard input:

  mode MODE       how the next calls are answered; answers "ok":
                    answer        the user's path and the language
                    unknown-user  FindUserByName fails as for a stranger
                    stall         FindUserByName is never answered
                    non-string    Language is an int32
                    empty         Language is the empty string
                    wrong-type    FindUserByName answers with a string
  language TEXT   the language that Get gives (default sv_SE); answers "ok"
  delay MS        FindUserByName answers MS milliseconds late (a slow
                  service); answers "ok"
  calls           answers with the calls received since the last "calls",
                  each as "METHOD PATH INTERFACE ARGUMENTS", joined by " | "
                  ("none" when there was none)

Ends when standard input closes.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fakes"))
import scripted_service  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Accounts"
MANAGER_PATH = "/org/freedesktop/Accounts"
USER_PATH = "/org/freedesktop/Accounts/User%d" % os.getuid()
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Accounts">
    <method name="FindUserByName">
      <arg type="s" name="name" direction="in"/>
      <arg type="o" name="user" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg type="s" name="interface" direction="in"/>
      <arg type="s" name="property" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
  </interface>
</node>
"""
MODES = ("answer", "unknown-user", "stall", "non-string", "empty", "wrong-type")

mode = "answer"
language = "sv_SE"
calls = []
held = []  # invocations a stalled service never answers
delay_ms = 0


def find_user(name, invocation):
    if mode == "stall":
        held.append(invocation)
    elif mode == "unknown-user" or name != GLib.get_user_name():
        invocation.return_dbus_error("org.freedesktop.Accounts.Error.Failed",
                                     "Failed to look up user with name " + name)
    elif mode == "wrong-type":
        # return_value would refuse a reply that contradicts the
        # introspection, so the reply is sent as a message of its own.
        reply = Gio.DBusMessage.new_method_reply(invocation.get_message())
        reply.set_body(GLib.Variant("(s)", (USER_PATH,)))
        invocation.get_connection().send_message(reply, Gio.DBusSendMessageFlags.NONE)
    elif delay_ms:
        def answer():
            invocation.return_value(GLib.Variant("(o)", (USER_PATH,)))
            return GLib.SOURCE_REMOVE
        GLib.timeout_add(delay_ms, answer)
    else:
        invocation.return_value(GLib.Variant("(o)", (USER_PATH,)))


def get_property(interface, prop, invocation):
    if interface != "org.freedesktop.Accounts.User" or prop != "Language":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs",
                                     "No such property " + prop)
    elif mode == "non-string":
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("i", 7),)))
    elif mode == "empty":
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("s", ""),)))
    else:
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("s", language),)))


def on_method_call(connection, sender, path, interface, method, parameters, invocation):
    calls.append(" ".join((method, path, interface, parameters.print_(False))))
    if method == "FindUserByName":
        find_user(parameters.unpack()[0], invocation)
    else:
        get_property(*parameters.unpack(), invocation)


bus = scripted_service.system_bus()
scripted_service.serve(bus, INTROSPECTION, [MANAGER_PATH, USER_PATH], on_method_call)
scripted_service.own_name_or_exit(bus, NAME)


def run(line):
    global mode, language, calls, delay_ms
    command, _, argument = line.partition(" ")
    if command == "mode" and argument in MODES:
        mode = argument
        print("ok", flush=True)
    elif command == "language":
        language = argument
        print("ok", flush=True)
    elif command == "delay":
        delay_ms = int(argument)
        print("ok", flush=True)
    elif command == "calls":
        print(" | ".join(calls) if calls else "none", flush=True)
        calls = []
    else:
        sys.exit("fake accounts: unknown command " + line)


scripted_service.say_ready()
scripted_service.run_until_input_ends(run)
