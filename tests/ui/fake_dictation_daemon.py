#!/usr/bin/python3
"""A scripted dictation daemon for the sound preview's tests.

Owns the daemon's name on the session bus and serves PreviewSounds at
/com/halvaren/Vesk/Dictation (with --no-method, an interface without it),
then prints "ready". Commands, one per line on standard input, each
answered with one line:
  answer ok                  later calls succeed (the default)
  answer error NAME MESSAGE  later calls fail with that D-Bus error
  answer silent              later calls get no reply at all
  calls                      the calls so far, ";"-separated, each as
                             "METHOD PATH INTERFACE SIGNATURE ARGUMENTS FLAGS"
Ends when standard input closes.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "fakes"))
import scripted_service  # noqa: E402
from gi.repository import Gio  # noqa: E402

NAME = "com.halvaren.Vesk.Dictation"
OBJECT_PATH = "/com/halvaren/Vesk/Dictation"
METHOD = '<method name="PreviewSounds"><arg type="s" name="sound_set" direction="in"/></method>'
INTROSPECTION = """
<node>
  <interface name="com.halvaren.Vesk.Dictation">
    %s
    <method name="Toggle"/>
  </interface>
</node>
""" % ("" if "--no-method" in sys.argv[1:] else METHOD)

answer = ["ok"]
calls = []
unanswered = []  # silent calls stay referenced, so that nothing replies


def on_method_call(connection, sender, path, interface, method, parameters, invocation):
    flags = invocation.get_message().get_flags()
    no_auto_start = "no-auto-start" if flags & Gio.DBusMessageFlags.NO_AUTO_START else "auto-start"
    calls.append(" ".join([method, path, interface, parameters.get_type_string(),
                           parameters.print_(False), no_auto_start]))
    if answer[0] == "ok":
        invocation.return_value(None)
    elif answer[0] == "silent":
        unanswered.append(invocation)
    else:
        invocation.return_dbus_error(answer[1], answer[2])


def on_line(line):
    words = line.split(" ", 3)
    if words[0] == "answer":
        answer[:] = words[1:] if words[1] != "error" else ["error", words[2], words[3]]
        print("ok", flush=True)
    elif words[0] == "calls":
        print(";".join(calls), flush=True)
    else:
        print("unknown command " + line, flush=True)


bus = scripted_service.session_bus()
scripted_service.serve(bus, INTROSPECTION, [OBJECT_PATH], on_method_call)
scripted_service.own_name_or_exit(bus, NAME)
scripted_service.say_ready()
scripted_service.run_until_input_ends(on_line)
