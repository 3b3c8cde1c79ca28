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
