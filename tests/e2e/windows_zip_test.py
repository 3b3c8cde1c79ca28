"""The Windows zip as a user unpacks it: one top-level folder named after the
program and its version holding photoscr.scr (the stripped release build), the
default list, its photos under names with their file extension (the names the
program takes from the list's URLs) and INSTALL.txt in English and Russian.

Needs PHOTOSCR_ZIP (the zip) and PHOTOSCR_PACKAGE_FOLDER (the folder's name).
"""
import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402

ZIP = os.environ.get("PHOTOSCR_ZIP", "")
FOLDER = os.environ.get("PHOTOSCR_PACKAGE_FOLDER", "")


def cache_name(url):
    """The file name the program looks for: the URL's last part, up to its last "_"."""
    last = url[url.rfind("/") + 1:] if "/" in url else url[url.rfind("\\") + 1:]
    underscore = last.rfind("_")
    return last[:underscore] if underscore > 0 else last


def pe_symbols(data):
    """The COFF symbol table's offset and size of a PE file (both 0 once stripped)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    return struct.unpack_from("<II", data, pe + 4 + 8)


@services.needs(ZIP and os.path.isfile(ZIP), "needs the Windows zip (PHOTOSCR_ZIP)")
class WindowsZipTest(unittest.TestCase):
    def setUp(self):
        self.zip = zipfile.ZipFile(ZIP)
        self.addCleanup(self.zip.close)
        self.files = {info.filename: info for info in self.zip.infolist() if not info.is_dir()}

    def read(self, name):
        return self.zip.read(FOLDER + "/" + name)

    def test_one_folder_named_after_program_and_version(self):
        self.assertRegex(FOLDER, r"^photoscr-\d+\.\d+\.\d+\.\d+$")
        self.assertEqual({name.split("/")[0] for name in self.zip.namelist()}, {FOLDER})
        self.assertTrue(all("/" in name for name in self.files), list(self.files))
        # Nothing in subfolders: the folder holds the files.
        self.assertEqual({name.count("/") for name in self.files}, {1})

    def test_photos_keep_their_extension_and_are_the_lists(self):
        names = {name.split("/", 1)[1] for name in self.files}
        photos = {name for name in names if name not in ("photoscr.scr", "default.xml", "INSTALL.txt")}
        self.assertIn("photoscr.scr", names)
        self.assertIn("default.xml", names)
        self.assertIn("INSTALL.txt", names)
        self.assertEqual(len(photos), 9, sorted(names))
        for photo in photos:
            self.assertTrue(photo.endswith(".jpg"), photo)
            self.assertEqual(self.read(photo)[:3], b"\xff\xd8\xff", photo)
        root = ElementTree.fromstring(self.read("default.xml"))
        self.assertEqual(root.tag, "collection")
        self.assertEqual(root.get("name"), "default")
        # Each photo of the list is found under the name the program takes from its URL.
        self.assertEqual({cache_name(image.get("url")) for image in root.iter("image")}, photos)

    def test_install_text_in_english_and_russian(self):
        text = self.read("INSTALL.txt").decode("utf-8")
        for line in ("English", "Русский", "With the installer", "С помощью установщика", "By hand (from the zip)",
                     "Вручную (из zip-архива)", "photoscr.scr /uninstall"):
            self.assertIn(line, text)

    def test_program_is_the_stripped_release_build(self):
        program = self.read("photoscr.scr")
        self.assertEqual(pe_symbols(program), (0, 0), "symbols left in photoscr.scr")
        self.assertLess(len(program), 4 * 1024 * 1024)


if __name__ == "__main__":
    services.main()
