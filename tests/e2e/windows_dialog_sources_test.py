"""The source choice of photoscr.scr's settings dialog under Wine, driven by
source_dialog_driver.exe through the controls' own messages: each source's
fields shown alone, a folder without photos and an empty list refused, a folder
typed into the folder chooser, an ftp address and a missing feed refused, a
wrong Immich key named, the albums listed, an album gone named and the other
one saved. The servers are the test's own on 127.0.0.1: the photo service of
tools/ (the feed address) and tools/fake_immich.py.

Needs WINEPREFIX (a prefix made by the Windows stage), DISPLAY, PHOTOSCR_SCR,
PHOTOSCR_SOURCE_DIALOG_DRIVER and PHOTOSCR_SOURCE_DIR; PHOTOSCR_SCREENSHOTS
names a folder for the screenshots of each source's fields.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
from wine_helpers import DISPLAY, PREFIX, PREFIX_READY, own_pictures_folder, screenshot, wine  # noqa: E402

SCR = os.environ.get("PHOTOSCR_SCR", "")
DRIVER = os.environ.get("PHOTOSCR_SOURCE_DIALOG_DRIVER", "")
SOURCE = os.environ.get("PHOTOSCR_SOURCE_DIR", "")
SHOTS = os.environ.get("PHOTOSCR_SCREENSHOTS") or os.path.join(os.path.dirname(PREFIX or "."), "screenshots")
USER_KEY = "HKCU\\SOFTWARE\\Tarvik\\PhotoScreenSaver"

AVAILABLE = bool(SCR and DRIVER and PREFIX_READY and DISPLAY)


def started(argv):
    """A server of tools/ that prints "PORT <n>" once it listens, and its port."""
    process = subprocess.Popen(argv + ["--exit-with-stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    return process, process.stdout.readline().split()[1]


def stopped(process):
    process.stdin.close()
    process.stdout.close()
    process.wait(10)


@services.needs(AVAILABLE, "needs photoscr.scr, source_dialog_driver.exe, the Windows stage's Wine prefix "
                           "(WINEPREFIX) and a display (DISPLAY)")
class WindowsDialogSourcesTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(SHOTS, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="photoscr-wine-dialog.")
        # The Pictures folder the dialog offers: a folder of its own without photos.
        own_pictures_folder()
        wine("reg", "delete", USER_KEY, "/f")
        self.photos = os.path.join(self.dir, "photos")
        os.makedirs(self.photos)
        subprocess.run(["convert", "-size", "64x48", "xc:rgb(40,120,200)", os.path.join(self.photos, "a.jpg")],
                       check=True)
        self.service, service_port = started([sys.executable, os.path.join(SOURCE, "tools", "photo_service",
                                                                           "photo_service.py"), "--root", self.photos])
        self.immich, immich_port = started([sys.executable, os.path.join(SOURCE, "tools", "fake_immich.py"),
                                            "--version", "3.2.2", "--key", "k3y", "--assets", "3"])
        self.feed_base = "http://127.0.0.1:%s/photos/" % service_port
        self.immich_url = "http://127.0.0.1:%s" % immich_port

    def tearDown(self):
        stopped(self.service)
        stopped(self.immich)
        wine("reg", "delete", USER_KEY, "/f")
        shutil.rmtree(self.dir, True)

    def setting(self, name):
        return wine("reg", "query", USER_KEY, "/v", name).stdout

    def test_each_source_is_checked_and_immich_saved(self):
        folder = "Z:" + self.photos.replace("/", "\\")
        driver = subprocess.Popen(["wine", DRIVER, SCR, folder, self.immich_url, self.feed_base],
                                  stdout=subprocess.PIPE, text=True, env=dict(os.environ, LC_MESSAGES="ru_RU.UTF-8"))
        lines = []
        for line in driver.stdout:
            lines.append(line.rstrip())
            if line.startswith("READY "):
                screenshot(os.path.join(SHOTS, "wine-dialog-source-%s.png" % line.split()[1]))
        driver.stdout.close()
        code = driver.wait(120)
        self.assertEqual(code, 0, "\n".join(lines))
        self.assertNotIn("FAIL", "\n".join(lines))
        self.assertIn("0x2", self.setting("source"))
        self.assertIn(self.immich_url, self.setting("immichserver"))
        self.assertIn("a1", self.setting("immichalbum1"))


if __name__ == "__main__":
    unittest.main()
