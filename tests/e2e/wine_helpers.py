"""Helpers of the end-to-end tests under Wine: running Windows programs in the
prefix (WINEPREFIX), waiting, and screenshots of the X server (DISPLAY)."""
import contextlib
import os
import subprocess
import time

PREFIX = os.environ.get("WINEPREFIX", "")
DISPLAY = os.environ.get("DISPLAY", "")


def wine(*args, **kwargs):
    return subprocess.run(["wine"] + list(args), capture_output=True, text=True, **kwargs)


def wait_until(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def drive_c(*parts):
    return os.path.join(PREFIX, "drive_c", *parts)


def user_folder(*parts):
    return drive_c("users", os.environ.get("USER", "root"), *parts)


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


def press(key):
    subprocess.run(["xdotool", "key", key], check=True)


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
