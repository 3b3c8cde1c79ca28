#!/usr/bin/python3
"""A stand-in for the maker's updater, for tests and the demo.

Owns the name Tarvik.TarvikUpdater on the session bus that
DBUS_SESSION_BUS_ADDRESS names, answers RegisterApplication,
UnregisterApplication and PingStat, and appends each call as one JSON line
{"method": ..., "args": [...]} (UTF-8, not escaped) to the file given by --record. Prints READY
once the name is owned; exits on SIGTERM or SIGINT, and with code 1 when the
name is taken or lost.

  --answer ok      reply to every call (default)
  --answer error   reply to every call with a D-Bus error
  --answer never   record the call and never reply (a hung updater)
"""

import argparse
import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "Tarvik.TarvikUpdater"
OBJECT_PATH = "/Tarvik/TarvikUpdater"
INTERFACE_XML = """
<node>
  <interface name="Tarvik.TarvikUpdater">
    <method name="RegisterApplication">
      <arg direction="in" type="s" name="internalName"/>
      <arg direction="in" type="s" name="platformName"/>
      <arg direction="in" type="s" name="feedUrl"/>
      <arg direction="in" type="s" name="reserved"/>
      <arg direction="in" type="i" name="major"/>
      <arg direction="in" type="i" name="minor"/>
      <arg direction="in" type="i" name="build"/>
      <arg direction="in" type="i" name="revision"/>
      <arg direction="in" type="i" name="release"/>
    </method>
    <method name="UnregisterApplication">
      <arg direction="in" type="s" name="internalName"/>
    </method>
    <method name="PingStat">
      <arg direction="in" type="s" name="internalName"/>
      <arg direction="in" type="s" name="address"/>
      <arg direction="in" type="i" name="number"/>
    </method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", required=True, help="file the calls are appended to")
    parser.add_argument("--answer", choices=("ok", "error", "never"), default="ok")
    options = parser.parse_args()

    loop = GLib.MainLoop()
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
    unanswered = []  # held so that a call left without a reply stays pending
    outcome = {"code": 0}

    def on_call(connection, sender, path, interface_name, method, parameters, invocation):
        with open(options.record, "a", encoding="utf-8") as record:
            call = {"method": method, "args": list(parameters.unpack())}
            record.write(json.dumps(call, ensure_ascii=False) + "\n")
        if options.answer == "ok":
            invocation.return_value(None)
        elif options.answer == "error":
            invocation.return_dbus_error(BUS_NAME + ".Error.Refused", "refused on purpose")
        else:
            unanswered.append(invocation)

    def on_bus(connection, name):
        connection.register_object(OBJECT_PATH, interface, on_call, None, None)

    def on_name(connection, name):
        print("READY", flush=True)

    def on_lost(connection, name):
        print("name %s not owned" % name, file=sys.stderr, flush=True)
        outcome["code"] = 1
        loop.quit()

    owner = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                             on_bus, on_name, on_lost)
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, lambda: (loop.quit(), False)[1])
    loop.run()
    Gio.bus_unown_name(owner)
    return outcome["code"]


if __name__ == "__main__":
    sys.exit(main())
