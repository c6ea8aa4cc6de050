#!/usr/bin/python3
"""A scripted KGlobalAccel for what the KDE shortcut tests cannot make the
real kglobalaccel5 do: a component that never appears or appears late, a
call that fails, and a record of every call made.

Owns org.kde.kglobalaccel on the session bus and serves the methods of
org.kde.KGlobalAccel at /kglobalaccel, with the real service's signatures,
over an in-memory table of components, actions and key sequences, seeded
from the JSON file given as the first argument:

  {"components": {UNIQUE: {"friendly": TEXT,
                           "actions": {UNIQUE: {"friendly": TEXT,
                                                "keys": [[INT, ...], ...]}}}},
   "appear_after": N,      # getComponent answers NoSuchComponent N times
                           # after each doRegister of a new component; -1: always
   "fail": {METHOD: MESSAGE}}      # METHOD answers an error

Every call of the service's interface is recorded as "METHOD ARGUMENTS-AS-JSON".
The control interface test.FakeKGlobalAccel at /control gives the record
(Calls), the table (State) and emits yourShortcutsChanged (Emit). Prints
"ready" once it owns the name; ends when standard input closes.
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "fakes"))
import scripted_service  # noqa: E402
from gi.repository import GLib  # noqa: E402

NAME = "org.kde.kglobalaccel"
PATH = "/kglobalaccel"
INTERFACE = "org.kde.KGlobalAccel"
NO_SUCH_COMPONENT = "org.kde.kglobalaccel.NoSuchComponent"
XML = """
<node>
  <interface name="org.kde.KGlobalAccel">
    <method name="allMainComponents"><arg direction="out" type="aas"/></method>
    <method name="shortcutKeys">
      <arg direction="in" type="as"/><arg direction="out" type="a(ai)"/>
    </method>
    <method name="setForeignShortcutKeys">
      <arg direction="in" type="as"/><arg direction="in" type="a(ai)"/>
    </method>
    <method name="doRegister"><arg direction="in" type="as"/></method>
    <method name="getComponent">
      <arg direction="in" type="s"/><arg direction="out" type="o"/>
    </method>
    <method name="unregister">
      <arg direction="in" type="s"/><arg direction="in" type="s"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="globalShortcutsByKey">
      <arg direction="in" type="(ai)"/><arg direction="in" type="(i)"/>
      <arg direction="out" type="a(ssssssaiai)"/>
    </method>
    <signal name="yourShortcutsChanged">
      <arg type="as"/><arg type="a(ai)"/>
    </signal>
  </interface>
  <interface name="test.FakeKGlobalAccel">
    <method name="Calls"><arg direction="out" type="s"/></method>
    <method name="State"><arg direction="out" type="s"/></method>
    <method name="Emit"/>
  </interface>
</node>
"""

with open(sys.argv[1]) as seed_file:
    seed = json.load(seed_file)
components = seed.get("components", {})
appear_after = seed.get("appear_after", 0)
fail = seed.get("fail", {})
pending = {}
calls = []


def component_path(name):
    return "/component/" + "".join(c if c.isalnum() else "_" for c in name)


def action_of(component, action):
    return components.get(component, {}).get("actions", {}).get(action)


def serve(method, args, invocation):
    if method == "allMainComponents":
        names = [[name, entry.get("friendly", "")] for name, entry in components.items()]
        return GLib.Variant("(aas)", (names,))
    if method == "shortcutKeys":
        found = action_of(args[0][0], args[0][1])
        keys = found.get("keys", []) if found else []
        return GLib.Variant("(a(ai))", ([(k,) for k in keys],))
    if method == "setForeignShortcutKeys":
        component, action = args[0][0], args[0][1]
        if component in components:
            actions = components[component].setdefault("actions", {})
            actions.setdefault(action, {"friendly": ""})["keys"] = [list(s[0]) for s in args[1]]
        return None
    if method == "doRegister":
        component, action, component_friendly, action_friendly = args[0]
        if component not in components:
            components[component] = {"friendly": component_friendly, "actions": {}}
            pending[component] = appear_after
        components[component]["actions"].setdefault(
            action, {"friendly": action_friendly, "keys": []})
        return None
    if method == "getComponent":
        left = pending.get(args[0], 0)
        if args[0] not in components or left != 0:
            if left > 0:
                pending[args[0]] = left - 1
            invocation.return_dbus_error(NO_SUCH_COMPONENT, "no such component " + args[0])
            return False
        return GLib.Variant("(o)", (component_path(args[0]),))
    if method == "unregister":
        actions = components.get(args[0], {}).get("actions", {})
        existed = actions.pop(args[1], None) is not None
        return GLib.Variant("(b)", (existed,))
    if method == "globalShortcutsByKey":
        key = args[0][0][0] if args[0][0] else 0
        records = []
        for name, entry in components.items():
            for action, info in entry.get("actions", {}).items():
                keys = info.get("keys", [])
                if any(s and s[0] == key for s in keys):
                    records.append((action, info.get("friendly", ""), name,
                                    entry.get("friendly", ""), "", "",
                                    [s[0] for s in keys if s], []))
        return GLib.Variant("(a(ssssssaiai))", (records,))
    raise KeyError(method)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if interface == "test.FakeKGlobalAccel":
        if method == "Calls":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(calls),)))
        elif method == "State":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(components),)))
        else:
            connection.emit_signal(None, PATH, INTERFACE, "yourShortcutsChanged",
                                   GLib.Variant("(asa(ai))", (["x", "_launch", "", ""], [])))
            invocation.return_value(None)
        return
    args = parameters.unpack()
    calls.append(method + " " + json.dumps(list(args), separators=(",", ":")))
    if method in fail:
        invocation.return_dbus_error("org.kde.kglobalaccel.Failed", fail[method])
        return
    reply = serve(method, args, invocation)
    if reply is not False:
        invocation.return_value(reply)


bus = scripted_service.session_bus()
scripted_service.serve(bus, XML, [PATH, "/control"], on_call)
scripted_service.own_name_or_exit(bus, NAME)
scripted_service.say_ready()
scripted_service.run_until_input_ends()

