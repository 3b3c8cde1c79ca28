"""The program as the X11 screensaver daemon runs it: Debian's xscreensaver on a
private Xvfb, with a test HOME whose .xscreensaver names "photoscr -root", the
program installed into a scratch prefix and found on the PATH, the local photo
service as its export host and a private session bus with a fake session
screensaver service.

xscreensaver refuses to launch its programs as root, so under root the daemon,
its bus, the fake and the program run as "nobody" (setpriv) with a scratch HOME
owned by it; otherwise as the current user.

Needs PHOTOSCR_BUILD_DIR, PHOTOSCR_SOURCE_DIR and the packages xscreensaver,
xdg-utils, xvfb, x11-utils, imagemagick.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402

BUILD = os.environ.get("PHOTOSCR_BUILD_DIR", "")
SOURCE = os.environ.get("PHOTOSCR_SOURCE_DIR", "")
TOOLS = ["xscreensaver", "xscreensaver-command", "xdg-screensaver", "Xvfb", "xwininfo", "import", "convert",
         "dbus-daemon"]
MISSING = [tool for tool in TOOLS if shutil.which(tool) is None]
AS_ROOT = os.geteuid() == 0
if AS_ROOT and shutil.which("setpriv") is None:
    MISSING.append("setpriv")
KEY = "SOFTWARE\\Tarvik\\PhotoScreenSaver"

# Under the sanitizers everything runs a few times slower.
SLOW = 3 if os.environ.get("PHOTOSCR_SANITIZED") else 1
# The daemon forks the program at once; its first photo is on screen within seconds.
PHOTO_WAIT = 20 * SLOW
# The program must be gone this long after the daemon's SIGTERM.
EXIT_LIMIT = 2.0


def wait_until(predicate, timeout, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child of another process that has exited but not been reaped yet counts as gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@services.needs(BUILD and SOURCE and not MISSING,
                "needs PHOTOSCR_BUILD_DIR, PHOTOSCR_SOURCE_DIR and " + ", ".join(MISSING or TOOLS))
class DaemonTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="photoscr-xscreensaver.")
        os.chmod(cls.dir, 0o755)
        cls.prefix = os.path.join(cls.dir, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        # What the unprivileged user runs besides the installation, where it can read it.
        cls.tools = os.path.join(cls.dir, "tools")
        os.makedirs(cls.tools)
        for name in ("fake_screensaver.py", "fake_dbus_service.py"):
            shutil.copy(os.path.join(SOURCE, "tools", name), cls.tools)
        shutil.copy(os.path.join(BUILD, "tools", "photoscr-registry"), cls.tools)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home.", dir=self.dir)
        os.chmod(self.home, 0o755)
        self.addCleanup(shutil.rmtree, self.home, True)
        self.record = os.path.join(self.home, "screensaver.jsonl")
        self.start_display()
        self.env = {
            "HOME": self.home,
            "DISPLAY": self.display,
            "PATH": os.path.join(self.prefix, "bin") + ":/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_RUNTIME_DIR": self.home,
            "PHOTOSCR_REGISTRY_HKCU": os.path.join(self.home, "hkcu.sqlite"),
            "PHOTOSCR_REGISTRY_HKLM": os.path.join(self.home, "hklm.sqlite"),
            "PHOTOSCR_STAT_HOST": "127.0.0.1:9",
            "PHOTOSCR_UPDATE_HOST": "127.0.0.1:9",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.env["PHOTOSCR_EXPORT_HOST"] = "127.0.0.1:%d" % self.start_photo_service()
        self.start_bus_and_fake_screensaver()
        # The installed default list, as an installation's machine-wide setting names it.
        self.as_user([os.path.join(self.tools, "photoscr-registry"), "set-string", "HKLM", KEY, "path",
                      os.path.join(self.prefix, "share", "photoscr") + "/"], check=True)
        with open(os.path.join(self.home, ".xscreensaver"), "w") as f:
            f.write("mode: one\nselected: 0\ntimeout: 0:30:00\nlock: False\nfade: False\nunfade: False\n"
                    "splash: False\nverbose: True\nprograms: photoscr -root \\n\n")
        self.own(self.home)
        self.daemon_log = os.path.join(self.home, "xscreensaver.log")
        self.daemon = self.spawn(["xscreensaver", "--no-splash", "--verbose"], log=self.daemon_log)
        self.addCleanup(self.command, "-exit")
        self.assertTrue(wait_until(lambda: self.command("-version").returncode == 0, 10), "the daemon did not start")

    # --- fixtures -------------------------------------------------------

    def user_prefix(self):
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] if AS_ROOT else []

    def as_user(self, argv, **kwargs):
        return subprocess.run(self.user_prefix() + ["env", "-i"] + ["%s=%s" % kv for kv in self.env.items()] + argv,
                              capture_output=True, text=True, timeout=30, **kwargs)

    def spawn(self, argv, log=None, env=None, stdout=None):
        out = open(log, "w") if log else subprocess.DEVNULL
        environment = env or self.env
        process = subprocess.Popen(self.user_prefix() + ["env", "-i"] + ["%s=%s" % kv for kv in environment.items()]
                                   + argv, stdout=stdout or out, stderr=out, text=True)
        if log:
            out.close()
        self.addCleanup(self.stop, process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def own(self, path):
        if not AS_ROOT:
            return
        for folder, dirs, files in os.walk(path):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.chown(name, 65534, 65534)

    def start_display(self):
        read, write = os.pipe()
        # A black root window (-br), so that only a drawn photo has shades on screen.
        xvfb = subprocess.Popen(["Xvfb", "-br", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "1280x720x24"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(self.stop, xvfb)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.assertTrue(number, "Xvfb did not start")
        self.display = ":" + number

    def start_photo_service(self):
        photos = os.path.join(self.home, "service")
        os.makedirs(photos)
        subprocess.run([os.path.join(SOURCE, "scripts", "make-default-list.sh"), os.path.join(self.home, "unused"),
                        photos], check=True)
        return services.start_photo_service(self, SOURCE, photos)

    def start_bus_and_fake_screensaver(self):
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                         stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.addCleanup(bus.stdout.close)
        self.own(self.home)
        fake = self.spawn(["/usr/bin/python3", os.path.join(self.tools, "fake_screensaver.py"),
                           "--record", self.record], stdout=subprocess.PIPE)
        self.addCleanup(fake.stdout.close)
        self.assertEqual(fake.stdout.readline().strip(), "READY")

    def command(self, *args):
        return self.as_user(["xscreensaver-command"] + list(args))

    def program_pid(self):
        """The pid of the running photoscr the daemon forked last, or None."""
        with open(self.daemon_log, errors="replace") as f:
            pids = re.findall(r'forked "photoscr --?root" in pid (\d+)', f.read())
        return int(pids[-1]) if pids and alive(int(pids[-1])) else None

    def daemon_log_tail(self):
        with open(self.daemon_log, errors="replace") as f:
            return "".join(f.readlines()[-25:])

    def photo_on_screen(self):
        """True when the screen shows a picture: many shades, not a blank fill."""
        shot = os.path.join(self.dir, "shot.png")
        subprocess.run(["import", "-display", self.display, "-window", "root", shot], check=True)
        deviation = subprocess.run(["convert", shot, "-colorspace", "gray", "-format", "%[fx:standard_deviation]",
                                    "info:"], check=True, capture_output=True, text=True).stdout
        if os.environ.get("PHOTOSCR_DAEMON_SHOT"):
            shutil.copy(shot, os.environ["PHOTOSCR_DAEMON_SHOT"])
        return float(deviation) > 0.05

    def shown_windows_of_the_program(self):
        """Lines of xwininfo -tree for the program's windows that are mapped. GTK
        keeps one unmapped 10 x 10 window per connection (its client leader), which
        never shows and takes no input; every other window would be a fault."""
        tree = subprocess.run(["xwininfo", "-display", self.display, "-root", "-tree"], check=True,
                              capture_output=True, text=True).stdout
        shown = []
        for line in tree.splitlines():
            if "photoscr" not in line.lower():
                continue
            info = subprocess.run(["xwininfo", "-display", self.display, "-id", line.split()[0]],
                                  capture_output=True, text=True).stdout
            if "IsUnMapped" not in info:
                shown.append(line.strip())
        return shown

    def cache_files(self):
        images = os.path.join(self.home, ".local", "share", "Tarvik", "ScreenSaver", "images")
        return sorted(os.listdir(images)) if os.path.isdir(images) else []

    def run_once(self, activate):
        self.assertFalse(self.photo_on_screen(), "something on screen before the activation")
        activate()
        pid = wait_until(self.program_pid, 10 * SLOW)
        self.assertTrue(pid, "the daemon started no photoscr:\n" + self.daemon_log_tail())
        self.assertTrue(wait_until(self.photo_on_screen, PHOTO_WAIT, 0.5), "no photo on screen")
        self.assertEqual(self.shown_windows_of_the_program(), [], "the program showed windows of its own")
        time.sleep(1.0 * SLOW)  # downloads under way
        self.assertTrue(alive(pid), "the program ended by itself")
        self.assertEqual(self.command("-deactivate").returncode, 0)
        sent = time.monotonic()
        self.assertTrue(wait_until(lambda: not alive(pid), EXIT_LIMIT * SLOW, 0.05),
                        "photoscr still runs %.1f s after the deactivation" % (EXIT_LIMIT * SLOW))
        print("photoscr ended %.2f s after the deactivation" % (time.monotonic() - sent), file=sys.stderr)
        files = self.cache_files()
        # Beside whole photos and lists only the lock that the processes share.
        self.assertEqual([name for name in files if name.startswith(".part-")], [], "partial files left")
        print("cache: %s" % " ".join(files), file=sys.stderr)
        for name in files:
            if name.endswith(".xml"):
                ElementTree.parse(os.path.join(self.home, ".local", "share", "Tarvik", "ScreenSaver", "images",
                                               name))
        return files

    # --- tests ----------------------------------------------------------

    def test_activated_it_draws_into_the_daemon_window_and_ends_when_deactivated(self):
        self.run_once(lambda: self.assertEqual(self.command("-activate").returncode, 0))
        # Twice, through the desktop's own command the second time.
        self.run_once(lambda: self.assertEqual(self.as_user(["xdg-screensaver", "activate"]).returncode, 0))
        # Embedded: no inhibit (the daemon's helper would answer it by deactivating).
        calls = []
        if os.path.exists(self.record):
            with open(self.record, encoding="utf-8") as f:
                calls = [json.loads(line) for line in f]
        self.assertEqual(calls, [])


if __name__ == "__main__":
    services.main()
