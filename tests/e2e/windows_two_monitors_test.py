"""photoscr.scr /s under Wine on two monitors: a Wine session of its own started on
each of the two-monitor Xorg servers, which Wine reports through XRandR.

- PHOTOSCR_TEST_DISPLAY_2MON: 1920x1080 (primary) at 0,0 and 1280x1024 right of it;
- PHOTOSCR_TEST_DISPLAY_2MON_LEFT: the same monitors, the 1280x1024 one left of the
  primary (at -1280,0 for Windows).

The photo is a yellow square on blue, 1920x1080 like the largest monitor, which
shows it 1:1; the 5:4 monitor shows the frame's centre scaled, so the square stays
square there. With `useallmonitors` off, the monitor at x = 0 (the primary) shows
the slideshow and the other one stays black (the root window is painted green
first, so black is the program's). With `permonitor` on and a list of a red and a
green photo, each monitor shows a photo of its own: one red, the other green. While /s runs another program reads the
screensaver flag set; after it ends, cleared.

Each case is a row of CASES: the layout, the setting and what each monitor
shows. The prefix (PHOTOSCR_TWO_MONITOR_PREFIX) is made on the first run and kept.

Needs PHOTOSCR_SCR, PHOTOSCR_SCREEN_PROBE, PHOTOSCR_TWO_MONITOR_PREFIX and both
displays; fails without them under PHOTOSCR_REQUIRE_SERVICES.
PHOTOSCR_SCREENSHOTS names a folder for the screenshots.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
from wine_helpers import WineSession, press, wait_until  # noqa: E402

SCR = os.environ.get("PHOTOSCR_SCR", "")
PROBE = os.environ.get("PHOTOSCR_SCREEN_PROBE", "")
PREFIX = os.environ.get("PHOTOSCR_TWO_MONITOR_PREFIX", "")
DISPLAYS = {"right": os.environ.get("PHOTOSCR_TEST_DISPLAY_2MON", ""),
            "left": os.environ.get("PHOTOSCR_TEST_DISPLAY_2MON_LEFT", "")}
SHOTS = os.environ.get("PHOTOSCR_SCREENSHOTS") or tempfile.gettempdir()
USER_KEY = "HKCU\\SOFTWARE\\Tarvik\\PhotoScreenSaver"
MACHINE_KEY = "HKLM\\SOFTWARE\\Tarvik\\PhotoScreenSaver"

BLUE = (30, 90, 200)
YELLOW = (240, 200, 40)
GREEN = (0, 200, 0)
RED = (220, 0, 0)
BLACK = (0, 0, 0)
SQUARE = 400  # the square's side in the photo, centred in it

# What Windows reports of each layout: (left, top, right, bottom, primary).
MONITORS = {
    "right": [(0, 0, 1920, 1080, "primary"), (1920, 0, 3200, 1024, "other")],
    "left": [(0, 0, 1920, 1080, "primary"), (-1280, 0, 0, 1024, "other")],
}
# Where each monitor lies on the X screen (left, top, width, height).
ON_SCREEN = {
    "right": {"primary": (0, 0, 1920, 1080), "other": (1920, 0, 1280, 1024)},
    "left": {"primary": (1280, 0, 1920, 1080), "other": (0, 0, 1280, 1024)},
}

# (name, layout, useallmonitors, what the other monitor shows: "photo", "black", or
# "own": with a photo per monitor, the other of the two solid photos)
CASES = [
    ("right-all", "right", 1, "photo"),
    ("right-per-monitor", "right", 1, "own"),
    ("right-main-only", "right", 0, "black"),
    ("left-all", "left", 1, "photo"),
    ("left-main-only", "left", 0, "black"),
]


class Screen:
    """A screenshot of an X server as rows of RGB pixels."""

    def __init__(self, display):
        self.display = display
        ppm = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"], check=True,
                             capture_output=True).stdout
        # P6 header: magic, width, height, maximum, then the pixels.
        fields = ppm.split(maxsplit=4)
        self.width, self.height = int(fields[1]), int(fields[2])
        self.rgb = fields[4]

    def save(self, path):
        subprocess.run(["convert", "-size", "%dx%d" % (self.width, self.height), "-depth", "8", "rgb:-", path],
                       input=self.rgb, check=True)

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def run(self, x, y, dx, dy, colour):
        """How many pixels of `colour` follow (x, y) in the direction (dx, dy)."""
        n = 0
        while 0 <= x < self.width and 0 <= y < self.height and near(self.pixel(x, y), colour):
            n += 1
            x += dx
            y += dy
        return n


def near(actual, expected, slack=40):
    return all(abs(a - e) <= slack for a, e in zip(actual, expected))


def shows_photo(screen, area, side):
    """The photo on a monitor: a square of about `side` pixels in its middle,
    as wide as high (undistorted), the blue photo at the monitor's corners. The
    hint covers the square's lower part on the first slides: the width is taken
    across its upper part, the height as twice the distance from the middle of
    the monitor up to the square's top edge."""
    left, top, width, height = area
    cx, cy = left + width // 2, top + height // 2
    y = cy - side // 4
    across = screen.run(cx, y, -1, 0, YELLOW) + screen.run(cx + 1, y, 1, 0, YELLOW)
    down = 2 * (cy - y + screen.run(cx, y, 0, -1, YELLOW) - 1)
    corners = [screen.pixel(x, y) for x, y in ((left + 2, top + 2), (left + width - 3, top + height - 3))]
    ok = (abs(across - side) <= 4 and abs(down - side) <= 4 and abs(across - down) <= 4
          and all(near(c, BLUE) for c in corners))
    return ok, "square %d x %d (want %d x %d), corners %s, on %s" % (across, down, side, side, corners, area)


