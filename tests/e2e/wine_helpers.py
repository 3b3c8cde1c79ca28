"""Helpers of the end-to-end tests under Wine: running Windows programs in the
prefix (WINEPREFIX), waiting, and screenshots of the X server (DISPLAY)."""
import contextlib
import os
import shutil
import subprocess
import time

PREFIX = os.environ.get("WINEPREFIX", "")
DISPLAY = os.environ.get("DISPLAY", "")
# Written into a prefix once its making has finished (scripts/wine-env.sh, WineSession).
PREFIX_MADE = "photoscr-prefix-made"
# The Windows stage's prefix, made and its session running.
PREFIX_READY = bool(PREFIX) and os.path.exists(os.path.join(PREFIX, PREFIX_MADE))


def wine(*args, **kwargs):
    return subprocess.run(["wine"] + list(args), capture_output=True, text=True, **kwargs)


def wait_until(predicate, timeout, interval=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def drive_c(*parts):
    return os.path.join(PREFIX, "drive_c", *parts)


def user_folder(*parts):
    return drive_c("users", os.environ.get("USER", "root"), *parts)


def own_pictures_folder():
    """The prefix's Pictures folder, empty and a folder of its own: Wine links it to
    the home folder, whose pictures are not the tests' to show or write into."""
    pictures = user_folder("Pictures")
    if os.path.islink(pictures):
        os.remove(pictures)
    shutil.rmtree(pictures, ignore_errors=True)
    os.makedirs(pictures)
    return pictures


def pixel(path, x, y):
    """The (red, green, blue) of one pixel of an image file."""
    out = subprocess.run(["convert", path, "-format", "%%[fx:int(255*p{%d,%d}.r)] %%[fx:int(255*p{%d,%d}.g)] "
                          "%%[fx:int(255*p{%d,%d}.b)]" % (x, y, x, y, x, y), "info:"],
                         check=True, capture_output=True, text=True).stdout.split()
    return tuple(int(v) for v in out)


def near(colour, expected, slack=12):
    return all(abs(a - b) <= slack for a, b in zip(colour, expected))


def screenshot(path):
    subprocess.run(["import", "-display", DISPLAY, "-window", "root", path], check=True)


@contextlib.contextmanager
def running(*args, **kwargs):
    """A Windows program under Wine for the length of a block; killed if it still runs then."""
    program = subprocess.Popen(["wine"] + list(args), **kwargs)
    try:
        yield program
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def press(key, display=None):
    env = dict(os.environ, DISPLAY=display) if display else None
    subprocess.run(["xdotool", "key", key], check=True, env=env)


def prefix_processes(prefix, name=""):
    """The process ids of the Wine processes of `prefix` (their WINEPREFIX) whose
    command line contains `name`."""
    found = []
    marker = ("WINEPREFIX=" + os.path.realpath(prefix)).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            # Wine's processes: the server and the programs of its loader (the tests
            # themselves carry WINEPREFIX too).
            if "/wine" not in os.readlink("/proc/%s/exe" % entry):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        prefixes = [os.path.realpath(v[len(b"WINEPREFIX="):].decode(errors="replace")).encode()
                    for v in environment if v.startswith(b"WINEPREFIX=")]
        if prefixes and b"WINEPREFIX=" + prefixes[0] == marker and name in command:
            found.append(int(entry))
    return found


class WineSession:
    """A Wine session of its own for the length of a block: the prefix `prefix`,
    made on first use (about 25 s) and kept for later runs, its wineserver started
    on the X server `display`. Wine keeps the monitors of the X server its session
    started on, so a session per X server. `env` is the environment of its
    programs. The block ends the session with "wineserver -k" (stopping the server
    alone leaves the prefix's services running) and waits for every process of it."""

    def __init__(self, prefix, display):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=prefix, DISPLAY=display, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
        self.server = None

    def run(self, *args, timeout=120):
        return subprocess.run(["wine"] + list(args), capture_output=True, text=True, env=self.env, timeout=timeout)

    def __enter__(self):
        made = os.path.join(self.prefix, PREFIX_MADE)
        if not os.path.exists(made):  # a prefix whose making did not finish is made again
            shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(self.prefix, exist_ok=True)
        with open(os.path.join(self.prefix, "wineserver.log"), "w") as log:
            self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                                           stdout=log, stderr=subprocess.STDOUT)
        try:
            # The prefix's services start here and live as long as the session: their
            # output goes to a file, never into a pipe that would wait for them.
            with open(os.path.join(self.prefix, "wineboot.log"), "w") as log:
                boot = ["wineboot"] if os.path.exists(made) else ["wineboot", "-i"]
                subprocess.run(boot, env=self.env, check=True, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=subprocess.STDOUT, timeout=240)
            if not os.path.exists(made):
                # No window manager on the test X servers: Wine places its windows itself.
                self.run("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f")
                open(made, "w").close()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        self.server.wait(60)
        if not wait_until(lambda: not prefix_processes(self.prefix), 10):
            raise AssertionError("Wine processes of %s outlived the session: %s"
                                 % (self.prefix, prefix_processes(self.prefix)))
        return False


class FakeUpdater:
    """The fake updater (fake_updater_com.dll) registered in the prefix as
    "Tarvik.TarvikUpdater" for the length of a block; calls() gives the calls it
    recorded, each as (method, argument, ...)."""

    CLSID = "{5D1B0B5E-7A3C-4C8E-9F51-2B6D8E4A1C77}"
    # Wine's COM reads classes from HKLM only (not from HKCU\Software\Classes).
    PROGID_KEY = "HKLM\\Software\\Classes\\Tarvik.TarvikUpdater"
    CLASS_KEY = "HKLM\\Software\\Classes\\CLSID\\" + CLSID

    def __init__(self, dll, log):
        self.dll = dll
        self.log = log

    def __enter__(self):
        windows_path = subprocess.run(["winepath", "-w", self.dll], check=True, capture_output=True,
                                      text=True).stdout.strip()
        wine("reg", "add", self.PROGID_KEY + "\\CLSID", "/ve", "/d", self.CLSID, "/f")
        wine("reg", "add", self.CLASS_KEY + "\\InprocServer32", "/ve", "/d", windows_path, "/f")
        wine("reg", "add", self.CLASS_KEY + "\\InprocServer32", "/v", "ThreadingModel", "/d", "Both", "/f")
        os.environ["PHOTOSCR_FAKE_UPDATER_LOG"] = self.log
        return self

    def __exit__(self, *exc):
        wine("reg", "delete", self.PROGID_KEY, "/f")
        wine("reg", "delete", self.CLASS_KEY, "/f")
        os.environ.pop("PHOTOSCR_FAKE_UPDATER_LOG", None)
        return False

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]
