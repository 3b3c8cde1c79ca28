#!/usr/bin/python3
"""A stand-in for the session manager (logind), for tests.

Owns the name org.freedesktop.login1 on the bus that DBUS_SESSION_BUS_ADDRESS
names (a test points the program's system bus at that same bus), answers
Manager.GetSessionByPID with one session whose LockedHint is --locked, and
prints READY once the name is owned; exits on SIGTERM or SIGINT.

  --locked yes        the session is locked
  --locked no         it is not
  --locked nosession  GetSessionByPID answers with logind's "no session" error
"""

import argparse
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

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
    <property name="LockedHint" type="b" access="read"/>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--locked", choices=("yes", "no", "nosession"), default="no")
    options = parser.parse_args()

    loop = GLib.MainLoop()
    manager, session = Gio.DBusNodeInfo.new_for_xml(INTERFACES_XML).interfaces
    outcome = {"code": 0}

    def on_manager_call(connection, sender, path, interface_name, method, parameters, invocation):
        if options.locked == "nosession":
            invocation.return_dbus_error("org.freedesktop.login1.NoSessionForPID",
                                         "PID does not belong to any known session")
        else:
            invocation.return_value(GLib.Variant("(o)", (SESSION_PATH,)))

    def on_get_property(connection, sender, path, interface_name, name):
        return GLib.Variant("b", options.locked == "yes")

    def on_bus(connection, name):
        connection.register_object(MANAGER_PATH, manager, on_manager_call, None, None)
        connection.register_object(SESSION_PATH, session, None, on_get_property, None)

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
