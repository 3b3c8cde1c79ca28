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
import sys

from fake_dbus_service import interfaces, run_service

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

    interface = interfaces(INTERFACE_XML)[0]
    unanswered = []  # held so that a call left without a reply stays pending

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

    def register(connection):
        connection.register_object(OBJECT_PATH, interface, on_call, None, None)

    return run_service(BUS_NAME, register)


if __name__ == "__main__":
    sys.exit(main())
