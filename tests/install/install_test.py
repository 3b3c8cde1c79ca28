"""cmake --install into a scratch prefix, as a packager or a user installs it:
exactly the expected files, each usable — the programs run, the daemon's
settings description is well-formed and names only options the program takes,
the menu entry names the program and its icon, the icons are the sizes their
folders say, the default list names photos that are there.

Needs PHOTOSCR_BUILD_DIR (a built tree).
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402

BUILD = os.environ.get("PHOTOSCR_BUILD_DIR", "")
PHOTOS = ["Aqua", "Blinds", "Garden", "LadyBird", "RainDrops", "Storm", "TwoWings", "Wood", "YellowFlower"]
ICON_SIZES = [16, 32, 48, 256]
EXPECTED = sorted(
    ["bin/photoscr",
     "libexec/xscreensaver/photoscr",
     "share/xscreensaver/config/photoscr.xml",
     "share/applications/photoscr-settings.desktop",
     "share/man/man1/photoscr.1",
     "share/man/ru/man1/photoscr.1",
     "share/photoscr/default.xml",
     "share/locale/en/LC_MESSAGES/photoscr.mo",
     "share/locale/ru/LC_MESSAGES/photoscr.mo"]
    + ["share/photoscr/" + photo for photo in PHOTOS]
    + ["share/icons/hicolor/%dx%d/apps/photoscr.png" % (size, size) for size in ICON_SIZES])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG"
    return struct.unpack(">II", head[16:24])


@services.needs(BUILD, "needs PHOTOSCR_BUILD_DIR")
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="photoscr-install.")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, True)

    def path(self, relative):
        return os.path.join(self.prefix, relative)

    def run_program(self, relative, *args):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        return subprocess.run([self.path(relative)] + list(args), capture_output=True, text=True, env=env,
                              timeout=30)

    def test_exactly_the_expected_files(self):
        found = []
        for folder, _, files in os.walk(self.prefix):
            found += [os.path.relpath(os.path.join(folder, name), self.prefix) for name in files]
        self.assertEqual(sorted(found), EXPECTED)

    def test_both_programs_run(self):
        for program in ("bin/photoscr", "libexec/xscreensaver/photoscr"):
            self.assertTrue(os.access(self.path(program), os.X_OK), program)
            outcome = self.run_program(program, "--version")
            self.assertEqual(outcome.returncode, 0, program)
            self.assertRegex(outcome.stdout, r"^photoscr \d+\.\d+\.\d+\.\d+\n$")

    def test_the_daemon_settings_name_only_options_the_program_takes(self):
        root = ElementTree.parse(self.path("share/xscreensaver/config/photoscr.xml")).getroot()
        self.assertEqual(root.tag, "screensaver")
        self.assertEqual(root.get("name"), "photoscr")
        self.assertEqual(root.get("_label"), "Tarvik.Lumetta")
        self.assertEqual([c.get("arg") for c in root.iter("command")], ["-root"])
        self.assertTrue(root.find("_description").text.strip())
        # Every argument the daemon may add, with a value where it takes one.
        arguments = []
        for element in root.iter():
            if element.tag == "command":
                continue
            for attribute in ("arg", "arg-set", "arg-unset"):
                if element.get(attribute):
                    value = element.get("default") or element.get("low") or "ivan"
                    arguments.append(element.get(attribute).replace("%", value).split())
        self.assertEqual(len(arguments), 16)
        # The other photo sources, and never the Immich key: a command line is
        # readable by every local user.
        options = [argument[0] for argument in arguments]
        for option in ("-folder", "-immich", "-immich-album", "-immich-share", "-feed-url"):
            self.assertIn(option, options)
        self.assertNotIn("-immich-key", options)
        for argument in [[]] + arguments:
            # --help ends the reading, so 0 means every argument before it was taken.
            outcome = self.run_program("bin/photoscr", "-root", *argument, "--help")
            self.assertEqual(outcome.returncode, 0, "%s: %s" % (argument, outcome.stderr))
        self.assertEqual(self.run_program("bin/photoscr", "-root", "-bogus", "--help").returncode, 64)
        # The delay slider covers exactly the range the program keeps to.
        delay = [e for e in root.iter("number") if e.get("id") == "delay"][0]
        self.assertEqual((delay.get("low"), delay.get("high"), delay.get("default")), ("3", "30", "8"))
        feeds = [o.get("arg-set") for o in root.iter("option")]
        self.assertEqual(feeds, ["-feed top", "-feed new", "-feed user"])

    def test_menu_entry_and_icons(self):
        with open(self.path("share/applications/photoscr-settings.desktop"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Desktop Entry]")
        entry = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Exec"], "photoscr /c")
        self.assertEqual(entry["Icon"], "photoscr")
        # English, and the Russian texts as they were for a Russian desktop.
        self.assertEqual(entry["Name"], "Tarvik.Lumetta screensaver")
        self.assertEqual(entry["Name[ru]"], "Заставка Тарвик.Люметта")
        self.assertEqual(entry["Comment[ru]"],
                         "Параметры заставки \"Тарвик.Люметта\": лента фотографий, время показа, загрузка")
        for size in ICON_SIZES:
            self.assertEqual(png_size(self.path("share/icons/hicolor/%dx%d/apps/photoscr.png" % (size, size))),
                             (size, size))

    def test_default_list_names_the_installed_photos(self):
        root = ElementTree.parse(self.path("share/photoscr/default.xml")).getroot()
        urls = [image.get("url") for image in root.iter("image")]
        self.assertEqual([url.rsplit("/", 1)[1] for url in urls], [photo + "_XL.jpg" for photo in PHOTOS])
        for photo in PHOTOS:
            with open(self.path("share/photoscr/" + photo), "rb") as f:
                self.assertEqual(f.read(3), b"\xff\xd8\xff", photo + " is not a JPEG")

    def test_man_pages_name_every_mode_and_option(self):
        # The English page and the Russian one, each with its section names.
        for page_path, sections in (("share/man/man1/photoscr.1", ("EXIT STATUS", "FILES", "ENVIRONMENT")),
                                    ("share/man/ru/man1/photoscr.1", ("КОД ВОЗВРАТА", "ФАЙЛЫ", "ОКРУЖЕНИЕ"))):
            with open(self.path(page_path), encoding="utf-8") as f:
                page = f.read().replace("\\-", "-")
            self.assertNotIn("@", page)  # every placeholder filled in
            for name in ("/s", "/c", "/p", "/uninstall", "-root", "-window-id", "-window", "-feed", "-login",
                         "-delay", "-no-stretch", "-no-autodownload", "-no-autoproxy", "-no-per-monitor",
                         "-no-soft-background", "-no-caption", "-wayland", "--idle", "--help", "--version",
                         "-folder", "-immich", "-immich-key", "-immich-share", "-immich-album", "-feed-url",
                         ".BR ps ", "XSCREENSAVER_WINDOW", "immich-key", "WAYLAND") + sections:
                self.assertIn(name, page, page_path)

    def test_the_russian_man_page_has_what_the_english_one_has(self):
        # The same options in the same order, and as many sections and entries:
        # a translation that leaves a paragraph out shows here.
        def outline(relative):
            with open(self.path(relative), encoding="utf-8") as f:
                lines = f.read().replace("\\-", "-").split("\n")
            names = [re.sub(r"\\f[BIR]", "", line.split()[1]).strip('"') for line in lines
                     if line.startswith((".B ", ".BI ", ".BR ")) and line.split()[1].strip('"').startswith("-")]
            counts = {macro: sum(1 for line in lines if line.split()[:1] == [macro])
                      for macro in (".SH", ".TP", ".PP", ".RS")}
            return names, counts

        english, russian = outline("share/man/man1/photoscr.1"), outline("share/man/ru/man1/photoscr.1")
        self.assertIn("-immich-key", english[0])
        self.assertEqual(russian, english)


if __name__ == "__main__":
    services.main()
