"""The display options on real X servers with two monitors, read by pixels: a photo
of its own on each monitor (permonitor), a portrait photo on the portrait monitor,
the soft background beside a narrow photo, and the caption; and the space bar's
notice when there is no pictures folder. Uses the fixtures of run_mode_test on
the twin of its first server, PHOTOSCR_TEST_DISPLAY_2MON_B; the portrait layout is PHOTOSCR_TEST_DISPLAY_2MON_PORTRAIT
(1920x1080 at 0,0 and 1024x1280 at 1920,0).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_mode_test  # noqa: E402
from run_mode_test import FIRST_SLIDE, near, services  # noqa: E402

DISPLAY_B = os.environ.get("PHOTOSCR_TEST_DISPLAY_2MON_B", "")
DISPLAY_PORTRAIT = os.environ.get("PHOTOSCR_TEST_DISPLAY_2MON_PORTRAIT", "")

RED, GREEN, BLUE, GREY = (255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128)


def solid(width, height, colour):
    return ["-size", "%dx%d" % (width, height), "xc:#%02x%02x%02x" % colour]


@services.needs(DISPLAY_B, "needs the twin two-monitor test display (PHOTOSCR_TEST_DISPLAY_2MON_B)")
class DisplayOptionsTest(run_mode_test.RunModeCase):
    display = DISPLAY_B

    def use_portrait_layout(self):
        if not DISPLAY_PORTRAIT:
            reason = "needs the display with a portrait monitor (PHOTOSCR_TEST_DISPLAY_2MON_PORTRAIT)"
            if services.services_required():
                self.fail(reason + " (PHOTOSCR_REQUIRE_SERVICES is set: the service must run)")
            self.skipTest(reason)
        self.display = self.env["DISPLAY"] = DISPLAY_PORTRAIT
        self.xdotool("mousemove", "400", "300")

    def shot(self, *points):
        """Pixels after the first slide's fade, the program still running."""
        self.assertTrue(self.still_running(FIRST_SLIDE))
        return self.pixels(*points)

    def test_each_monitor_shows_a_photo_of_its_own(self):
        self.install_default_list({"red": solid(1600, 900, RED), "green": solid(1600, 900, GREEN)})
        self.start("-per-monitor")
        first, second = self.shot((960, 300), (1920 + 640, 300))
        colours = [c for c in (RED, GREEN) if near(first, c)] + [c for c in (RED, GREEN) if near(second, c)]
        self.assertEqual(sorted(colours), sorted([RED, GREEN]), "monitors show %s and %s" % (first, second))

    def test_without_the_option_both_monitors_show_the_same_photo(self):
        self.install_default_list({"red": solid(1600, 900, RED), "green": solid(1600, 900, GREEN)})
        self.start()
        first, second = self.shot((960, 300), (1920 + 640, 300))
        self.assertTrue(near(first, second), "monitors show %s and %s" % (first, second))

    def test_a_portrait_photo_lands_on_the_portrait_monitor(self):
        self.use_portrait_layout()
        # In either order of the list the matching gives each monitor its shape.
        self.install_default_list({"tall": solid(900, 1600, BLUE), "wide": solid(1600, 900, RED)})
        self.start("-per-monitor")
        wide, tall = self.shot((960, 300), (1920 + 512, 300))
        self.assertColour(wide, RED, "the landscape monitor")
        self.assertColour(tall, BLUE, "the portrait monitor")

    def test_the_bars_beside_a_narrow_photo_are_a_soft_copy_not_black_nor_its_edge(self):
        # Red, green and blue stripes: 600 columns, scaled to 600 x 1080 on the first monitor.
        self.install_default_list({"narrow": solid(200, 1080, RED) + solid(200, 1080, GREEN) +
                                   solid(200, 1080, BLUE) + ["+append"]})
        self.start("-soft-background")
        bar, edge, middle = self.shot((100, 300), (665, 300), (960, 300))
        self.assertColour(edge, RED, "the photo's left edge")
        self.assertColour(middle, GREEN, "the photo itself")
        self.assertGreater(sum(bar), 40, "the bar is black: %s" % (bar,))
        self.assertFalse(near(bar, edge), "the bar copies the photo's edge: %s" % (bar,))

    def test_without_the_option_the_bars_stay_black(self):
        self.install_default_list({"narrow": solid(600, 1080, GREEN)})
        self.start()
        (bar,) = self.shot((100, 300))
        self.assertColour(bar, (0, 0, 0), "the bar")

    def test_the_caption_differs_from_the_photo_under_it(self):
        self.install_default_list({"grey": solid(1920, 1080, GREY)})  # the list credits anna.k
        self.start("-caption")
        self.assertTrue(self.still_running(FIRST_SLIDE))
        corner = self.caption_corner(0, 1080)
        bright = sum(1 for v in corner if v > 200)
        dark = sum(1 for v in corner if v < 90)
        self.assertGreater(bright, 50, "no light text in the caption's corner")
        self.assertGreater(dark, 50, "no shadow in the caption's corner")
        self.assertColour(self.pixel(960, 200), GREY, "the photo elsewhere")

    def caption_corner(self, left, bottom):
        """Green values of the 160 x 32 corner where a caption would be, its lower left at (left, bottom)."""
        region = os.path.join(self.dir, "corner.rgb")
        run_mode_test.subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                                      "160x32+%d+%d" % (left + 16, bottom - 48), "-depth", "8", "rgb:" + region],
                                     check=True)
        with open(region, "rb") as f:
            return f.read()[1::3]

    def test_no_caption_in_another_programs_window(self):
        self.install_default_list({"grey": solid(1920, 1080, GREY)})
        host, window = self.host_window(640, 360)
        self.stop_program()
        self.program = run_mode_test.subprocess.Popen([run_mode_test.EXE, "-window-id", window, "-caption"],
                                                      env=self.env)
        self.assertTrue(self.still_running(FIRST_SLIDE))
        corner = self.caption_corner(100, 100 + 360)
        self.assertTrue(all(abs(v - 128) <= 12 for v in corner), "a caption in the embedded window")

    def test_space_without_a_pictures_folder_saves_nothing_says_so_and_makes_no_folder(self):
        missing = os.path.join(self.dir, "no-such-pictures")
        with open(os.path.join(self.dir, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_PICTURES_DIR="%s"\n' % missing)
        self.split_photo()
        self.start()
        self.assertTrue(self.still_running(FIRST_SLIDE))
        self.assertColour(self.pixel(960, 770), (76, 0, 0), "hint on the first slide")
        self.xdotool("key", "space")
        self.assertTrue(run_mode_test.wait_until(lambda: "the photo is not saved" in self.log(), 5), self.log())
        self.assertTrue(self.still_running(1.0))
        self.assertColour(self.pixel(960, 770), (255, 0, 0), "hint gone")
        # The notice's panel where the saved notice shows, its own text on it.
        self.assertColour(self.pixel(720, 706), (76, 0, 0), "the notice's panel")
        self.assertFalse(os.path.exists(missing))
        self.assertEqual(self.log().count("No pictures folder"), 1)


if __name__ == "__main__":
    services.main()
