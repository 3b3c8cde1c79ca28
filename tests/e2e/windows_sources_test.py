"""photoscr.scr /s under Wine with each of the user's own photo sources, set in
the prefix's registry as the settings dialog stores them, looked at on the
screen of the test X server and in the program's log:

- a folder of the prefix's drive (C:\\...), with a photo two levels down beside a
  file that is no photo; the folder is the same, byte for byte, after the run;
- a feed (RSS 2.0 with Media RSS) from a server of the test's own on 127.0.0.1;
- the same feed over https: refused with the log line that names WinINet's error
  while the test authority is not trusted, shown once it is in the prefix's root
  store (trust_test_ca.exe; the program itself never changes what is trusted);
- an Immich server (tools/fake_immich.py), the API key saved as the settings
  dialog saves it (save_immich_key.exe: DPAPI bytes in the per-user store): its
  photos cached and shown, the key sent as a header only, never in a URL, the
  log, a file of the data folder or the registry in the clear.

Needs WINEPREFIX (a prefix made by the Windows stage), DISPLAY, PHOTOSCR_SCR,
PHOTOSCR_TRUST_TEST_CA, PHOTOSCR_SAVE_IMMICH_KEY and PHOTOSCR_SOURCE_DIR; PHOTOSCR_SCREENSHOTS names a
folder for the screenshots.
"""
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
from wine_helpers import DISPLAY, PREFIX, PREFIX_READY, drive_c, near, pixel, press, running, screenshot, \
    user_folder, wait_until, wine  # noqa: E402

SCR = os.environ.get("PHOTOSCR_SCR", "")
TRUST_TEST_CA = os.environ.get("PHOTOSCR_TRUST_TEST_CA", "")
SAVE_IMMICH_KEY = os.environ.get("PHOTOSCR_SAVE_IMMICH_KEY", "")
SOURCE = os.environ.get("PHOTOSCR_SOURCE_DIR", "")
SHOTS = os.environ.get("PHOTOSCR_SCREENSHOTS") or os.path.join(os.path.dirname(PREFIX or "."), "screenshots")
USER_KEY = "HKCU\\SOFTWARE\\Tarvik\\PhotoScreenSaver"

# Each source's photo is a flat colour of its own, so the screen tells them apart.
FOLDER_COLOUR = (40, 160, 90)
FEED_COLOUR = (60, 90, 200)
HTTPS_COLOUR = (220, 150, 30)
IMMICH_COLOUR = (170, 60, 170)
IMMICH_KEY = "wine-e2e-Key-52c1d8"

AVAILABLE = bool(SCR and TRUST_TEST_CA and SAVE_IMMICH_KEY and PREFIX_READY and DISPLAY)


def write_photo(path, colour):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["convert", "-size", "1280x720", "xc:rgb(%d,%d,%d)" % colour, "-quality", "95", path], check=True)


def tree_state(root):
    """Every file below root with its bytes and modification time."""
    state = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, root)] = (f.read(), os.stat(path).st_mtime_ns)
    return state


class Files(http.server.ThreadingHTTPServer):
    """A server of fixed answers on 127.0.0.1 (https with `tls`), recording the
    paths asked for."""
    daemon_threads = True

    def __init__(self, answers, tls=None):
        self.answers = answers
        self.paths = []
        super().__init__(("127.0.0.1", 0), FilesHandler)
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.socket = context.wrap_socket(self.socket, server_side=True)
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.server_address[1]

    def close(self):
        self.shutdown()
        self.server_close()
        self.thread.join(10)

    def handle_error(self, request, client_address):
        pass  # a refused handshake is what some cases are about


class FilesHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.paths.append(self.path)
        content_type, body = self.server.answers.get(self.path, ("text/plain", None))
        if body is None:
            body = b"not here"
        self.send_response(200 if self.path in self.server.answers else 404)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def rss(photo_url):
    return ("""<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/">
  <channel>
    <title>Harbour photos</title>
    <link>http://127.0.0.1/</link>
    <item>
      <title>Morning</title>
      <media:content url="%s" medium="image" type="image/jpeg" width="1280" height="720"/>
      <media:credit>Mira Okafor</media:credit>
    </item>
  </channel>
</rss>
""" % photo_url).encode()


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


@services.needs(AVAILABLE,
                "needs photoscr.scr, trust_test_ca.exe, save_immich_key.exe, the Windows stage's Wine prefix (WINEPREFIX) and a display")
class WindowsSourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not AVAILABLE:
            return  # each test fails in setUp (services.needs)
        os.makedirs(SHOTS, exist_ok=True)
        cls.dir = tempfile.mkdtemp(prefix="photoscr-wine-sources.")
        # The statistics and update hosts: nothing of a run leaves 127.0.0.1.
        cls.hosts = Files({})
        address = "127.0.0.1:%d" % cls.hosts.port
        cls.env = dict(os.environ, PHOTOSCR_EXPORT_HOST=address, PHOTOSCR_STAT_HOST=address,
                       PHOTOSCR_UPDATE_HOST=address)

    @classmethod
    def tearDownClass(cls):
        if not AVAILABLE:
            return
        cls.hosts.close()
        wine("reg", "delete", USER_KEY, "/f")
        shutil.rmtree(cls.dir, True)

    def setUp(self):
        # A user who has never run it: no cache, no log, only the settings of the case.
        self.data = user_folder("AppData", "Local", "Tarvik")
        shutil.rmtree(self.data, ignore_errors=True)
        wine("reg", "delete", USER_KEY, "/f")
        # The shortest delay: a photo that arrives after the first slide was chosen
        # shows at the next one.
        self.set_value("delay", 3)

    def set_value(self, name, value):
        if isinstance(value, int):
            wine("reg", "add", USER_KEY, "/v", name, "/t", "REG_DWORD", "/d", str(value), "/f")
        else:
            wine("reg", "add", USER_KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")

    def log(self):
        path = os.path.join(self.data, "ScreenSaver", "ScreenSaver.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def show(self, colour, shot_name=None, absent_until=None):
        """Runs /s until the screen's middle shows `colour` (or, with absent_until,
        until that log text appears, the colour never having shown); ends it with a
        key."""
        shot = os.path.join(self.dir, "screen.png")
        with running(SCR, "/s", env=self.env) as program:
            # The middle and both edges: the photo has the screen's shape. One
            # screenshot may catch a fade's frame half drawn, so the test waits for
            # the whole of it rather than checking the first that matched.
            points = ((960, 400), (2, 540), (1917, 540))

            def whole():
                screenshot(shot)
                return all(near(pixel(shot, x, y), colour) for x, y in points)

            if absent_until is None:
                self.assertTrue(wait_until(whole, 40), "the photo did not appear: %s\n%s"
                                % ([pixel(shot, x, y) for x, y in points], self.log()))
                if shot_name:
                    time.sleep(1.0)  # the end of the fade, for the picture kept
                    screenshot(os.path.join(SHOTS, shot_name))
            else:
                # The default photos stand in; the refused server's photo never shows.
                seen = []

                def refused():
                    screenshot(shot)
                    seen.append(pixel(shot, 960, 400))
                    return absent_until in self.log()

                self.assertTrue(wait_until(refused, 40), self.log())
                time.sleep(4)  # past the next slide, which would show a photo that came anyway
                screenshot(shot)
                seen.append(pixel(shot, 960, 400))
                self.assertFalse([c for c in seen if near(c, colour)], seen)
            self.assertIsNone(program.poll(), "the slideshow ended by itself")
            press("a")
            self.assertEqual(program.wait(20), 1)

    def test_folder(self):
        # A folder of the prefix's drive, as the dialog's folder chooser gives it.
        root = drive_c("photoscr-sources", "Photos")
        shutil.rmtree(os.path.dirname(root), ignore_errors=True)
        write_photo(os.path.join(root, "2026", "harbour", "morning.jpg"), FOLDER_COLOUR)
        with open(os.path.join(root, "2026", "notes.txt"), "w") as f:
            f.write("not a photo\n")
        before = tree_state(root)
        self.set_value("source", 1)
        self.set_value("folder1", "C:\\photoscr-sources\\Photos")
        self.show(FOLDER_COLOUR, "wine-slideshow-folder.png")
        # Read where it is: nothing written, moved or added in the user's folder.
        self.assertEqual(tree_state(root), before)
        self.assertNotIn("Папка с фотографиями недоступна", self.log())
        shutil.rmtree(os.path.dirname(root), ignore_errors=True)

    def test_feed(self):
        photo = os.path.join(self.dir, "feed.jpg")
        write_photo(photo, FEED_COLOUR)
        with open(photo, "rb") as f:
            answers = {"/photos/morning.jpg": ("image/jpeg", f.read())}
        server = Files(answers)
        self.addCleanup(server.close)
        # A relative image URL, resolved against the feed's own.
        answers["/feeds/harbour.rss"] = ("application/rss+xml", rss("../photos/morning.jpg"))
        self.set_value("source", 3)
        self.set_value("feedurl", "http://127.0.0.1:%d/feeds/harbour.rss" % server.port)
        self.show(FEED_COLOUR, "wine-slideshow-feed.png")
        self.assertIn("/feeds/harbour.rss", server.paths)
        self.assertIn("/photos/morning.jpg", server.paths)

    def test_feed_over_https(self):
        # An authority of the test's own and a certificate it signed for 127.0.0.1
        # (also as a DNS name: Wine's name check reads only those).
        tls = os.path.join(self.dir, "tls")
        os.makedirs(tls, exist_ok=True)
        ca, ca_key = os.path.join(tls, "ca.pem"), os.path.join(tls, "ca.key")
        cert, key = os.path.join(tls, "server.pem"), os.path.join(tls, "server.key")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=photoscr-e2e-ca",
                "-keyout", ca_key, "-out", ca)
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key,
                "-out", cert + ".csr")
        with open(os.path.join(tls, "ext"), "w") as f:
            f.write("subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\n")
        openssl("x509", "-req", "-days", "2", "-in", cert + ".csr", "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                "-extfile", os.path.join(tls, "ext"), "-out", cert)
        photo = os.path.join(self.dir, "https.jpg")
        write_photo(photo, HTTPS_COLOUR)
        with open(photo, "rb") as f:
            answers = {"/photos/evening.jpg": ("image/jpeg", f.read())}
        server = Files(answers, tls=(cert, key))
        self.addCleanup(server.close)
        base = "https://127.0.0.1:%d" % server.port
        answers["/feed.rss"] = ("application/rss+xml", rss(base + "/photos/evening.jpg"))
        self.set_value("source", 3)
        self.set_value("feedurl", base + "/feed.rss")

        # Not trusted: refused, said so in the log, never silently accepted.
        self.show(HTTPS_COLOUR, absent_until="The server's certificate is not trusted: ERROR_INTERNET_")
        log = self.log()
        self.assertIn("URL:" + base + "/feed.rss", log)
        self.assertNotIn("/feed.rss", server.paths, "a request went over the refused connection")

        # Trusted in the prefix's root store: the same feed shows.
        shutil.rmtree(self.data, ignore_errors=True)
        trust = subprocess.run(["wine", TRUST_TEST_CA, "add", ca], capture_output=True, text=True, env=self.env,
                               timeout=60)
        self.assertEqual(trust.returncode, 0, trust.stderr)
        self.addCleanup(lambda: subprocess.run(["wine", TRUST_TEST_CA, "remove", ca], capture_output=True,
                                               env=self.env, timeout=60))
        self.show(HTTPS_COLOUR, "wine-slideshow-feed-https.png")
        self.assertIn("/photos/evening.jpg", server.paths)
        self.assertNotIn("not trusted", self.log())

    def test_immich(self):
        served = os.path.join(self.dir, "immich-photos")
        for i in range(3):
            write_photo(os.path.join(served, "p%d.jpg" % i), IMMICH_COLOUR)
        requests = os.path.join(self.dir, "immich-requests.jsonl")
        port = services.start_fake_immich(self, SOURCE, IMMICH_KEY, served, requests, quiet=True)[1]
        saved = subprocess.run(["wine", SAVE_IMMICH_KEY], input=IMMICH_KEY + "\n", capture_output=True, text=True,
                               env=self.env, timeout=60)
        self.assertEqual(saved.returncode, 0, saved.stderr)
        self.assertEqual(saved.stdout.strip(), "SAVED", "DPAPI is the secret store on Windows")
        self.set_value("source", 2)
        self.set_value("immichserver", "http://127.0.0.1:%d" % port)
        self.show(IMMICH_COLOUR, "wine-slideshow-immich.png")

        # Cached under the assets' ids, the full size for the 1920-wide screen.
        cache = os.path.join(self.data, "ScreenSaver", "immich")
        names = sorted(n for n in os.listdir(cache) if n.startswith("immich-"))
        self.assertTrue(names, os.listdir(cache))
        for name in names:
            self.assertRegex(name, r"^immich-[0-9a-f-]{36}-full$")
        with open(requests) as f:
            asked = [json.loads(entry) for entry in f if entry.strip()]
        self.assertTrue(any("/thumbnail" in r["path"] for r in asked), asked)
        for request in asked:
            if request["path"] != "/api/server/version":
                self.assertTrue(request["key"], request["path"])
            self.assertNotIn(IMMICH_KEY, request["path"])
        # The key: in no file of the data folder, not in the log, and in the registry
        # only as the protected bytes.
        for folder, _, files in os.walk(self.data):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(IMMICH_KEY.encode(), f.read(), os.path.join(folder, name))
        values = wine("reg", "query", USER_KEY).stdout
        self.assertIn("immich-key.dpapi", values)
        self.assertNotIn(IMMICH_KEY, values)
        with open(os.path.join(PREFIX, "user.reg"), "rb") as f:
            stored = f.read()
        self.assertNotIn(IMMICH_KEY.encode(), stored)
        self.assertNotIn(IMMICH_KEY.encode("utf-16-le"), stored)


if __name__ == "__main__":
    services.main()
