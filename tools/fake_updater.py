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

import sys

from fake_dbus_service import interfaces, record_call, recording_options, run_service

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
    options = recording_options(__doc__, ("ok", "error", "never"))

    interface = interfaces(INTERFACE_XML)[0]
    unanswered = []  # held so that a call left without a reply stays pending

    def on_call(connection, sender, path, interface_name, method, parameters, invocation):
        record_call(options.record, method, parameters)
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