def all_black(screen, area):
    left, top, width, height = area
    for y in range(top, top + height, 7):
        for x in range(left, left + width, 7):
            if not near(screen.pixel(x, y), BLACK, 8):
                return False, "(%d, %d) is %s" % (x, y, screen.pixel(x, y))
    return True, ""


@services.needs(SCR and PROBE and PREFIX and all(DISPLAYS.values()),
                "needs photoscr.scr, screen_probe.exe, PHOTOSCR_TWO_MONITOR_PREFIX and both two-monitor displays")
class WindowsTwoMonitorsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.dir = tempfile.mkdtemp(prefix="photoscr-wine-2mon.")
        cls.photo = os.path.join(cls.dir, "square.jpg")
        half = SQUARE // 2
        subprocess.run(["convert", "-size", "1920x1080", "xc:rgb(%d,%d,%d)" % BLUE, "-fill", "rgb(%d,%d,%d)" % YELLOW,
                        "-draw", "rectangle %d,%d %d,%d" % (960 - half, 540 - half, 960 + half - 1, 540 + half - 1),
                        "-quality", "95", cls.photo], check=True)
        for colour, name in ((RED, "red"), (GREEN, "green")):
            subprocess.run(["convert", "-size", "1600x900", "xc:rgb(%d,%d,%d)" % colour,
                            os.path.join(cls.dir, name + ".jpg")], check=True)
        for colour, name in ((GREEN, "green.png"), (BLACK, "black.png")):
            subprocess.run(["convert", "-size", "16x16", "xc:rgb(%d,%d,%d)" % colour, os.path.join(cls.dir, name)],
                           check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.dir], check=False)

    def paint_root(self, display, name):
        # ImageMagick's display sets the root window's background and returns.
        subprocess.run(["display", "-window", "root", os.path.join(self.dir, name)], env=dict(os.environ,
                       DISPLAY=display), capture_output=True, timeout=30)

    def install_default_list(self, session, photos=("square",)):
        """The photos (the square by default) as the default list, in a folder named by "path"."""
        folder = os.path.join(session.prefix, "drive_c", "photoscr-default")
        os.makedirs(folder, exist_ok=True)
        entries = ""
        for number, name in enumerate(photos, 1):
            subprocess.run(["cp", os.path.join(self.dir, name + ".jpg"), os.path.join(folder, name + ".jpg")],
                           check=True)
            entries += '  <image id="%d" login="tester" url="http://127.0.0.1/default/%s.jpg"/>\n' % (number, name)
        with open(os.path.join(folder, "default.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n<collection name="default">\n%s</collection>\n' % entries)
        session.run("reg", "add", MACHINE_KEY, "/v", "path", "/d", "C:\\photoscr-default", "/f")
        session.run("reg", "add", USER_KEY, "/v", "delay", "/t", "REG_DWORD", "/d", "30", "/f")
        session.run("reg", "add", USER_KEY, "/v", "autodownload", "/t", "REG_DWORD", "/d", "0", "/f")

    def probe(self, session):
        result = session.run(PROBE, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        monitors = [(int(f[1]), int(f[2]), int(f[3]), int(f[4]), f[5]) for f in (line.split() for line in lines)
                    if f[0] == "monitor"]
        return lines[0], monitors

    def test_slideshow_on_two_monitors(self):
        for layout in ("right", "left"):
            display = DISPLAYS[layout]
            self.paint_root(display, "green.png")
            try:
                started = time.monotonic()
                with WineSession(PREFIX, display) as session:
                    print("%s: the Wine session started in %.1f s" % (layout, time.monotonic() - started),
                          file=sys.stderr)
                    self.install_default_list(session)
                    flag, monitors = self.probe(session)
                    self.assertEqual(monitors, MONITORS[layout])
                    self.assertEqual(flag, "screensaver 0")
                    for name, case_layout, use_all, other in CASES:
                        if case_layout == layout:
                            with self.subTest(name):
                                started = time.monotonic()
                                self.run_case(session, name, layout, use_all, other)
                                print("%s: %.1f s" % (name, time.monotonic() - started), file=sys.stderr)
            finally:
                self.paint_root(display, "black.png")

    def run_case(self, session, name, layout, use_all, other):
        display = session.env["DISPLAY"]
        session.run("reg", "add", USER_KEY, "/v", "useallmonitors", "/t", "REG_DWORD", "/d", str(use_all), "/f")
        own = other == "own"
        session.run("reg", "add", USER_KEY, "/v", "permonitor", "/t", "REG_DWORD", "/d", "1" if own else "0", "/f")
        self.install_default_list(session, ("red", "green") if own else ("square",))
        primary = ON_SCREEN[layout]["primary"]
        second = ON_SCREEN[layout]["other"]
        # The 5:4 monitor shows the frame's middle 1350 columns, scaled by 1280/1350.
        second_side = round(SQUARE * 1280 / 1350)
        shot = os.path.join(SHOTS, "wine-two-monitors-%s.png" % name)
        program = subprocess.Popen(["wine", SCR, "/s"], env=session.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            state = {}

            def settled():
                # The end of the first fade: the photo in its own colours on the primary.
                screen = Screen(display)
                state["screen"] = screen
                if own:
                    colours = [screen.pixel(a[0] + a[2] // 2, a[1] + a[3] // 4) for a in (primary, second)]
                    seen = sorted(c for c in (RED, GREEN) for p in colours if near(p, c))
                    state["primary"] = (True, "")
                    state["other"] = (seen == sorted((RED, GREEN)), "the monitors show %s" % colours)
                    return state["other"][0]
                state["primary"] = shows_photo(screen, primary, SQUARE)
                if other == "photo":
                    state["other"] = shows_photo(screen, second, second_side)
                else:
                    state["other"] = all_black(screen, second)
                return state["primary"][0] and state["other"][0]

            # Under Wine on a loaded machine the first fade over both monitors has
            # taken more than 30 s; the wait ends as soon as both monitors settle.
            wait_until(settled, 120, interval=0.5)
            state["screen"].save(shot)
            self.assertTrue(state["primary"][0], "primary: %s" % state["primary"][1])
            self.assertTrue(state["other"][0], "other monitor (%s): %s" % (other, state["other"][1]))
            flag, _ = self.probe(session)
            self.assertEqual(flag, "screensaver 1", "another program reads the flag while /s runs")
            self.assertIsNone(program.poll())
            press("Escape", display)
            self.assertEqual(program.wait(20), 1)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        flag, _ = self.probe(session)
        self.assertEqual(flag, "screensaver 0", "the flag is cleared when /s ends")


if __name__ == "__main__":
    services.main()
