#!/usr/bin/python3
"""A stand-in for the desktop session's screensaver service, for tests.

Owns the name org.freedesktop.ScreenSaver on the session bus that
DBUS_SESSION_BUS_ADDRESS names, answers Inhibit (with cookies 1, 2, ...) and
UnInhibit on /org/freedesktop/ScreenSaver, and appends each call as one JSON
line {"method": ..., "args": [...]} to the file given by --record. Prints READY
once the name is owned; exits on SIGTERM or SIGINT, and with code 1 when the
name is taken or lost.

  --answer ok      reply to every call (default)
  --answer never   record the call and never reply (a hung session)
"""

import sys

from fake_dbus_service import GLib, interfaces, record_call, recording_options, run_service

BUS_NAME = "org.freedesktop.ScreenSaver"
OBJECT_PATH = "/org/freedesktop/ScreenSaver"
INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg direction="in" type="s" name="application_name"/>
      <arg direction="in" type="s" name="reason_for_inhibit"/>
      <arg direction="out" type="u" name="cookie"/>
    </method>
    <method name="UnInhibit">
      <arg direction="in" type="u" name="cookie"/>
    </method>
  </interface>
</node>
"""


def main():
    options = recording_options(__doc__, ("ok", "never"))

    interface = interfaces(INTERFACE_XML)[0]
    unanswered = []  # held so that a call left without a reply stays pending
    cookies = {"next": 1}

    def on_call(connection, sender, path, interface_name, method, parameters, invocation):
        record_call(options.record, method, parameters)
        if options.answer == "never":
            unanswered.append(invocation)
        elif method == "Inhibit":
            invocation.return_value(GLib.Variant("(u)", (cookies["next"],)))
            cookies["next"] += 1
        else:
            invocation.return_value(None)

    def register(connection):
        connection.register_object(OBJECT_PATH, interface, on_call, None, None)

    return run_service(BUS_NAME, register)


if __name__ == "__main__":
    sys.exit(main())
