#!/usr/bin/python3
"""A stand-in for the session manager (logind), for tests.

Owns the name org.freedesktop.login1 on the bus that DBUS_SESSION_BUS_ADDRESS
names (a test points the program's system bus at that same bus), answers
Manager.GetSessionByPID with one session whose LockedHint is --locked, and
prints READY once the name is owned; exits on SIGTERM or SIGINT. The session's
SetLockedHint (b) changes the hint as logind's does, announcing it with
PropertiesChanged before it answers, so a test locks and unlocks the session
during a run with one call.

  --locked yes        the session is locked
  --locked no         it is not
  --locked nosession  GetSessionByPID answers with logind's "no session" error
"""

import argparse
import sys

from fake_dbus_service import interfaces, run_service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.login1"
MANAGER_PATH = "/org/freedesktop/login1"
SESSION_PATH = "/org/freedesktop/login1/session/_31"
INTERFACES_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID">
      <arg direction="in" type="u" name="pid"/>
      <arg direction="out" type="o" name="session"/>
    </method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <method name="SetLockedHint">
      <arg direction="in" type="b" name="locked"/>
    </method>
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--locked", choices=("yes", "no", "nosession"), default="no")
    options = parser.parse_args()

    manager, session = interfaces(INTERFACES_XML)
    state = {"locked": options.locked == "yes"}

    def on_manager_call(connection, sender, path, interface_name, method, parameters, invocation):
        if options.locked == "nosession":
            invocation.return_dbus_error("org.freedesktop.login1.NoSessionForPID",
                                         "PID does not belong to any known session")
        else:
            invocation.return_value(GLib.Variant("(o)", (SESSION_PATH,)))

    def on_session_call(connection, sender, path, interface_name, method, parameters, invocation):
        (state["locked"],) = parameters.unpack()
        changed = {"LockedHint": GLib.Variant("b", state["locked"])}
        connection.emit_signal(None, SESSION_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                               GLib.Variant("(sa{sv}as)", (interface_name, changed, [])))
        invocation.return_value(None)

    def on_get_property(connection, sender, path, interface_name, name):
        return GLib.Variant("b", state["locked"])

    def register(connection):
        connection.register_object(MANAGER_PATH, manager, on_manager_call, None, None)
        connection.register_object(SESSION_PATH, session, on_session_call, on_get_property, None)

    return run_service(BUS_NAME, register)


if __name__ == "__main__":
    sys.exit(main())
