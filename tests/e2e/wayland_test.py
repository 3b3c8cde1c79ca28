"""The slideshow as a Wayland user meets it: photoscr on headless sway with two
outputs of different sizes (HEADLESS-1 1920x1080 at 0,0 and HEADLESS-2 1280x1024
at 1920,0), looked at through grim screenshots of each output, with keys from
wtype and pointer moves from the project's own virtual-pointer injector.

Needs PHOTOSCR_EXE, PHOTOSCR_REGISTRY_TOOL, PHOTOSCR_WL_POINTER and the compositor
that scripts/test-services.sh starts (PHOTOSCR_TEST_WAYLAND_RUNTIME,
PHOTOSCR_TEST_WAYLAND_DISPLAY, SWAYSOCK); skips without it (fails instead under
PHOTOSCR_REQUIRE_SERVICES). The test that adds an output runs last: sway cannot
take a headless output away, only disable it.
"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import services  # noqa: E402
from program_run import EXE, FIRST_SLIDE, KEY, SLOW, near, private_run, registry, wait_until  # noqa: E402

POINTER = os.environ.get("PHOTOSCR_WL_POINTER", "")
RUNTIME = os.environ.get("PHOTOSCR_TEST_WAYLAND_RUNTIME", "")
SOCKET = os.environ.get("PHOTOSCR_TEST_WAYLAND_DISPLAY", "")
RED, BLUE = (255, 0, 0), (0, 0, 255)


@services.needs(RUNTIME and SOCKET and EXE and POINTER, "needs headless sway (PHOTOSCR_TEST_WAYLAND_DISPLAY)")
class WaylandTest(unittest.TestCase):
    def setUp(self):
        self.dir, self.env = private_run(self, "photoscr-wayland.")
        d = self.dir
        self.env.pop("DISPLAY", None)
        self.env.update({"XDG_RUNTIME_DIR": RUNTIME, "WAYLAND_DISPLAY": SOCKET})
        self.registry("set-dword", "HKCU", KEY, "delay", "30")
        self.registry("set-dword", "HKCU", KEY, "autodownload", "0")
        # Red on the left 1500 columns, blue on the right 420: tells 1:1 from stretched.
        install = os.path.join(d, "install")
        subprocess.run(["convert", "-size", "1500x1080", "xc:#ff0000", "-size", "420x1080", "xc:#0000ff",
                        "+append", "jpg:" + os.path.join(install, "split")], check=True)
        with open(os.path.join(install, "default.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n <collection name="default">\n'
                    '   <image url="http://127.0.0.1/d/split_XL.jpg" login="anna.k"/>\n</collection>\n')
        self.registry("set-string", "HKLM", KEY, "path", install + "/")
        self.program = None
        self.addCleanup(self.stop_program)

    def registry(self, *args):
        registry(self.env, *args)

    def start(self, *args):
        self.program = subprocess.Popen([EXE] + list(args), env=self.env)

    def stop_program(self):
        if self.program and self.program.poll() is None:
            self.program.kill()
            self.program.wait()

    def exit_code(self, timeout):
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def pixels(self, output, *points):
        shot = os.path.join(self.dir, output + ".png")
        subprocess.run(["grim", "-o", output, shot], check=True, env=self.env)
        result = []
        for x, y in points:
            out = subprocess.run(["convert", shot, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                                 check=True, capture_output=True).stdout
            result.append(tuple(out[:3]))
        return result

    def shows_photo(self, output, red_at, blue_at):
        red, blue = self.pixels(output, red_at, blue_at)
        return near(red, RED) and near(blue, BLUE)

    def wait_for_slideshow(self):
        # HEADLESS-1 is as large as the frame: 1:1, the blue part from column 1500.
        self.assertTrue(wait_until(lambda: self.shows_photo("HEADLESS-1", (1495, 540), (1505, 540)),
                                   FIRST_SLIDE + 6), "the photo on the first output")

    def pointer(self, *steps):
        subprocess.run([POINTER] + list(steps), check=True, env=self.env)

    def test_both_outputs_show_the_slideshow_undistorted(self):
        self.start("/s")
        self.wait_for_slideshow()
        # HEADLESS-2 shows the frame's centre in its own shape (1350x1080 of the frame
        # scaled to 1280x1024): the edge at frame column 1500 lands at column 1152.
        self.assertTrue(wait_until(lambda: self.shows_photo("HEADLESS-2", (1146, 512), (1158, 512)), 3),
                        self.pixels("HEADLESS-2", (1146, 512), (1158, 512)))
        self.assertTrue(near(self.pixels("HEADLESS-2", (2, 2))[0], RED))
        self.assertTrue(near(self.pixels("HEADLESS-2", (1277, 1021))[0], BLUE))
        self.assertIsNone(self.program.poll())

    def test_a_key_ends_it(self):
        self.start("/s")
        self.wait_for_slideshow()
        subprocess.run(["wtype", "-s", "50", "-k", "Escape"], check=True, env=self.env)
        self.assertEqual(self.exit_code(5), 1)

    def test_a_pointer_entering_or_moving_a_little_does_not_end_it_a_move_does(self):
        self.start("/s")
        self.wait_for_slideshow()
        self.pointer("wait", "300")  # a new pointer enters the surface under it: no input
        self.pointer("move", "4", "3")
        time.sleep(0.5)
        self.assertIsNone(self.program.poll(), "a pointer that appears or moves 5 pixels is no input")
        self.pointer("move", "40", "0")
        self.assertEqual(self.exit_code(5), 1)

    def test_idle_starts_the_slideshow_and_input_ends_it(self):
        started = time.monotonic()
        self.start("--idle", "2")
        self.wait_for_slideshow()
        self.assertGreater(time.monotonic() - started, 1.9, "not before two idle seconds")
        subprocess.run(["wtype", "-s", "50", "-k", "Escape"], check=True, env=self.env)
        self.assertTrue(wait_until(lambda: not self.shows_photo("HEADLESS-1", (1495, 540), (1505, 540)), 5),
                        "the slideshow ends on input")
        self.assertIsNone(self.program.poll(), "the watcher stays")
        self.wait_for_slideshow()  # idle again: again
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.exit_code(5), 1)

    def swaymsg(self, *args):
        sway = {**self.env, "SWAYSOCK": os.environ.get("SWAYSOCK", "")}
        return subprocess.run(["swaymsg"] + list(args), check=True, capture_output=True, text=True, env=sway).stdout

    def row(self, output, y):
        shot = os.path.join(self.dir, output + "-row.png")
        subprocess.run(["grim", "-o", output, shot], check=True, env=self.env)
        width = int(subprocess.run(["identify", "-format", "%w", shot], check=True, capture_output=True).stdout)
        out = subprocess.run(["convert", shot, "-crop", "%dx1+0+%d" % (width, y), "-depth", "8", "rgb:-"],
                             check=True, capture_output=True).stdout
        return [tuple(out[i:i + 3]) for i in range(0, len(out), 3)]

    def test_a_hidpi_output_gets_frames_of_its_own_resolution(self):
        # The photo's rows 100 to 199 in columns 300 to 1400 are one-pixel stripes,
        # black and white, which survive only where nothing is scaled up.
        photo = os.path.join(self.dir, "install", "split")
        subprocess.run(["convert", photo, "-fill", "black", "-draw", "rectangle 300,100 1400,199",
                        "-fill", "white"] + sum((["-draw", "line %d,100 %d,199" % (x, x)]
                                                 for x in range(300, 1401, 2)), []) +
                       ["-quality", "100", "-sampling-factor", "1x1", "jpg:" + photo], check=True)
        self.addCleanup(self.swaymsg, "output", "HEADLESS-2", "scale", "1")
        self.swaymsg("output", "HEADLESS-2", "scale", "2")
        self.start("/s")
        self.wait_for_slideshow()
        # At scale 2 HEADLESS-2 is 640x512 in the layout and 1280x1024 in pixels: the
        # frame's centre in its shape, drawn 1:1 into the output's pixels, undistorted.
        self.assertTrue(wait_until(lambda: self.shows_photo("HEADLESS-2", (1146, 512), (1158, 512)), 3),
                        self.pixels("HEADLESS-2", (1146, 512), (1158, 512)))
        # Frame row 150 is output row 142; frame columns 300-1400 are output columns
        # about 13 to 1056. A frame of 640x512 doubled would repeat every column pair.
        stripes = self.row("HEADLESS-2", 142)[20:1040]
        pairs = [(stripes[i], stripes[i + 1]) for i in range(0, len(stripes) - 1, 2)]
        different = sum(1 for a, b in pairs if abs(a[0] - b[0]) > 100)
        self.assertGreater(different, len(pairs) // 2, "the stripes are drawn sharp")
        self.assertIsNone(self.program.poll())

    def test_a_held_space_bar_saves_once_per_key_repeat(self):
        # The pictures folder does not exist: each save only says so in the log.
        with open(os.path.join(self.dir, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_PICTURES_DIR="%s"\n' % os.path.join(self.dir, "no-pictures"))
        self.start("/s")
        self.wait_for_slideshow()
        # Held for 1.5 s: sway repeats a key 25 times a second after 600 ms.
        subprocess.run(["wtype", "-s", "100", "-P", "space", "-s", "1500", "-p", "space"], check=True, env=self.env)
        log = os.path.join(self.dir, "data", "Tarvik", "ScreenSaver", "ScreenSaver.log")
        def saves():
            with open(log, encoding="utf-8", errors="replace") as f:
                return f.read().count("the photo is not saved")
        self.assertTrue(wait_until(lambda: saves() >= 5, 3), saves())
        self.assertIsNone(self.program.poll(), "the space bar does not end it")
        time.sleep(0.5)
        self.assertLess(saves(), 40, "the repeat stops when the key is let go")

    def window_area(self):
        """The content of the program's window in HEADLESS-1's pixels (x, y, width, height)."""
        def find(node):
            if node.get("app_id") == "photoscr":
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None
        node = find(json.loads(self.swaymsg("-t", "get_tree")))
        if node is None:
            return None
        outputs = {o["name"]: o["rect"] for o in json.loads(self.swaymsg("-t", "get_outputs", "-r"))}
        origin = outputs["HEADLESS-1"]
        return (node["rect"]["x"] + node["window_rect"]["x"] - origin["x"],
                node["rect"]["y"] + node["window_rect"]["y"] - origin["y"],
                node["window_rect"]["width"], node["window_rect"]["height"])

    def test_window_mode_follows_the_size_of_its_window(self):
        # Floating at 800x600 without border or title bar from the moment it maps, whatever
        # the compositor's default for floating windows (it changes with what ran on it
        # before). Made floating after it mapped, the compositor could take a frame drawn
        # for its tiled size, still on its way, for a resize by the program.
        self.swaymsg('for_window [app_id=photoscr] "floating enable, border none, move to output HEADLESS-1,'
                     ' resize set 800 600, move position 100 100"')
        self.start("-window")
        self.assertTrue(wait_until(lambda: self.window_area() is not None, 5 * SLOW), "no window")
        def fits(width, height):
            # The photo (16:9, red left of its column 1500 of 1920, blue right) as wide as
            # the window and centred, black above and below it.
            area = self.window_area()
            if area is None or (area[2], area[3]) != (width, height):
                return False
            x, y, w, h = area
            photo = w * 9 // 16
            top = y + (h - photo) // 2
            red, blue, bar = self.pixels("HEADLESS-1", (x + w // 5, top + photo // 4),
                                         (x + w * 9 // 10, top + photo // 4), (x + w // 2, y + (h - photo) // 4))
            return near(red, RED) and near(blue, BLUE) and near(bar, (0, 0, 0))
        self.assertTrue(wait_until(lambda: fits(800, 600), FIRST_SLIDE + 6), self.window_area())
        self.swaymsg("[app_id=photoscr]", "resize", "set", "400", "600")
        self.assertTrue(wait_until(lambda: fits(400, 600), 5), self.window_area())
        self.assertIsNone(self.program.poll())

    def nested_compositor(self):
        """A second sway inside the test compositor (its outputs are windows there, which
        can be closed: sway cannot take a headless output away). Returns its socket's name
        and its IPC socket; it runs two outputs, WL-1 (the primary) and WL-2."""
        before = set(os.listdir(RUNTIME))
        env = {"PATH": os.environ.get("PATH", ""), "HOME": RUNTIME, "XDG_RUNTIME_DIR": RUNTIME,
               "WAYLAND_DISPLAY": SOCKET, "WLR_BACKENDS": "wayland", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        nested = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                   "sway", "-c", "/dev/null"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def stop():
            nested.terminate()
            nested.wait()
        self.addCleanup(stop)
        ipc = os.path.join(RUNTIME, "sway-ipc.%d.%d.sock" % (65534, nested.pid))
        def up():
            new = [n for n in set(os.listdir(RUNTIME)) - before if n.startswith("wayland-") and "." not in n]
            return new[0] if new and os.path.exists(ipc) else None
        self.assertTrue(wait_until(lambda: up() is not None, 5), "the nested compositor did not start")
        self.swaymsg("-s", ipc, "create_output")
        return up(), ipc

    def test_an_output_going_away_even_the_primary_loses_its_surface_and_the_run_goes_on(self):
        socket_name, ipc = self.nested_compositor()
        self.env["WAYLAND_DISPLAY"] = socket_name
        def shows_slideshow(output):
            # The photo's red in the upper half of the photo (the hint may cover the
            # lower half), whatever size the test compositor gave the output.
            listed = json.loads(self.swaymsg("-s", ipc, "-t", "get_outputs", "-r"))
            rect = next(o["rect"] for o in listed if o["name"] == output)
            width, height = rect["width"], rect["height"]
            photo_height = min(height, width * 1080 // 1920)
            return near(self.pixels(output, (width // 4, height // 2 - photo_height // 4))[0], RED)
        self.start("/s")
        for output in ("WL-1", "WL-2"):
            self.assertTrue(wait_until(lambda: shows_slideshow(output), FIRST_SLIDE + 6), output)
        # Closing an output's window in the test compositor takes the output away.
        self.swaymsg('[title="wlroots - WL-1"]', "kill")
        time.sleep(0.5)
        self.assertIsNone(self.program.poll(), "the primary output going away ends nothing")
        self.assertTrue(wait_until(lambda: shows_slideshow("WL-2"), 3), "the output left goes on showing it")
        # A new output takes the place of the one that went.
        self.swaymsg("-s", ipc, "create_output")
        self.assertTrue(wait_until(lambda: shows_slideshow("WL-3"), 5), "the new output is covered")
        self.swaymsg('[title="wlroots - WL-2"]', "kill")
        time.sleep(0.5)
        self.assertIsNone(self.program.poll())
        self.assertTrue(wait_until(lambda: shows_slideshow("WL-3"), 3))
        subprocess.run(["wtype", "-s", "50", "-k", "Escape"], check=True, env=self.env)
        self.assertEqual(self.exit_code(5), 1, "a key still ends it")

    def session_bus(self):
        """A bus of this test's own that stands in for the system bus; its address."""
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             check=True, capture_output=True, text=True).stdout.split()
        address, bus_pid = out[0], int(out[1])
        self.addCleanup(os.kill, bus_pid, signal.SIGTERM)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        return address

    def session_manager(self, address, locked):
        """A session manager on that bus whose session is locked ("yes") or not ("no")."""
        fake_logind = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fake_logind.py")
        fake = subprocess.Popen(["/usr/bin/python3", fake_logind, "--locked", locked], stdout=subprocess.PIPE,
                                text=True, env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": address})
        def stop():
            if fake.poll() is None:
                fake.terminate()
                fake.wait()
            fake.stdout.close()
        self.addCleanup(stop)
        self.assertEqual(fake.stdout.readline().strip(), "READY")
        return stop

    def set_locked(self, address, locked):
        """Locks or unlocks the session as the desktop's locker does; the session manager
        has announced it when this returns."""
        subprocess.run(["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.login1",
                        "/org/freedesktop/login1/session/_31", "org.freedesktop.login1.Session.SetLockedHint",
                        "boolean:" + ("true" if locked else "false")], check=True, stdout=subprocess.DEVNULL)

    def assert_no_photo_for(self, seconds, message):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.assertFalse(self.shows_photo("HEADLESS-1", (1495, 540), (1505, 540)), message)
            time.sleep(0.3)

    def test_idle_shows_no_photos_over_a_locked_session(self):
        address = self.session_bus()
        stop = self.session_manager(address, "yes")
        self.start("--idle", "2")
        # Idle for well over two seconds, but locked: the locker's screen stays alone.
        self.assert_no_photo_for(4.5, "photos over a locked session")
        self.assertIsNone(self.program.poll(), "the watcher stays")
        stop()
        self.session_manager(address, "no")
        # Unlocked and the user comes and goes: idle again shows the slideshow.
        subprocess.run(["wtype", "-s", "50", "-k", "Shift_L"], check=True, env=self.env)
        self.wait_for_slideshow()
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.exit_code(5), 1)

    def test_idle_a_lock_during_the_slideshow_ends_it_until_unlocked_and_idle_again(self):
        address = self.session_bus()
        self.session_manager(address, "no")
        self.start("--idle", "2")
        self.wait_for_slideshow()
        self.set_locked(address, True)
        self.assertTrue(wait_until(lambda: not self.shows_photo("HEADLESS-1", (1495, 540), (1505, 540)), 2 * SLOW),
                        "the slideshow ends when the session locks")
        self.assertIsNone(self.program.poll(), "the watcher stays")
        # The user comes back to the locker and leaves again, still locked: no photos.
        subprocess.run(["wtype", "-s", "50", "-k", "Shift_L"], check=True, env=self.env)
        self.assert_no_photo_for(3.5, "photos over a locked session")
        self.assertIsNone(self.program.poll(), "the watcher stays")
        # Unlocked, the user comes and goes: idle shows the slideshow again.
        self.set_locked(address, False)
        subprocess.run(["wtype", "-s", "50", "-k", "Shift_L"], check=True, env=self.env)
        self.wait_for_slideshow()
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(self.exit_code(5), 1)

    def test_a_lock_ends_a_full_screen_run(self):
        address = self.session_bus()
        self.session_manager(address, "no")
        self.start("/s")
        self.wait_for_slideshow()
        self.set_locked(address, True)
        self.assertEqual(self.exit_code(3 * SLOW), 1, "the run ends when the session locks")

    def test_z_an_output_added_during_the_run_is_covered_and_one_removed_is_let_go(self):
        self.start("/s")
        self.wait_for_slideshow()
        sway = {**self.env, "SWAYSOCK": os.environ.get("SWAYSOCK", "")}
        def outputs():
            return {o["name"] for o in json.loads(self.swaymsg("-t", "get_outputs", "-r"))}
        # The compositor outlives this test (the sanitizer stage runs it again on the
        # same one) and keeps a disabled output: the new one is whichever name is new.
        before = outputs()
        subprocess.run(["swaymsg", "create_output"], check=True, capture_output=True, env=sway)
        added = outputs() - before
        self.assertEqual(len(added), 1, added)
        name = added.pop()
        subprocess.run(["swaymsg", "output", name, "mode", "800x600", "pos", "3200", "0"], check=True,
                       capture_output=True, env=sway)
        # 800x600 of the frame's centre (1440x1080): red left, blue right.
        self.assertTrue(wait_until(lambda: self.shows_photo(name, (10, 300), (790, 300)), 5),
                        self.pixels(name, (10, 300), (790, 300)))
        subprocess.run(["swaymsg", "output", name, "disable"], check=True, capture_output=True, env=sway)
        time.sleep(0.5)
        self.assertIsNone(self.program.poll(), "an output going away ends nothing")
        self.assertTrue(self.shows_photo("HEADLESS-1", (1495, 540), (1505, 540)))


if __name__ == "__main__":
    services.main()
