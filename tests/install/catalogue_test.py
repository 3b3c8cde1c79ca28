"""Every text a person reads has its translation: each Russian string literal
of the program's sources is in the English catalogue (resources/texts/en.po)
with a non-empty English text, and each line of the English help
(photoscr --help) is in the Russian catalogue (ru.po); the built program prints
its help in Russian for a Russian-speaking user and in English otherwise.

Needs PHOTOSCR_EXE (the built program).
"""
import os
import re
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
TEXTS = os.path.join(SOURCE, "resources", "texts")
EXE = os.environ.get("PHOTOSCR_EXE", "")
CYRILLIC = re.compile("[\u0400-\u04ff]")


def unescape(literal):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), literal)


def read_po(path):
    """The msgid to msgstr pairs of a PO file, the header left out."""
    entries, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("msgid "):
                entries.append(["", ""])
                current = 0
            elif line.startswith("msgstr ") and entries:
                current = 1
            elif not line.startswith('"'):
                current = None
                continue
            if current is not None:
                entries[-1][current] += unescape(line[line.index('"') + 1:line.rindex('"')])
    return {msgid: msgstr for msgid, msgstr in entries if msgid}


def string_literals(text):
    """The contents of the C++ string literals of a source, comments skipped."""
    found, i = [], 0
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"|\'(?:[^\'\\\n]|\\.)*\'', re.S)
    for match in pattern.finditer(text):
        if match.group(2) is not None:
            found.append(match.group(2))
        elif match.group(3) is not None:
            found.append(unescape(match.group(3)))
    return found


def russian_texts():
    texts = {}
    for folder, _, files in os.walk(os.path.join(SOURCE, "src")):
        for name in files:
            if name.endswith((".cpp", ".h", ".c")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    for literal in string_literals(f.read()):
                        if CYRILLIC.search(literal):
                            texts.setdefault(literal, os.path.relpath(path, SOURCE))
    return texts


def needs_translation(line):
    """A help line with words beyond option names and placeholders."""
    words = [w for w in re.findall(r"[-/$]?[A-Za-z][A-Za-z'_-]*", line) if w[0] not in "-/$" and not w.isupper()]
    return bool(words)


class CatalogueTest(unittest.TestCase):
    def test_literal_scanner(self):
        rows = [
            ('f(u"один", "два");', ["один", "два"]),
            ('// "не текст"\nx = L"три";', ["три"]),
            ('/* "нет" */ y = "a\\"b";', ['a"b']),
            ('c = \'"\'; z = "четыре";', ["четыре"]),
            ('r = R"(пять "и" шесть)";', ['пять "и" шесть']),
        ]
        for source, expected in rows:
            self.assertEqual([t for t in string_literals(source)], expected, source)

    def test_every_russian_text_has_an_english_one(self):
        english = read_po(os.path.join(TEXTS, "en.po"))
        texts = russian_texts()
        self.assertIn("Отмена", texts)  # the scanner finds the dialog's texts
        missing = ["%s (%s)" % (text, where) for text, where in sorted(texts.items()) if not english.get(text)]
        self.assertEqual(missing, [], "Russian texts without an English translation in en.po")
        for source, translation in english.items():
            self.assertFalse(CYRILLIC.search(translation), "en.po translates %r into Russian" % source)

    def test_help_in_both_languages(self):
        self.assertTrue(EXE, "needs PHOTOSCR_EXE")
        russian = read_po(os.path.join(TEXTS, "ru.po"))

        def help_text(**variables):
            env = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")}
            env.update(variables, PHOTOSCR_LOCALEDIR="")
            return subprocess.run([EXE, "--help"], env=env, capture_output=True, text=True, check=True).stdout

        english = help_text(LANG="en_US.UTF-8")
        self.assertEqual(help_text(LANG="de_DE.UTF-8"), english)
        self.assertTrue(english.startswith("Usage: photoscr"))
        lines = [line for line in english.split("\n") if needs_translation(line)]
        missing = [line for line in lines if not russian.get(line)]
        self.assertEqual(missing, [], "help lines without a Russian translation in ru.po")
        shown = help_text(LANG="ru_RU.UTF-8").split("\n")
        self.assertEqual(len(shown), len(english.split("\n")))
        self.assertEqual([line for line in shown if needs_translation(line) and not CYRILLIC.search(line)], [])


if __name__ == "__main__":
    unittest.main()
