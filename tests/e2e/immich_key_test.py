"""The Immich key kept for the user, through the real program: stored by the
settings' SaveImmichKey (tests/platform/secret_store_child), then photoscr
-immich URL alone in a window on the test X server against the fake Immich
server of tools/, which answers only that key. Once with the Secret Service on
the test bus (gnome-keyring-daemon), once on a bus where nobody owns it, where the
key is kept in the per-user settings store. After each run the key is in no log
line, no file of the data folder, no URL and no child's command line, and with a
Secret Service not in the settings store either.

Needs PHOTOSCR_EXE, PHOTOSCR_SECRET_STORE_CHILD, PHOTOSCR_SOURCE_DIR, DISPLAY and
a Secret Service on DBUS_SESSION_BUS_ADDRESS; skips without them (fails instead
under PHOTOSCR_REQUIRE_SERVICES).
"""
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
import program_run  # noqa: E402

EXE = os.environ.get("PHOTOSCR_EXE", "")
REGISTRY_TOOL = os.environ.get("PHOTOSCR_REGISTRY_TOOL", "")
KEY = "SOFTWARE\\Tarvik\\PhotoScreenSaver"
CHILD = os.environ.get("PHOTOSCR_SECRET_STORE_CHILD", "")
SOURCE = os.environ.get("PHOTOSCR_SOURCE_DIR", "")
DISPLAY = os.environ.get("DISPLAY", "")
BUS = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")

SLOW = 3 if os.environ.get("PHOTOSCR_SANITIZED") else 1
CACHED = 20.0 * SLOW
LOADED_FROM_SETTINGS = "The Immich key is read from the per-user settings store"


def secret_service_runs():
    if not BUS:
        return False
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.secrets"],
                         capture_output=True, text=True, env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=BUS))
    return "boolean true" in out.stdout


QUIET_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


@services.needs(EXE and REGISTRY_TOOL and CHILD and DISPLAY and secret_service_runs(),
                "needs the test X server and a Secret Service on the test session bus")
class ImmichKeyTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="photoscr-immich-key.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for sub in ("data", "config", "served"):
            os.makedirs(os.path.join(self.dir, sub))
        # A key of this run's own: the Secret Service outlives the test.
        self.key = "e2e-stored-" + uuid.uuid4().hex
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": DISPLAY,
            "XDG_DATA_HOME": os.path.join(self.dir, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "PHOTOSCR_REGISTRY_HKCU": os.path.join(self.dir, "hkcu.sqlite"),
            "PHOTOSCR_REGISTRY_HKLM": os.path.join(self.dir, "hklm.sqlite"),
            "PHOTOSCR_EXPORT_HOST": "127.0.0.1:9",
            "PHOTOSCR_STAT_HOST": "stat.test",
        })
        for i in range(3):
            subprocess.run(["convert", "-size", "640x400", "xc:rgb(40,%d,60)" % (100 + 40 * i),
                            "jpg:" + os.path.join(self.dir, "served", "p%d.jpg" % i)], check=True)
        self.program = None
        self.addCleanup(self.stop_program)
        self.addCleanup(self.child, "save-immich", "")

    # --- fixtures -------------------------------------------------------

    def data(self, *parts):
        return os.path.join(self.dir, "data", "Tarvik", "ScreenSaver", *parts)

    def child(self, op, value):
        env = dict(self.env, PHOTOSCR_TEST_SECRET_VALUE=value)
        return subprocess.run([CHILD, op], env=env, check=True, capture_output=True, text=True,
                              timeout=30).stdout.rstrip("\n")

    def start_quiet_bus(self):
        """A bus of its own where nobody owns the Secret Service's name, nor is started for it."""
        folder = os.path.join(self.dir, "quiet-bus")
        os.makedirs(folder)
        config = os.path.join(folder, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(QUIET_BUS_CONFIG % folder)
        out = subprocess.run(["dbus-daemon", "--config-file=" + config, "--fork", "--print-address=1",
                              "--print-pid=1"], check=True, capture_output=True, text=True).stdout.split("\n")
        self.addCleanup(os.kill, int(out[1]), signal.SIGTERM)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = out[0]

    def start_fake_immich(self):
        requests = os.path.join(self.dir, "requests.jsonl")
        port = services.start_fake_immich(self, SOURCE, self.key, os.path.join(self.dir, "served"), requests)[1]
        return port, requests

    def stop_program(self):
        program_run.stop(self.program)

    def children_command_lines(self):
        lines = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid, encoding="utf-8", errors="replace") as f:
                    parent = f.read().rsplit(")", 1)[1].split()[1]
                if parent == str(self.program.pid):
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        lines.append(f.read())
            except (OSError, IndexError):
                continue
        return lines

    def run_with_stored_key(self):
        """photoscr -immich URL alone; returns once the fake server's three photos are cached."""
        port, requests = self.start_fake_immich()
        server = "http://127.0.0.1:%d" % port
        # The dialog keeps the server beside the key; the key goes to that server only.
        subprocess.run([REGISTRY_TOOL, "set-string", "HKCU", KEY, "immichserver", server], check=True, env=self.env)
        self.program = subprocess.Popen([EXE, "-window", "-immich", server], env=self.env)
        folder = self.data("immich")
        end = time.monotonic() + CACHED
        names = []
        while time.monotonic() < end and len(names) < 3:
            names = [n for n in os.listdir(folder) if n.startswith("immich-")] if os.path.isdir(folder) else []
            time.sleep(0.1)
        for line in self.children_command_lines():
            self.assertNotIn(self.key.encode(), line)
        self.stop_program()
        self.assertEqual(len(names), 3, "the stored key did not open the library: %s" % names)
        with open(requests, encoding="utf-8") as f:
            for request in (json.loads(line) for line in f if line.strip()):
                self.assertNotIn(self.key, request["path"])

    def assert_key_nowhere_in(self, folder):
        for root, _, files in os.walk(folder):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(self.key.encode(), f.read(), os.path.join(root, name))

    def log(self):
        with open(self.data("ScreenSaver.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    # --- tests ----------------------------------------------------------

    def test_the_key_in_the_secret_store_opens_the_library_and_is_nowhere_else(self):
        self.assertEqual(self.child("save-immich", self.key), "ok\t")
        self.run_with_stored_key()
        self.assert_key_nowhere_in(os.path.join(self.dir, "data"))
        self.assert_key_nowhere_in(os.path.join(self.dir, "config"))
        with open(self.env["PHOTOSCR_REGISTRY_HKCU"], "rb") as f:
            self.assertNotIn(self.key.encode(), f.read())
        self.assertNotIn(LOADED_FROM_SETTINGS, self.log())

    def test_without_a_secret_store_the_key_is_kept_for_its_user_alone(self):
        self.start_quiet_bus()
        self.assertEqual(self.child("save-immich", self.key), "unavailable\t")
        registry = self.env["PHOTOSCR_REGISTRY_HKCU"]
        self.assertEqual(stat.S_IMODE(os.stat(registry).st_mode), 0o600)
        self.run_with_stored_key()
        self.assert_key_nowhere_in(os.path.join(self.dir, "data"))
        log = self.log()
        self.assertEqual(log.count(LOADED_FROM_SETTINGS), 1, log)


if __name__ == "__main__":
    services.main()
