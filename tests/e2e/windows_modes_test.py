"""photoscr.scr under Wine on the test X server, in its four modes, as Windows
starts it: the photos come from the local photo service over WinINet and the
settings from the prefix's registry.

- /c: dialog 129 with its texts (in English and in Russian) and defaults, driven by settings_driver.exe; a
  refused login shows the message box, a good one saves the settings (and puts
  the user's feed and photos into the cache);
- /s: the cached photo full-screen (pixels of a screenshot of the X server), the
  space bar writes a JPEG into the prefix's pictures folder and the saved notice
  replaces the hint, any other key ends it with code 1;
- /p <HWND>: picture 202 in a window of preview_host.exe, which returns when the
  window goes away;
- /uninstall: unregisters from the updater (a fake of it, fake_updater_com.dll,
  records the calls) and returns 0.

Needs WINEPREFIX (a prefix made by the Windows stage), DISPLAY, PHOTOSCR_SCR,
PHOTOSCR_PREVIEW_HOST, PHOTOSCR_SETTINGS_DRIVER, PHOTOSCR_FAKE_UPDATER and
PHOTOSCR_SOURCE_DIR.
PHOTOSCR_SCREENSHOTS names a folder for the screenshots of the slideshow and the
settings dialog (default: beside the prefix).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
from wine_helpers import DISPLAY, PREFIX, PREFIX_READY, FakeUpdater, near, own_pictures_folder, pixel, press, running, \
    screenshot, user_folder, wait_until, wine  # noqa: E402

SCR = os.environ.get("PHOTOSCR_SCR", "")
PREVIEW_HOST = os.environ.get("PHOTOSCR_PREVIEW_HOST", "")
SETTINGS_DRIVER = os.environ.get("PHOTOSCR_SETTINGS_DRIVER", "")
SOURCE = os.environ.get("PHOTOSCR_SOURCE_DIR", "")
SHOTS = os.environ.get("PHOTOSCR_SCREENSHOTS") or os.path.join(os.path.dirname(PREFIX or "."), "screenshots")
USER_KEY = "HKCU\\SOFTWARE\\Tarvik\\PhotoScreenSaver"

PHOTO_COLOUR = (204, 51, 102)  # the one photo of the test user, a flat colour
REFUSED_LOGIN = "nobody.here"
ACCEPTED_LOGIN = "tester"
INTERNAL_NAME = "PhotoScreenSaver"


def differing_pixels(a, b):
    result = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return int(float(result.stderr.split()[0]))


AVAILABLE = bool(SCR and PREFIX_READY and DISPLAY)


@services.needs(AVAILABLE,
                "needs photoscr.scr, the Windows stage's Wine prefix (WINEPREFIX) and a display (DISPLAY)")
class WindowsModesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not AVAILABLE:
            return  # each test fails in setUp (services.needs)
        os.makedirs(SHOTS, exist_ok=True)
        cls.dir = tempfile.mkdtemp(prefix="photoscr-wine.")
        cls.pictures = own_pictures_folder()
        data = user_folder("AppData", "Local", "Tarvik")
        shutil.rmtree(data, ignore_errors=True)
        wine("reg", "delete", USER_KEY, "/f")
        wine("reg", "delete", "HKLM\\SOFTWARE\\Tarvik\\PhotoScreenSaver", "/f")

        service = os.path.join(cls.dir, "service")
        os.makedirs(os.path.join(service, "users"))
        for size in ("XL", "M"):
            subprocess.run(["convert", "-size", "1280x720", "xc:rgb(%d,%d,%d)" % PHOTO_COLOUR, "-quality", "95",
                            os.path.join(service, "7_%s.jpg" % size)], check=True)
        with open(os.path.join(service, "users", ACCEPTED_LOGIN + ".txt"), "w") as f:
            f.write("7\n")
        cls.requests = os.path.join(cls.dir, "requests.jsonl")
        cls.service = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "tools", "photo_service", "photo_service.py"), "--root", service,
             "--request-log", cls.requests, "--exit-with-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = cls.service.stdout.readline().split()[1]
        cls.updater = FakeUpdater(os.environ.get("PHOTOSCR_FAKE_UPDATER", ""), os.path.join(cls.dir, "updater.log"))
        cls.updater.__enter__()
        cls.env = dict(os.environ, PHOTOSCR_EXPORT_HOST="127.0.0.1:" + port,
                       PHOTOSCR_STAT_HOST="127.0.0.1:" + port, PHOTOSCR_UPDATE_HOST="127.0.0.1:" + port)

    @classmethod
    def tearDownClass(cls):
        if not AVAILABLE:
            return
        cls.updater.__exit__(None, None, None)
        cls.service.stdin.close()
        cls.service.stdout.close()
        cls.service.wait(10)
        shutil.rmtree(cls.dir, True)
        # The prefix is the whole stage's: the settings made here go with the test.
        wine("reg", "delete", USER_KEY, "/f")

    def requested(self, text):
        with open(self.requests) as f:
            return any(text in line for line in f)

    def drive_settings_dialog(self, language, shot):
        # Wine takes the UI language from LC_MESSAGES (its locale made by wine-env.sh).
        env = dict(self.env, LC_MESSAGES={"ru": "ru_RU.UTF-8", "en": "en_US.UTF-8"}[language])
        driver = subprocess.Popen(["wine", SETTINGS_DRIVER, SCR, REFUSED_LOGIN, ACCEPTED_LOGIN, language],
                                  stdout=subprocess.PIPE, text=True, env=env)
        lines = []
        for line in driver.stdout:
            lines.append(line.rstrip())
            if line.startswith("READY"):
                screenshot(os.path.join(SHOTS, shot))
        driver.stdout.close()
        code = driver.wait(60)
        self.assertEqual(code, 0, "\n".join(lines))
        self.assertNotIn("FAIL", "\n".join(lines))

    def test_0_settings_dialog_in_english(self):
        # An English UI language: the English dialog and message box; Cancel saves nothing.
        self.drive_settings_dialog("en", "wine-settings-dialog-en.png")
        self.assertTrue(self.requested("author=" + REFUSED_LOGIN))

    def test_1_settings_dialog(self):
        self.drive_settings_dialog("ru", "wine-settings-dialog.png")
        # Both checks went to the service over WinINet.
        self.assertTrue(self.requested("author=" + REFUSED_LOGIN))
        self.assertTrue(self.requested("author=" + ACCEPTED_LOGIN))

    def test_2_slideshow(self):
        self.assertTrue(self.requested("author=" + ACCEPTED_LOGIN), "runs after the settings dialog's check")
        wine("reg", "add", USER_KEY, "/v", "delay", "/t", "REG_DWORD", "/d", "30", "/f")
        wine("reg", "add", USER_KEY, "/v", "autodownload", "/t", "REG_DWORD", "/d", "0", "/f")
        with running(SCR, "/s", env=self.env) as program:
            shot = os.path.join(self.dir, "slide.png")
            # The cached photo of the user's feed, stretched over the whole screen.
            shown = wait_until(lambda: (screenshot(shot) or near(pixel(shot, 960, 400), PHOTO_COLOUR)), 30)
            self.assertTrue(shown, "the photo did not appear: %s" % (pixel(shot, 960, 400),))
            time.sleep(1.0)
            screenshot(os.path.join(SHOTS, "wine-slideshow-test-photo.png"))
            # Edge to edge: the photo has the screen's shape.
            for x, y in ((2, 540), (1917, 540)):
                self.assertTrue(near(pixel(shot, x, y), PHOTO_COLOUR), (x, y, pixel(shot, x, y)))

            press("space")
            saved = os.path.join(self.pictures, "7.jpg")
            self.assertTrue(wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, 10))
            with open(saved, "rb") as f:
                self.assertEqual(f.read(3), b"\xff\xd8\xff")
            # The saved notice takes the hint's place.
            after = os.path.join(self.dir, "after.png")
            self.assertTrue(wait_until(lambda: screenshot(after) or differing_pixels(shot, after) > 500, 10))
            screenshot(os.path.join(SHOTS, "wine-slideshow-saved.png"))
            self.assertIsNone(program.poll(), "the space bar does not end the slideshow")

            press("a")
            self.assertEqual(program.wait(20), 1)
        # Every run registers with the updater first, with the update feed's address.
        registrations = [call for call in self.updater.calls() if call[0] == "RegisterApplication"]
        self.assertTrue(registrations, self.updater.calls())
        self.assertEqual(registrations[-1][1], INTERNAL_NAME)
        self.assertTrue(any(arg.endswith("/photo/win/scr/version.rss") for arg in registrations[-1]), registrations[-1])

    def test_3_preview(self):
        host = subprocess.Popen(["wine", PREVIEW_HOST, SCR], stdout=subprocess.PIPE, text=True, env=self.env)
        lines = []
        shot = os.path.join(self.dir, "preview.png")
        for line in host.stdout:
            lines.append(line.rstrip())
            if line.startswith("SHOWN"):
                screenshot(shot)
        host.stdout.close()
        self.assertEqual(host.wait(60), 0, "\n".join(lines))
        # The host's window at (200, 200) shows picture 202 pixel for pixel.
        window = os.path.join(self.dir, "preview-window.png")
        subprocess.run(["convert", shot, "-crop", "152x112+200+200", "+repage", window], check=True)
        self.assertEqual(differing_pixels(window, os.path.join(SOURCE, "resources", "preview_202.bmp")), 0)

    def test_4_uninstall(self):
        start = time.monotonic()
        result = subprocess.run(["wine", SCR, "/uninstall"], capture_output=True, text=True, env=self.env,
                                timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertLess(time.monotonic() - start, 30)
        self.assertIn(("UnregisterApplication", INTERNAL_NAME), self.updater.calls())


if __name__ == "__main__":
    services.main()
