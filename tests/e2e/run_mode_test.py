"""The slideshow as a user meets it: photoscr /s on a real X server with two
monitors of different sizes (1920x1080 at 0,0 and 1280x1024 at 1920,0), driven
with real input through xdotool, with a fake updater on a private session bus.

Each test class runs on a test X server of its own, so the classes can run side by
side (python3 run_mode_test.py CLASS): PicturesTest on PHOTOSCR_TEST_DISPLAY_2MON,
WindowsAndInputTest on its twin PHOTOSCR_TEST_DISPLAY_2MON_B, LifetimeTest on the
server whose smaller monitor lies left of the primary one
(PHOTOSCR_TEST_DISPLAY_2MON_LEFT).

Needs PHOTOSCR_EXE, PHOTOSCR_SOURCE_DIR and the class's display; skips without
them (fails instead under PHOTOSCR_REQUIRE_SERVICES).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
from program_run import (EXE, FIRST_SLIDE, KEY, SLOW, near, private_run, registry,  # noqa: E402
                         wait_until)

SOURCE = os.environ.get("PHOTOSCR_SOURCE_DIR", "")
DISPLAY = os.environ.get("PHOTOSCR_TEST_DISPLAY_2MON", "")
DISPLAY_B = os.environ.get("PHOTOSCR_TEST_DISPLAY_2MON_B", "")
DISPLAY_LEFT = os.environ.get("PHOTOSCR_TEST_DISPLAY_2MON_LEFT", "")


def free_port():
    """A loopback port nothing listens on now (the photo service takes it later)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class RunModeCase(unittest.TestCase):
    """The fixtures of every class below; `display` is the class's test X server."""
    display = ""

    def setUp(self):
        self.dir, self.env = private_run(self, "photoscr-e2e.")
        d = self.dir
        with open(os.path.join(d, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_PICTURES_DIR="%s"\n' % os.path.join(d, "pictures"))
        self.env["DISPLAY"] = self.display
        self.start_bus_and_updater()
        self.set_dword("delay", 30)
        self.set_dword("autodownload", 0)
        self.program = None
        self.addCleanup(self.stop_program)
        # The pointer rests away from where a test moves it.
        self.xdotool("mousemove", "400", "300")

    # --- fixtures -------------------------------------------------------

    def start_bus_and_updater(self):
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             check=True, capture_output=True, text=True).stdout.split("\n")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = out[0]
        bus_pid = int(out[1])
        self.addCleanup(os.kill, bus_pid, signal.SIGTERM)
        self.record = os.path.join(self.dir, "updater.jsonl")
        updater = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tools", "fake_updater.py"),
                                    "--record", self.record], env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(updater.stdout.close)
        self.addCleanup(updater.wait)
        self.addCleanup(updater.terminate)
        self.assertEqual(updater.stdout.readline().strip(), "READY")

    def registry(self, *args):
        registry(self.env, *args)

    def set_dword(self, name, value):
        self.registry("set-dword", "HKCU", KEY, name, str(value))

    def install_default_list(self, photos):
        """photos: {cache name: convert arguments making the picture}."""
        install = os.path.join(self.dir, "install")
        lines = ['<?xml version="1.0" encoding="utf-8"?>', ' <collection name="default">']
        for name, recipe in photos.items():
            subprocess.run(["convert"] + recipe + ["jpg:" + os.path.join(install, name)], check=True)
            lines.append('   <image url="http://127.0.0.1/d/%s_XL.jpg" login="anna.k"/>' % name)
        lines.append("</collection>")
        with open(os.path.join(install, "default.xml"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.registry("set-string", "HKLM", KEY, "path", install + "/")

    def split_photo(self):
        # Red on the left 1500 columns, blue on the right 420: tells 1:1 from stretched.
        self.install_default_list({"split": ["-size", "1500x1080", "xc:#ff0000", "-size", "420x1080",
                                             "xc:#0000ff", "+append"]})

    def start(self, *args):
        """Runs the program with `args` (default /s)."""
        self.stop_program()
        self.program = subprocess.Popen([EXE] + list(args or ["/s"]), env=self.env)

    def start_photo_service(self, root, port=0):
        """The local photo service serving root; returns its port."""
        return services.start_photo_service(self, SOURCE, root, port)

    def images(self):
        return os.path.join(self.dir, "data", "Tarvik", "ScreenSaver", "images")

    def stop_program(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()

    def exit_code(self, timeout):
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def still_running(self, seconds):
        time.sleep(seconds)
        return self.program.poll() is None

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), check=True, env={**os.environ, "DISPLAY": self.display})

    def pixel(self, x, y):
        """(r, g, b) of the screen at x, y."""
        return self.pixels((x, y))[0]

    def pixels(self, *points):
        """(r, g, b) of the screen at each (x, y), all from one screenshot, so a fade
        between two looks cannot make them disagree."""
        shot = os.path.join(self.dir, "shot.png")
        subprocess.run(["import", "-display", self.display, "-window", "root", shot], check=True)
        result = []
        for x, y in points:
            out = subprocess.run(["convert", shot, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                                 check=True, capture_output=True).stdout
            result.append(tuple(out[:3]))
        return result

    def lit_extent(self, left, top, width, height):
        """(width, height) of the bright shape on the screen's part (left, top, width,
        height): the longest runs of bright pixels in one row and in one column."""
        rgb = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "rgb:-"],
                             check=True, capture_output=True).stdout
        screen_width = len(rgb) // 3 // 1080
        green = rgb[1::3]
        bright = bytes(1 if value > 200 else 0 for value in range(256))

        def longest_run(line):
            return max(len(run) for run in line.translate(bright).split(b"\x00"))

        rows = [longest_run(green[(y * screen_width) + left:(y * screen_width) + left + width])
                for y in range(top, top + height)]
        part = b"".join(green[y * screen_width + left:y * screen_width + left + width]
                        for y in range(top, top + height))
        columns = [longest_run(part[x::width]) for x in range(width)]
        return max(rows), max(columns)

    def log(self):
        path = os.path.join(self.dir, "data", "Tarvik", "ScreenSaver", "ScreenSaver.log")
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def assertColour(self, actual, expected, what):
        self.assertTrue(near(actual, expected),
                        "%s: %s, expected about %s" % (what, actual, expected))

    def host_window(self, width, height):
        """A window of another program at 100,100; returns (process, its id)."""
        host = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tests", "e2e", "host_window.py"),
                                 str(width), str(height)], env={**os.environ, "DISPLAY": self.display},
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(host.wait)
        self.addCleanup(host.stdout.close)
        self.addCleanup(lambda: host.stdin.closed or host.stdin.close())
        return host, host.stdout.readline().strip()

    def windows_of_program(self):
        """The shown X windows of the program (WM_CLASS photoscr); GDK's hidden leader is not shown."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "photoscr"],
                               env={**os.environ, "DISPLAY": self.display}, capture_output=True, text=True).stdout
        return found.split()


@services.needs(DISPLAY and EXE, "needs the test display PHOTOSCR_TEST_DISPLAY_2MON")
class PicturesTest(RunModeCase):
    """What the slideshow shows on each monitor, its notices, and what its log and the
    updater see; on the two-monitor server."""
    display = DISPLAY

    def test_both_monitors_show_the_frame_the_smaller_one_stretched(self):
        self.split_photo()
        self.start()
        self.assertTrue(self.still_running(FIRST_SLIDE))
        self.assertColour(self.pixel(1400, 300), (255, 0, 0), "first monitor, left part")
        self.assertColour(self.pixel(1600, 300), (0, 0, 255), "first monitor, right part")
        # The 5:4 monitor shows the frame's middle 1350 columns (285..1635) at 1280 / 1350:
        # the red-blue edge at 1500 lies at 1152 there.
        self.assertColour(self.pixel(1920 + 1170, 300), (0, 0, 255), "second monitor, right part")
        self.assertColour(self.pixel(1920 + 1130, 300), (255, 0, 0), "second monitor, left part")

    def test_a_circle_stays_round_on_a_monitor_of_another_shape(self):
        # A white circle of diameter 501 in the upper half, clear of the hint and the logo.
        self.install_default_list({"circle": ["-size", "1920x1080", "xc:black", "-fill", "white",
                                              "-draw", "circle 960,300 960,50"]})
        self.start()
        self.assertTrue(self.still_running(FIRST_SLIDE))
        width, height = self.lit_extent(0, 0, 1920, 1080)
        self.assertLessEqual(abs(width - 501), 2, "1:1 on the first monitor")
        self.assertLessEqual(abs(height - 501), 2, "1:1 on the first monitor")
        # 1024 / 1080 of its size on the 1280 x 1024 monitor, the same across and down.
        width, height = self.lit_extent(1920, 0, 1280, 1024)
        self.assertLessEqual(abs(width - height), 3, "round on the second monitor: %d x %d" % (width, height))
        self.assertLessEqual(abs(height - 475), 3, "scaled to the second monitor's height")

    def test_without_all_monitors_the_second_stays_black(self):
        self.split_photo()
        self.set_dword("useallmonitors", 0)
        self.start()
        self.assertTrue(self.still_running(FIRST_SLIDE))
        self.assertColour(self.pixel(1400, 300), (255, 0, 0), "first monitor")
        self.assertColour(self.pixel(1920 + 600, 300), (0, 0, 0), "second monitor")

    def test_space_saves_the_photo_and_shows_the_notice(self):
        self.split_photo()
        self.start()
        self.assertTrue(self.still_running(FIRST_SLIDE))
        # The hint's panel reaches down to y = 776; the saved notice's ends at 746.
        self.assertColour(self.pixel(960, 770), (76, 0, 0), "hint on the first slide")
        self.xdotool("key", "space")
        saved = os.path.join(self.dir, "pictures", "split.jpg")
        self.assertTrue(wait_until(lambda: os.path.exists(saved), 5 * SLOW), "no saved photo")
        with open(saved, "rb") as f:
            self.assertEqual(f.read(3), b"\xff\xd8\xff")
        self.assertTrue(self.still_running(1.0 * SLOW), "the space bar ended the slideshow")
        self.assertColour(self.pixel(960, 770), (255, 0, 0), "hint gone")
        self.assertColour(self.pixel(720, 706), (76, 0, 0), "saved notice")
        self.assertEqual([n for n in os.listdir(os.path.join(self.dir, "pictures"))], ["split.jpg"])
        # The credits from the list travel with the saved photo.
        tags = json.loads(subprocess.run(["exiftool", "-j", "-Artist", "-ImageDescription", saved],
                                         check=True, capture_output=True, text=True).stdout)[0]
        self.assertEqual(tags.get("Artist"), "anna.k")
        self.assertRegex(tags.get("ImageDescription", ""), r"^Photo by anna\.k from .+: http://127\.0\.0\.1/d/split_XL\.jpg$")

    def test_a_run_started_offline_shows_the_notice_and_picks_up_the_feed_when_the_service_comes_up(self):
        self.split_photo()
        served = os.path.join(self.dir, "served")
        os.makedirs(served)
        for i in (1, 2, 3):
            # The feed names <i>_M.jpg; the program asks for <i>_XL.
            subprocess.run(["convert", "-size", "1920x1080", "xc:#00ff00", "jpg:" +
                            os.path.join(served, "%d_XL" % i)], check=True)
            shutil.copy(os.path.join(served, "%d_XL" % i), os.path.join(served, "%d_M.jpg" % i))
        port = free_port()
        self.env["PHOTOSCR_EXPORT_HOST"] = "127.0.0.1:%d" % port
        self.env["PHOTOSCR_FEED_RETRY_SECONDS"] = "1"
        # The Russian notice, 504 pixels wide (the English one is narrower).
        self.env["LC_MESSAGES"] = "ru_RU.UTF-8"
        self.set_dword("autodownload", 1)
        self.set_dword("delay", 3)
        self.start()
        # The notice's panel (black at alpha 128) in the lower right corner, over the red part of the photo.
        notice_spot = (1920 - 16 - 504 + 2, 1080 - 16 - 13)
        seen = []

        def offline():
            # Both from one screenshot: a photo of the default list with the notice over it.
            seen[:] = self.pixels((1000, 300), notice_spot)
            return near(seen[0], (255, 0, 0)) and near(seen[1], (127, 0, 0))
        self.assertTrue(wait_until(offline, 15 * SLOW),
                        "no offline notice over a photo of the default list (last seen %s)" % seen)
        self.assertTrue(wait_until(lambda: "Feed download failed; try 2 after a pause of 1 s" in self.log(), 10 * SLOW))

        self.start_photo_service(served, port)
        online = lambda: all(rgb[1] > 200 for rgb in self.pixels((1000, 300), notice_spot))
        self.assertTrue(wait_until(online, 40 * SLOW), "the feed's photos without the notice never came")
        self.assertTrue(self.still_running(0))
        log = self.log()
        tries = log.count("Feed download failed; try ")
        self.assertGreaterEqual(tries, 1)
        # Each try waited twice as long as the one before.
        for n in range(2, tries + 2):
            self.assertIn("try %d after a pause of %d s" % (n, 2 ** (n - 2)), log)

    def test_log_and_updater_see_the_run(self):
        self.split_photo()
        self.start()
        self.assertTrue(self.still_running(FIRST_SLIDE))
        self.xdotool("key", "Escape")
        self.assertEqual(self.exit_code(5 * SLOW), 1)
        log = self.log()
        for line in ("CSlideShow::Initialize", "*** SESSION STARTED *** App: ScreenSaver ",
                     "Workstation locked status 0",
                     "CSlideShow::MonitorEnumProc", "Monitor: 0 size: ( 0, 0, 1920, 1080)",
                     "Monitor: 1 size: ( 1920, 0, 3200, 1024)", "Max monitor size: ( 0, 0, 1920, 1080)"):
            self.assertIn(line, log)
        calls = self.calls()
        methods = [c["method"] for c in calls]
        self.assertEqual(methods[:2], ["RegisterApplication", "PingStat"])
        self.assertIn("/photo/win/scr/version.rss", json.dumps(calls[0]["args"]))
        self.assertIn("http://stat.test/status.xml", calls[1]["args"])
        self.assertIn(18000, calls[1]["args"])


@services.needs(DISPLAY_B and EXE, "needs the test display PHOTOSCR_TEST_DISPLAY_2MON_B")
class WindowsAndInputTest(RunModeCase):
    """A run in another program's window and in its own, and the input that ends a run;
    on the twin of the two-monitor server."""
    display = DISPLAY_B

    def test_an_embedded_run_draws_into_the_given_window_and_follows_its_size(self):
        self.split_photo()
        host, window = self.host_window(640, 360)
        self.assertTrue(window.startswith("0x"), window)
        self.stop_program()
        self.program = subprocess.Popen([EXE, "-window-id", window], env=self.env)
        self.assertTrue(self.still_running(FIRST_SLIDE))
        # The photo (red left, blue right) scaled to the window's width, inside the window only.
        self.assertColour(self.pixel(100 + 100, 100 + 180), (255, 0, 0), "inside the window, left")
        self.assertColour(self.pixel(100 + 600, 100 + 180), (0, 0, 255), "inside the window, right")
        self.assertColour(self.pixel(100 + 320, 100 + 300), (255, 0, 0), "no hint in an embedded run")
        self.assertColour(self.pixel(1000, 700), (0, 0, 0), "outside the window")
        self.assertEqual(self.windows_of_program(), [], "the program made a window of its own")
        # Keys and the pointer belong to the daemon: they end nothing.
        self.xdotool("mousemove", "500", "500")
        self.xdotool("key", "a")
        self.assertTrue(self.still_running(1.0 * SLOW))

        host.stdin.write("resize 1200 600\n")
        host.stdin.flush()
        self.assertEqual(host.stdout.readline().strip(), "RESIZED")
        # 1500 of 1920 columns are red: at the new width, red reaches x = 937.
        grown = lambda: near(self.pixel(100 + 1100, 100 + 300), (0, 0, 255))
        self.assertTrue(wait_until(grown, 5 * SLOW), "the frame did not follow the window's size")
        self.assertColour(self.pixel(100 + 900, 100 + 300), (255, 0, 0), "the photo scaled again")

        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.exit_code(5 * SLOW), 1)

    def test_an_embedded_run_without_its_window_says_so_and_ends_with_code_one(self):
        self.split_photo()
        done = subprocess.run([EXE, "-window-id", "0x3fffffff"], env=self.env, capture_output=True, text=True,
                              timeout=10 * SLOW)
        self.assertEqual(done.returncode, 1)
        self.assertIn("photoscr: no window 0x3fffffff to draw into", done.stderr)

    def test_an_embedded_run_ends_with_code_one_when_its_window_goes(self):
        self.split_photo()
        host, window = self.host_window(320, 200)
        self.stop_program()
        self.program = subprocess.Popen([EXE, "-window-id", window], env=self.env)
        self.assertTrue(self.still_running(FIRST_SLIDE))
        host.stdin.write("quit\n")
        host.stdin.close()
        self.assertEqual(self.exit_code(5 * SLOW), 1)

    def test_a_run_in_its_own_window_shows_the_photo_there_and_a_key_ends_it(self):
        self.split_photo()
        self.stop_program()
        self.program = subprocess.Popen([EXE, "-window"], env=self.env)
        self.assertTrue(self.still_running(FIRST_SLIDE))
        windows = self.windows_of_program()
        self.assertEqual(len(windows), 1, "not one window of its own")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", windows[0]],
                                  env={**os.environ, "DISPLAY": self.display}, check=True, capture_output=True,
                                  text=True).stdout
        g = dict(line.split("=") for line in geometry.split())
        x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        self.assertEqual((w, h), (960, 540))
        self.assertColour(self.pixel(x + 100, y + 100), (255, 0, 0), "the photo's left part")
        self.assertColour(self.pixel(x + 900, y + 100), (0, 0, 255), "the photo's right part")
        # The pointer may move over it (to reach the window's controls); a key ends it.
        self.xdotool("mousemove", str(x + 500), str(y + 300))
        self.assertTrue(self.still_running(1.0 * SLOW), "the pointer ended it")
        self.xdotool("windowfocus", "--sync", windows[0])
        self.xdotool("key", "Escape")
        self.assertEqual(self.exit_code(5 * SLOW), 1)

    def test_ten_pixels_of_movement_are_tolerated_eleven_end_it(self):
        self.split_photo()
        self.start()
        self.assertTrue(self.still_running(FIRST_SLIDE))
        self.xdotool("mousemove", "410", "300")
        self.assertTrue(self.still_running(1.0 * SLOW), "ended by a 10-pixel move")
        self.xdotool("mousemove", "410", "290")
        self.assertTrue(self.still_running(1.0 * SLOW), "ended by 10 pixels on both axes")
        self.xdotool("mousemove", "411", "290")
        self.assertEqual(self.exit_code(5 * SLOW), 1)

    def test_a_key_a_click_or_the_wheel_ends_it_with_code_one(self):
        self.split_photo()
        for action in (["key", "a"], ["key", "alt+space"], ["click", "1"], ["click", "3"], ["click", "5"]):
            with self.subTest(action=action):
                self.start()
                self.assertTrue(self.still_running(FIRST_SLIDE))
                self.xdotool(*action)
                self.assertEqual(self.exit_code(5 * SLOW), 1)


@services.needs(DISPLAY_LEFT and EXE, "needs the test display PHOTOSCR_TEST_DISPLAY_2MON_LEFT")
class LifetimeTest(RunModeCase):
    """When a run ends by itself or by a signal, and keeping the session awake; on the
    server whose smaller monitor lies left of the primary one (these tests but the
    first read no pixel at a place of the other layout)."""
    display = DISPLAY_LEFT

    def test_with_the_primary_monitor_right_of_the_other_the_primary_shows_the_slideshow(self):
        self.split_photo()
        self.set_dword("useallmonitors", 0)
        self.start()
        self.assertTrue(self.still_running(FIRST_SLIDE))
        # The primary monitor starts at 1280 of the root window.
        self.assertColour(self.pixel(1280 + 1400, 300), (255, 0, 0), "primary monitor, left part")
        self.assertColour(self.pixel(1280 + 1600, 300), (0, 0, 255), "primary monitor, right part")
        self.assertColour(self.pixel(600, 300), (0, 0, 0), "the monitor left of it")
        self.xdotool("key", "Escape")
        self.assertEqual(self.exit_code(5 * SLOW), 1)
        log = self.log()
        for line in ("Monitor: 0 size: ( 0, 0, 1920, 1080)", "Monitor: 1 size: ( -1280, 0, 0, 1024)",
                     "Max monitor size: ( 0, 0, 1920, 1080)"):
            self.assertIn(line, log)

    def test_no_photo_without_auto_download_exits_zero_after_the_first_slide(self):
        self.start()
        self.assertEqual(self.exit_code(10 * SLOW), 0)

    def test_settings_on_the_command_line_hold_for_the_run(self):
        # Stored: auto-download on, 30 s a slide, so without a photo the run would
        # last three empty ticks; the command line turns auto-download off.
        self.set_dword("autodownload", 1)
        self.start("-no-autodownload")
        self.assertEqual(self.exit_code(10 * SLOW), 0)

    def test_the_standalone_run_keeps_the_session_from_blanking(self):
        record = os.path.join(self.dir, "screensaver.jsonl")
        service = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tools", "fake_screensaver.py"),
                                    "--record", record], env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.stdout.close)
        self.addCleanup(service.wait)
        self.addCleanup(service.terminate)
        self.assertEqual(service.stdout.readline().strip(), "READY")
        self.split_photo()
        # Full-screen ended by a key, an own window ended by SIGTERM; cookies count up.
        for cookie, (args, end) in enumerate([(["/s"], lambda: self.xdotool("key", "a")),
                                              (["-window"], lambda: self.program.send_signal(signal.SIGTERM))], 1):
            with self.subTest(args=args):
                self.start(*args)
                self.assertTrue(self.still_running(FIRST_SLIDE))
                with open(record, encoding="utf-8") as f:
                    self.assertEqual([json.loads(line)["method"] for line in f][-1], "Inhibit")
                end()
                self.assertEqual(self.exit_code(5 * SLOW), 1)
                with open(record, encoding="utf-8") as f:
                    calls = [json.loads(line) for line in f]
                self.assertEqual(calls[-2:], [
                    {"method": "Inhibit", "args": ["photoscr", "The photo slideshow is running"]},
                    {"method": "UnInhibit", "args": [cookie]}])

    def test_no_photo_with_auto_download_exits_zero_after_three_empty_ticks(self):
        self.set_dword("autodownload", 1)
        self.set_dword("delay", 3)
        started = time.monotonic()
        self.start()
        self.assertEqual(self.exit_code(30 * SLOW), 0)
        # Slides 1 to 3 show no photo, one interval each; the fourth tick ends it.
        self.assertGreaterEqual(time.monotonic() - started, 9.0)

    def test_a_signal_ends_the_run_like_user_input_with_code_one(self):
        self.split_photo()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.start()
                self.assertTrue(self.still_running(FIRST_SLIDE))
                sent = time.monotonic()
                self.program.send_signal(sig)
                # The goal is under a second; the bound only guards against a hang.
                self.assertEqual(self.exit_code(5 * SLOW), 1)
                print("%s: ended %.2f s after the signal" % (sig.name, time.monotonic() - sent), file=sys.stderr)

    def test_a_signal_during_a_photo_download_leaves_no_partial_file(self):
        self.split_photo()
        served = os.path.join(self.dir, "served")
        os.makedirs(served)
        subprocess.run(["convert", "-size", "800x600", "xc:", "+noise", "Random", "jpg:" +
                        os.path.join(served, "1_XL.jpg")], check=True)
        port = self.start_photo_service(served)
        # The photo's body stops after 100000 bytes (three read blocks) and the connection stays open.
        with open(os.path.join(served, "feed.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n<best><image url="http://127.0.0.1:%d/fault/'
                    'stall-after-100000/photos/1_M.jpg" login="a" id="1" adult="0"/></best>\n' % port)
        # The fragment hides the feed path that the program appends to the host.
        self.env["PHOTOSCR_EXPORT_HOST"] = "127.0.0.1:%d/photos/feed.xml#" % port
        self.set_dword("autodownload", 1)
        self.start()
        partial = lambda: [p for p in os.listdir(self.images()) if p.startswith(".part")] \
            if os.path.isdir(self.images()) else []
        self.assertTrue(wait_until(lambda: partial(), 10 * SLOW), "no download in progress")
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.exit_code(5 * SLOW), 1)
        self.assertEqual(partial(), [])
        self.assertFalse(os.path.exists(os.path.join(self.images(), "1")))


if __name__ == "__main__":
    services.main()
