"""The Windows installer under Wine, silently (/S): it puts photoscr.scr into the
system folder, the default list and its photos into the installation folder and
the folder into the machine-wide "path" value; the installed photoscr.scr /s then
shows the default list's photos; the uninstaller removes all of it and leaves
the user's settings and cache, after "photoscr.scr /uninstall" told the (fake)
updater.

Needs WINEPREFIX, DISPLAY, PHOTOSCR_SETUP (the installer) and PHOTOSCR_FAKE_UPDATER. PHOTOSCR_SCREENSHOTS
names a folder for a screenshot of the installed slideshow.
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
from wine_helpers import (DISPLAY, PREFIX, PREFIX_READY, FakeUpdater, drive_c, prefix_processes, press, running,
                          screenshot, user_folder, wait_until, wine)

SETUP = os.environ.get("PHOTOSCR_SETUP", "")
SHOTS = os.environ.get("PHOTOSCR_SCREENSHOTS") or os.path.join(os.path.dirname(PREFIX or "."), "screenshots")
MACHINE_KEY = "HKLM\\SOFTWARE\\Tarvik\\PhotoScreenSaver"
USER_KEY = "HKCU\\SOFTWARE\\Tarvik\\PhotoScreenSaver"
PHOTOS = [name + ".jpg" for name in ("Aqua", "Blinds", "Garden", "LadyBird", "RainDrops", "Storm", "TwoWings", "Wood",
                                     "YellowFlower")]


def registry_value(key, name):
    result = wine("reg", "query", key, "/v", name)
    for line in result.stdout.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[0] == name:
            return fields[2].strip()
    return None


def distinct_colours(path):
    out = subprocess.run(["convert", path, "-resize", "64x36!", "-format", "%k", "info:"],
                         check=True, capture_output=True, text=True).stdout
    return int(out)


@services.needs(SETUP and PREFIX_READY and DISPLAY,
                "needs the installer, the Windows stage's Wine prefix (WINEPREFIX) and a display (DISPLAY)")
class WindowsInstallerTest(unittest.TestCase):
    def test_install_run_and_uninstall(self):
        log = os.path.join(os.path.dirname(PREFIX), "installer-updater.log")
        if os.path.exists(log):
            os.remove(log)
        with FakeUpdater(os.environ.get("PHOTOSCR_FAKE_UPDATER", ""), log) as updater:
            self.install_run_and_uninstall(updater)

    def install_run_and_uninstall(self, updater):
        scr = drive_c("windows", "system32", "photoscr.scr")
        folder = drive_c("Program Files", "Tarvik", "PhotoScreenSaver")
        data = user_folder("AppData", "Local", "Tarvik", "ScreenSaver")
        # A user who has never run it: no cache, no settings but these two.
        shutil.rmtree(data, ignore_errors=True)
        wine("reg", "delete", USER_KEY, "/f")
        # The prefix is the whole stage's: the settings made here go with the test.
        self.addCleanup(wine, "reg", "delete", USER_KEY, "/f")
        wine("reg", "add", USER_KEY, "/v", "autodownload", "/t", "REG_DWORD", "/d", "0", "/f")
        wine("reg", "add", USER_KEY, "/v", "delay", "/t", "REG_DWORD", "/d", "30", "/f")

        self.assertEqual(subprocess.run(["wine", SETUP, "/S"], timeout=120).returncode, 0)
        self.assertTrue(os.path.isfile(scr))
        for name in ["default.xml", "uninstall.exe"] + PHOTOS:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        self.assertEqual(registry_value(MACHINE_KEY, "path"), "C:\\Program Files\\Tarvik\\PhotoScreenSaver")

        # The installed screensaver finds the default list through "path".
        with running("C:\\windows\\system32\\photoscr.scr", "/s") as program:
            shot = os.path.join(SHOTS, "wine-slideshow.png")
            os.makedirs(SHOTS, exist_ok=True)

            def photo_on_screen():
                screenshot(shot)
                return distinct_colours(shot) > 200  # a photograph, not a black or flat screen

            self.assertTrue(wait_until(photo_on_screen, 30), "no photo of the default list on screen")
            time.sleep(3)  # the end of the first fade, for the picture kept
            self.assertTrue(photo_on_screen())
            self.assertIsNone(program.poll())
            press("Escape")
            self.assertEqual(program.wait(20), 1)
        with open(os.path.join(data, "ScreenSaver.log"), encoding="utf-8", errors="replace") as f:
            self.assertIn("SESSION STARTED", f.read())

        # The uninstaller starts a copy of itself in the temporary folder
        # (Temp\~nsuN.tmp\Un.exe) and returns at once; the copy does the work. Wait
        # for that process to end, then everything is gone.
        self.assertEqual(subprocess.run(["wine", os.path.join(folder, "uninstall.exe"), "/S"],
                                        timeout=120).returncode, 0)
        self.assertTrue(wait_until(lambda: not prefix_processes(PREFIX, "\\~nsu"), 60),
                        "the uninstaller's copy still runs")
        self.assertFalse(os.path.exists(scr))
        self.assertFalse(os.path.exists(folder), os.listdir(folder) if os.path.exists(folder) else "")
        self.assertFalse(os.path.exists(drive_c("Program Files", "Tarvik")))
        self.assertIsNone(registry_value(MACHINE_KEY, "path"))
        # It ran "photoscr.scr /uninstall", which told the updater.
        self.assertIn("UnregisterApplication", [call[0] for call in updater.calls()])
        # The user's settings and cache stay.
        self.assertEqual(registry_value(USER_KEY, "delay"), "0x1e")
        self.assertTrue(os.path.isfile(os.path.join(data, "ScreenSaver.log")))


if __name__ == "__main__":
    services.main()
