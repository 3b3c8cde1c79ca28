"""The bus-owning main loop shared by the fake D-Bus services in this folder.

run_service owns a name on the session bus that DBUS_SESSION_BUS_ADDRESS
names, lets the caller register its objects once connected, prints READY once
the name is owned, and runs until SIGTERM or SIGINT (exit code 0) or until the
name is taken or lost (exit code 1, with a line on stderr).
"""

import argparse
import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def interfaces(xml):
    """The interfaces of the introspection XML, in their order there."""
    return Gio.DBusNodeInfo.new_for_xml(xml).interfaces


def recording_options(doc, answers):
    """The command line of a recording fake: --record FILE and --answer (first is default)."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--record", required=True, help="file the calls are appended to")
    parser.add_argument("--answer", choices=answers, default=answers[0])
    return parser.parse_args()


def record_call(path, method, parameters):
    """Appends one call as a JSON line {"method": ..., "args": [...]} (UTF-8, not escaped)."""
    with open(path, "a", encoding="utf-8") as record:
        call = {"method": method, "args": list(parameters.unpack())}
        record.write(json.dumps(call, ensure_ascii=False) + "\n")


def run_service(bus_name, register):
    """Owns bus_name and calls register(connection) once the bus is reached; the exit code."""
    loop = GLib.MainLoop()
    outcome = {"code": 0}

    def on_bus(connection, name):
        register(connection)

    def on_name(connection, name):
        print("READY", flush=True)

    def on_lost(connection, name):
        print("name %s not owned" % name, file=sys.stderr, flush=True)
        outcome["code"] = 1
        loop.quit()

    owner = Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                             on_bus, on_name, on_lost)
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, lambda: (loop.quit(), False)[1])
    loop.run()
    Gio.bus_unown_name(owner)
    return outcome["code"]
