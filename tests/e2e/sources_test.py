"""Photo sources through the real program: photoscr with -immich and -immich-key
against the fake Immich server of tools/, with -feed-url against a feed the
local photo service serves, and with -folder on a tree of the test's own, on the
two-monitor X server (1920x1080 at 0,0 and 1280x1024 at 1920,0). One run per
source checks the stored list, the cached files' names, the screen and, for
Immich, that the key is in no log, list, file or URL; a second run with the
server gone shows the cached photos, and the space bar saves one with its
credits. The folder run shows the folder's photo and leaves the folder as it was.

Needs PHOTOSCR_EXE, PHOTOSCR_SOURCE_DIR and PHOTOSCR_TEST_DISPLAY_2MON; skips
without the display (fails instead under PHOTOSCR_REQUIRE_SERVICES).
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
import program_run  # noqa: E402

EXE = os.environ.get("PHOTOSCR_EXE", "")
SOURCE = os.environ.get("PHOTOSCR_SOURCE_DIR", "")
DISPLAY = os.environ.get("PHOTOSCR_TEST_DISPLAY_2MON", "")
REGISTRY_TOOL = os.environ.get("PHOTOSCR_REGISTRY_TOOL", "")
SETTINGS_KEY = "SOFTWARE\\Tarvik\\PhotoScreenSaver"

SLOW = 3 if os.environ.get("PHOTOSCR_SANITIZED") else 1
# The list, the photos and a fade: the first photo of a source is on screen by then.
ON_SCREEN = 20.0 * SLOW

API_KEY = "e2e-Key-7f3a91"
# Solid colours that tell the photos apart on screen, and from black.
IMMICH_COLOUR = (40, 180, 60)
FEED_COLOUR = (190, 60, 170)
FOLDER_COLOUR = (200, 150, 40)
HIDDEN_COLOUR = (30, 60, 200)
# Where no overlay (logo, hint, notice) lies on the 1920x1080 monitor.
PROBE = (300, 800)


def near(actual, expected):
    """Colours within 40 on each channel (JPEG and scaling move them a little)."""
    return all(abs(a - e) <= 40 for a, e in zip(actual, expected))


def make_photo(path, colour):
    subprocess.run(["convert", "-size", "1600x1000", "xc:rgb(%d,%d,%d)" % colour, "jpg:" + path], check=True)


@services.needs(DISPLAY and EXE, "needs the two-monitor test display (PHOTOSCR_TEST_DISPLAY_2MON)")
class SourcesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="photoscr-sources.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        d = self.dir
        for sub in ("data", "config", "served", "pictures"):
            os.makedirs(os.path.join(d, sub))
        with open(os.path.join(d, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_PICTURES_DIR="%s"\n' % os.path.join(d, "pictures"))
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": DISPLAY,
            "XDG_DATA_HOME": os.path.join(d, "data"),
            "XDG_CONFIG_HOME": os.path.join(d, "config"),
            "PHOTOSCR_REGISTRY_HKCU": os.path.join(d, "hkcu.sqlite"),
            "PHOTOSCR_REGISTRY_HKLM": os.path.join(d, "hklm.sqlite"),
            # Nothing listens there: the photo service is not the source here.
            "PHOTOSCR_EXPORT_HOST": "127.0.0.1:9",
            "PHOTOSCR_STAT_HOST": "stat.test",
        })
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             check=True, capture_output=True, text=True).stdout.split("\n")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = out[0]
        self.addCleanup(os.kill, int(out[1]), signal.SIGTERM)
        subprocess.run([REGISTRY_TOOL, "set-dword", "HKCU", SETTINGS_KEY, "delay", "3"], check=True, env=self.env)
        self.program = None
        self.addCleanup(self.stop_program)

    # --- fixtures -------------------------------------------------------

    def data(self, *parts):
        return os.path.join(self.dir, "data", "Tarvik", "ScreenSaver", *parts)

    def start(self, *args):
        self.stop_program()
        self.program = subprocess.Popen([EXE] + list(args), env=self.env)

    def stop_program(self):
        program_run.stop(self.program)

    def start_fake_immich(self, request_log):
        return services.start_fake_immich(self, SOURCE, API_KEY, os.path.join(self.dir, "served"), request_log)

    def stop_server(self, server):
        server.stdin.close()
        server.stdout.close()
        server.wait()

    def pixel(self, x, y):
        shot = os.path.join(self.dir, "shot.png")
        subprocess.run(["import", "-display", DISPLAY, "-window", "root", shot], check=True)
        out = subprocess.run(["convert", shot, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                             check=True, capture_output=True).stdout
        return tuple(out[:3])

    def wait_for_colour(self, colour, timeout):
        end = time.monotonic() + timeout
        seen = None
        while time.monotonic() < end:
            seen = self.pixel(*PROBE)
            if near(seen, colour):
                return seen
            time.sleep(0.25)
        self.fail("the screen shows %s at %s, not the source's photo %s" % (seen, PROBE, colour))

    def wait_for_files(self, folder, count, timeout):
        end = time.monotonic() + timeout
        names = []
        while time.monotonic() < end:
            names = sorted(n for n in os.listdir(folder) if not n.startswith(".") and not n.endswith(".xml")) \
                if os.path.isdir(folder) else []
            if len(names) >= count:
                return names
            time.sleep(0.1)
        self.fail("%d cached photos in %s, not %d" % (len(names), folder, count))

    def exif(self, path, *tags):
        out = subprocess.run(["exiftool", "-s3", "-f"] + ["-" + t for t in tags] + [path],
                             check=True, capture_output=True, text=True).stdout
        return out.splitlines()

    def read(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    # --- tests ----------------------------------------------------------

    def test_an_immich_library_is_cached_shown_and_shown_again_offline(self):
        for i in range(3):
            make_photo(os.path.join(self.dir, "served", "p%d.jpg" % i), IMMICH_COLOUR)
        requests = os.path.join(self.dir, "requests.jsonl")
        server, port = self.start_fake_immich(requests)
        self.start("-immich", "http://127.0.0.1:%d" % port, "-immich-key", API_KEY)
        names = self.wait_for_files(self.data("immich"), 3, ON_SCREEN)
        self.wait_for_colour(IMMICH_COLOUR, ON_SCREEN)
        self.stop_program()
        self.stop_server(server)

        # Named after the assets' ids alone; the largest monitor (1920 wide) is
        # longer than the preview, so the full-size rendition came.
        for name in names:
            self.assertRegex(name, r"^immich-[0-9a-f-]{36}-full$")
        listed = self.read(self.data("immich", "current.xml"))
        self.assertIn('<collection name="immich">', listed)
        self.assertEqual(len(re.findall(r"<image\b", listed)), 3)
        self.assertIn('login="Mira Okafor"', listed)
        asked = [json.loads(line) for line in self.read(requests).splitlines() if line.strip()]
        photos = [r for r in asked if "/thumbnail" in r["path"]]
        self.assertEqual(len(photos), 3)
        for request in photos:
            self.assertIn("size=fullsize", request["path"])
        # The key went as a header on every call, and nowhere else.
        for request in asked:
            if request["path"] != "/api/server/version":
                self.assertTrue(request["key"], request["path"])
            self.assertNotIn(API_KEY, request["path"])
        for root, _, files in os.walk(os.path.join(self.dir, "data")):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(API_KEY.encode(), f.read(), os.path.join(root, name))
        log = self.read(self.data("ScreenSaver.log"))
        self.assertNotIn(API_KEY, log)

        # The server gone: the cached photos show, with the offline notice's retry;
        # the space bar saves the one on screen with its owner, description and date.
        self.start("-immich", "http://127.0.0.1:%d" % port, "-immich-key", API_KEY)
        self.wait_for_colour(IMMICH_COLOUR, ON_SCREEN)
        subprocess.run(["xdotool", "key", "space"], check=True, env=self.env)
        pictures = os.path.join(self.dir, "pictures")
        end = time.monotonic() + 10 * SLOW
        while time.monotonic() < end and not os.listdir(pictures):
            time.sleep(0.1)
        self.stop_program()
        saved = os.listdir(pictures)
        self.assertEqual(len(saved), 1, saved)
        artist, description, taken = self.exif(os.path.join(pictures, saved[0]),
                                               "Artist", "ImageDescription", "DateTimeOriginal")
        self.assertEqual(artist, "Mira Okafor")
        self.assertRegex(description, r"^Photo by Mira Okafor from 127\.0\.0\.1: http://127\.0\.0\.1:%d/.* \u2014 Photo \d$"
                         % port)
        self.assertRegex(taken, r"^2026:02:\d\d 00:00:00$")
        self.assertEqual(self.wait_for_files(self.data("immich"), 3, 1), names, "an offline start removes nothing")
        self.assertIn("No photos listed: the server did not answer", self.read(self.data("ScreenSaver.log")))

    def test_a_photo_feed_is_cached_and_shown(self):
        served = os.path.join(self.dir, "served")
        os.makedirs(os.path.join(served, "feed"))
        for i in range(2):
            make_photo(os.path.join(served, "feed", "f%d.jpg" % i), FEED_COLOUR)
        # Relative enclosure URLs, resolved against the feed's own URL.
        with open(os.path.join(served, "feed", "photos.xml"), "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                    '<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/"><channel><title>T</title>\n'
                    '<item><title>One</title><dc:creator>Ines Kowalczyk</dc:creator>'
                    '<pubDate>Mon, 02 Feb 2026 08:00:00 +0000</pubDate>'
                    '<enclosure url="f0.jpg" type="image/jpeg" length="1"/></item>\n'
                    '<item><title>Two</title><dc:creator>Ines Kowalczyk</dc:creator>'
                    '<enclosure url="f1.jpg" type="image/jpeg" length="1"/></item>\n'
                    '</channel></rss>\n')
        port = services.start_photo_service(self, SOURCE, served)
        self.start("-feed-url", "http://127.0.0.1:%d/photos/feed/photos.xml" % port)
        names = self.wait_for_files(self.data("feed"), 2, ON_SCREEN)
        self.wait_for_colour(FEED_COLOUR, ON_SCREEN)
        self.stop_program()
        for name in names:
            self.assertRegex(name, r"^feed-[0-9a-f]{16}$")
        listed = self.read(self.data("feed", "current.xml"))
        self.assertIn('<collection name="feed">', listed)
        self.assertIn("http://127.0.0.1:%d/photos/feed/f0.jpg" % port, listed)
        self.assertIn('login="Ines Kowalczyk"', listed)

    def test_a_folder_is_shown_where_it_is_and_left_as_it_was(self):
        photos = os.path.join(self.dir, "photos")
        for sub in ("a/b", ".hidden"):
            os.makedirs(os.path.join(photos, sub))
        make_photo(os.path.join(photos, "a", "b", "deep.jpg"), FOLDER_COLOUR)
        make_photo(os.path.join(photos, ".hidden", "skipped.jpg"), HIDDEN_COLOUR)
        make_photo(os.path.join(photos, ".dotted.jpg"), HIDDEN_COLOUR)
        with open(os.path.join(photos, "notes.jpg"), "w") as f:
            f.write("not a photo, whatever its name says\n")

        def tree():
            return sorted((os.path.relpath(os.path.join(root, n), photos), os.stat(os.path.join(root, n)).st_mtime_ns,
                           os.stat(os.path.join(root, n)).st_size)
                          for root, dirs, files in os.walk(photos) for n in dirs + files)
        before = tree()
        self.start("-folder", photos)
        self.wait_for_colour(FOLDER_COLOUR, ON_SCREEN)
        # Several slides: the hidden photos never come, the run goes on past the text file.
        for _ in range(3):
            time.sleep(3.5 * SLOW)
            self.assertFalse(near(self.pixel(*PROBE), HIDDEN_COLOUR), "a hidden photo shown")
        self.assertIsNone(self.program.poll())
        self.stop_program()
        self.assertEqual(tree(), before, "the folder changed")
        # Read where it is: no copy of it anywhere in the data folder.
        with open(os.path.join(photos, "a", "b", "deep.jpg"), "rb") as f:
            photo = f.read()
        for root, _, files in os.walk(os.path.join(self.dir, "data")):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotEqual(f.read(), photo, os.path.join(root, name))


if __name__ == "__main__":
    services.main()
