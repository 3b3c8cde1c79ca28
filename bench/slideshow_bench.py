#!/usr/bin/env python3
"""Whole-slide figures of photoscr /s on a virtual X server (Xvfb), per monitor size:

  - time from exec to the first painted frame, read back from the X server
  - peak resident memory of the program
  - CPU time per slide (photo preparation, 83 composed and painted frames, idle
    rest) of the program and of the X server, separately and together
  - CPU used between slides (the idle part of each interval), program and X server

Each figure is printed beside its goal. The default list is the demo's photos
(from mate-backgrounds), with auto-download off and a 5-second delay.

Usage: bench/slideshow_bench.py BUILD_DIR [SLIDES [CASES]]   (BUILD_DIR holds
src/app/photoscr and tools/photoscr-registry; CASES, comma-separated, picks some of
sizes, cached, monitors, wayland: all by default).
"""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/run"
SLIDES = int(sys.argv[2]) if len(sys.argv) > 2 else 6
CASES = set(sys.argv[3].split(",")) if len(sys.argv) > 3 else {"sizes", "cached", "monitors", "wayland"}
DELAY = 5
KEY = "SOFTWARE\\Tarvik\\PhotoScreenSaver"
PHOTOS = "/usr/share/backgrounds/mate/nature"
TICK = os.sysconf("SC_CLK_TCK")
# Goals per monitor size: first paint (s), peak memory (MB), CPU per slide of the
# program and the X server together (ms; set for 1080p only).
GOALS = {(1920, 1080): (0.300, 64, 500), (3840, 2160): (None, 160, None)}
# A cached list of this many photos (current.xml in the image folder, every photo in
# the cache) against the default list, both at 1920x1080 in the same run: first
# paint at most this many times the default list's, peak memory at most this (MB).
CACHED_PHOTOS = 100000
CACHED_GOALS = (1.3, 64)
# CPU per slide (program + X server) at 3840x2160 against 1920x1080, at most this many times.
UHD_CPU_GOAL = 4.2
# Two monitors (1920x1080 + 1280x1024, 1.63x the pixels) against the 1920x1080 one alone,
# both on Xorg with the dummy driver: CPU per slide at most this many times.
TWO_MONITOR_GOAL = 1.65

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]


class XImageHead(ctypes.Structure):
    # The start of Xlib's XImage, up to the data pointer and the row length.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


class Screen:
    """Rows of the screen read back from the X server."""

    def __init__(self, display):
        self.display = xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open " + display)
        self.root = xlib.XDefaultRootWindow(self.display)

    def row_is_lit(self, y, width):
        image = xlib.XGetImage(self.display, self.root, 0, y, width, 1, 0xFFFFFF, 2)  # ZPixmap
        if not image:
            return False
        head = XImageHead.from_address(image)
        pixels = ctypes.string_at(head.data, head.bytes_per_line)
        head.destroy_image(image)
        return pixels.strip(b"\0") != b""

    def close(self):
        xlib.XCloseDisplay(self.display)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def peak_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start_xvfb(width, height, folder):
    path = os.path.join(folder, "display")
    with open(path, "w") as out:
        # -br: a black root window, so the first frame (a photo faded in to 4%, the
        # hint over it) is the first light on the screen.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-noreset", "-nolisten", "tcp", "-br",
                                 "-screen", "0", "%dx%dx24" % (width, height)], pass_fds=(out.fileno(),),
                                stderr=subprocess.DEVNULL)
    for _ in range(200):
        with open(path) as f:
            text = f.read().strip()
        if text:
            return xvfb, ":" + text
        time.sleep(0.05)
    raise RuntimeError("Xvfb did not start")


def prepare(folder):
    env = dict(os.environ)
    for sub in ("data", "config", "install"):
        os.makedirs(os.path.join(folder, sub))
    env.update({"XDG_DATA_HOME": os.path.join(folder, "data"),
                "XDG_CONFIG_HOME": os.path.join(folder, "config"),
                "PHOTOSCR_REGISTRY_HKCU": os.path.join(folder, "hkcu.sqlite"),
                "PHOTOSCR_REGISTRY_HKLM": os.path.join(folder, "hklm.sqlite"),
                "PHOTOSCR_EXPORT_HOST": "127.0.0.1:9"})
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    tool = os.path.join(BUILD, "tools", "photoscr-registry")
    names = sorted(n[:-4] for n in os.listdir(PHOTOS) if n.endswith(".jpg"))
    lines = ['<?xml version="1.0" encoding="utf-8"?>', ' <collection name="default">']
    for name in names:
        shutil.copy(os.path.join(PHOTOS, name + ".jpg"), os.path.join(folder, "install", name))
        lines.append('   <image url="http://127.0.0.1/d/%s_XL.jpg"/>' % name)
    lines.append("</collection>")
    with open(os.path.join(folder, "install", "default.xml"), "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run([tool, "set-string", "HKLM", KEY, "path", os.path.join(folder, "install") + "/"],
                   env=env, check=True)
    subprocess.run([tool, "set-dword", "HKCU", KEY, "delay", str(DELAY)], env=env, check=True)
    subprocess.run([tool, "set-dword", "HKCU", KEY, "autodownload", "0"], env=env, check=True)
    return env


def fill_cache(folder, count):
    """A stored popular list of count photos, each in the cache (hard links to one demo photo)."""
    images = os.path.join(folder, "data", "Tarvik", "ScreenSaver", "images")
    os.makedirs(images)
    photo = os.path.join(PHOTOS, sorted(n for n in os.listdir(PHOTOS) if n.endswith(".jpg"))[0])
    lines = ['<?xml version="1.0" encoding="utf-8"?>', '<collection name="top">']
    for i in range(count):
        if i % 50000 == 0:  # a file takes some 65000 links at most
            source = os.path.join(images, ".source%d" % i)
            shutil.copy(photo, source)
        # Names shaped like the service's: an id, a server and two hashes.
        name = "%d_%05x_%08x" % (10000000 + i, i % 0xfffff, (i * 2654435761) & 0xffffffff)
        os.link(source, os.path.join(images, name))
        lines.append('<image url="http://127.0.0.1:9/photos/%s_XL" login="user%d" id="%d"/>' % (name, i % 997, i))
    lines.append("</collection>")
    with open(os.path.join(images, "current.xml"), "w") as f:
        f.write("\n".join(lines) + "\n")


def run(width, height, slides, cached=0):
    folder = tempfile.mkdtemp(prefix="photoscr-bench.")
    try:
        env = prepare(folder)
        if cached:
            fill_cache(folder, cached)
        xvfb, display = start_xvfb(width, height, folder)
        env["DISPLAY"] = display
        screen = Screen(display)
        try:
            rows = [height * k // 8 for k in range(1, 8)]
            started = time.monotonic()
            program = subprocess.Popen([os.path.join(BUILD, "src", "app", "photoscr"), "/s"], env=env)
            while not any(screen.row_is_lit(y, width) for y in rows):
                if time.monotonic() - started > 20:
                    raise RuntimeError("no frame on screen")
            first_frame = time.monotonic() - started
            screen.close()
            # Sample the CPU time every 50 ms over whole intervals. A sample in which
            # the program used more than a fifth of its wall time belongs to a slide
            # change (decode, scale, fade); the rest is the time between slides.
            def sample():
                return time.monotonic(), cpu_seconds(program.pid), cpu_seconds(xvfb.pid)
            samples = [sample()]
            while samples[-1][0] - samples[0][0] < slides * DELAY:
                time.sleep(0.05)
                samples.append(sample())
            elapsed = samples[-1][0] - samples[0][0]
            per_slide = [(samples[-1][i] - samples[0][i]) / (elapsed / DELAY) for i in (1, 2)]
            idle = [0.0, 0.0]
            idle_time = 0.0
            for (t0, p0, x0), (t1, p1, x1) in zip(samples, samples[1:]):
                if p1 - p0 <= 0.2 * (t1 - t0):
                    idle[0] += p1 - p0
                    idle[1] += x1 - x0
                    idle_time += t1 - t0
            peak = peak_rss_kb(program.pid)
            program.terminate()
            program.wait()
        finally:
            xvfb.terminate()
            xvfb.wait()
        return {"first_frame_s": first_frame, "program_ms": per_slide[0] * 1000, "server_ms": per_slide[1] * 1000,
                "idle_program_ms_per_s": idle[0] / idle_time * 1000 if idle_time else 0.0,
                "idle_server_ms_per_s": idle[1] / idle_time * 1000 if idle_time else 0.0,
                "peak_rss_mb": peak / 1024}
    finally:
        shutil.rmtree(folder, True)


def against(value, goal, unit, digits=0):
    text = "%.*f %s" % (digits, value, unit)
    if goal is None:
        return text
    return "%s (goal <= %.*f %s, %.2fx the goal, %s)" % (text, digits, goal, unit, value / goal,
                                                        "met" if value <= goal else "NOT met")


reference = None
cpu_by_size = {}
for (width, height), (first_goal, memory_goal, cpu_goal) in (GOALS.items() if CASES & {"sizes", "cached"} else []):
    f = run(width, height, SLIDES)
    reference = reference or f
    print("%dx%d, %d slides:" % (width, height, SLIDES))
    print("  first painted frame after exec: " + against(f["first_frame_s"] * 1000, first_goal and first_goal * 1000,
                                                         "ms"))
    print("  peak resident memory: " + against(f["peak_rss_mb"], memory_goal, "MB"))
    print("  CPU per slide: program %.0f ms + X server %.0f ms = %s" % (
        f["program_ms"], f["server_ms"], against(f["program_ms"] + f["server_ms"], cpu_goal, "ms")))
    print("  CPU between slides: program %.1f ms/s, X server %.1f ms/s" % (f["idle_program_ms_per_s"],
                                                                          f["idle_server_ms_per_s"]))
    cpu_by_size[(width, height)] = f["program_ms"] + f["server_ms"]
    sys.stdout.flush()

if cpu_by_size:
    uhd_ratio = cpu_by_size[(3840, 2160)] / cpu_by_size[(1920, 1080)]
    print("CPU per slide, program + X server, 3840x2160 / 1920x1080: %.2fx for 4x the pixels (goal <= %.1fx, %s)" % (
        uhd_ratio, UHD_CPU_GOAL, "met" if uhd_ratio <= UHD_CPU_GOAL else "NOT met"))


if "cached" in CASES:
    f = run(1920, 1080, SLIDES, CACHED_PHOTOS)
    ratio = f["first_frame_s"] / reference["first_frame_s"]
    print("1920x1080, a cached list of %d photos, %d slides:" % (CACHED_PHOTOS, SLIDES))
    print("  first painted frame after exec: %.0f ms, %.2fx the default list's %.0f ms (goal <= %.2fx, %s)" % (
        f["first_frame_s"] * 1000, ratio, reference["first_frame_s"] * 1000, CACHED_GOALS[0],
        "met" if ratio <= CACHED_GOALS[0] else "NOT met"))
    print("  peak resident memory: %s; the default list's %.0f MB" % (
        against(f["peak_rss_mb"], CACHED_GOALS[1], "MB"), reference["peak_rss_mb"]))

# --- Wayland beside X11 -------------------------------------------------------
# CPU per 1920x1080 slide of the program plus its display server: on Xvfb (X11) and
# on headless sway (Wayland, pixman renderer, one 1920x1080 output), measured the
# same way in the same run, alternately, after the first slide has settled.

def start_sway(folder):
    runtime = os.path.join(folder, "wayland-runtime")
    os.makedirs(runtime)
    shutil.chown(runtime, "nobody")
    os.chmod(runtime, 0o700)
    os.chmod(folder, 0o755)
    config = os.path.join(folder, "sway.conf")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 mode 1920x1080 pos 0 0\n")
    env = {"PATH": os.environ.get("PATH", ""), "HOME": runtime, "XDG_RUNTIME_DIR": runtime,
           "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
    sway = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c", config],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        sockets = [n for n in os.listdir(runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
        if sockets:
            return sway, runtime, sockets[0]
        time.sleep(0.05)
    sway.terminate()
    raise RuntimeError("sway did not start")


def start_server(system, folder, env):
    """The display server of `system` for a run in `folder`, with `env` pointed at it;
    the server's process and the program's window-system option."""
    if system == "x11":
        server, display = start_xvfb(1920, 1080, folder)
        env["DISPLAY"] = display
        return server, ["-x11"]
    if system in ("xorg1", "xorg2"):
        server, display = start_xorg(folder, int(system[-1]))
        env["DISPLAY"] = display
        return server, ["/s"]
    server, runtime, socket_name = start_sway(folder)
    env.pop("DISPLAY", None)
    env.update({"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": socket_name})
    return server, ["-wayland"]


def cpu_per_slide(system, slides, program_runs=True):
    """CPU per slide of the program and its display server, after the first slide has
    settled: on Xvfb ("x11"), headless sway ("wayland"), or Xorg's dummy driver with one
    or two monitors ("xorg1", "xorg2", defined below). Without the program, what the
    server spends alone in the time of a slide (the program's figure is then 0)."""
    folder = tempfile.mkdtemp(prefix="photoscr-bench.")
    try:
        env = prepare(folder)
        server, args = start_server(system, folder, env)
        program = None
        try:
            if program_runs:
                program = subprocess.Popen([os.path.join(BUILD, "src", "app", "photoscr")] + args, env=env)
            time.sleep(DELAY / 2)
            pid = program.pid if program else None
            start = (time.monotonic(), cpu_seconds(pid) if pid else 0.0, cpu_seconds(server.pid))
            time.sleep(slides * DELAY)
            end = (time.monotonic(), cpu_seconds(pid) if pid else 0.0, cpu_seconds(server.pid))
            if program:
                program.terminate()
                program.wait()
        finally:
            server.terminate()
            server.wait()
        count = (end[0] - start[0]) / DELAY
        return [(end[i] - start[i]) / count * 1000 for i in (1, 2)]
    finally:
        shutil.rmtree(folder, True)


# --- two monitors beside one ---------------------------------------------------
# CPU per slide of the program plus Xorg (dummy driver) with the test command's two
# monitors (1920x1080 + 1280x1024: the photo is composed once at 1920x1080 and shown
# stretched on the second), beside the same server with the first monitor alone;
# alternating runs, after the first slide has settled.

TWO_MONITOR_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e",
                                "xorg-dummy-2mon.conf")


def one_monitor_conf(text):
    """The two-monitor configuration with its second monitor taken out."""
    out, skip = [], False
    for line in text.splitlines():
        if "Monitor-DUMMY1" in line:
            continue
        if line.startswith('Section "Monitor"'):
            skip = False
        if line.strip() == 'Identifier "mon1"':
            out.pop()  # its Section line
            skip = True
            continue
        if skip:
            if line.startswith("EndSection"):
                skip = False
            continue
        out.append(line.replace("Virtual 3200 1080", "Virtual 1920 1080"))
    return "\n".join(out) + "\n"


def start_xorg(folder, monitors):
    with open(TWO_MONITOR_CONF) as f:
        text = f.read()
    conf = os.path.join(folder, "xorg.conf")
    with open(conf, "w") as f:
        f.write(text if monitors == 2 else one_monitor_conf(text))
    path = os.path.join(folder, "display")
    with open(path, "w") as out:
        xorg = subprocess.Popen(["Xorg", "-config", conf, "-noreset", "-nolisten", "tcp", "-novtswitch",
                                 "-logfile", os.path.join(folder, "xorg.log"), "-displayfd", str(out.fileno())],
                                pass_fds=(out.fileno(),), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        with open(path) as f:
            text = f.read().strip()
        if text:
            return xorg, ":" + text
        time.sleep(0.05)
    xorg.terminate()
    raise RuntimeError("Xorg did not start")


if "monitors" not in CASES:
    pass
elif shutil.which("Xorg") and os.path.exists(TWO_MONITOR_CONF):
    totals = {1: [0.0, 0.0], 2: [0.0, 0.0]}
    rounds = 2
    for _ in range(rounds):
        for monitors in (1, 2):
            program_ms, server_ms = cpu_per_slide("xorg%d" % monitors, SLIDES)
            totals[monitors][0] += program_ms / rounds
            totals[monitors][1] += server_ms / rounds
    one, two = sum(totals[1]), sum(totals[2])
    print("CPU per slide on Xorg (dummy driver), two monitors beside one (%d rounds of %d slides, alternating):" % (
        rounds, SLIDES))
    print("  1920x1080 alone: program %.0f ms + Xorg %.0f ms = %.0f ms" % (totals[1][0], totals[1][1], one))
    print("  1920x1080 + 1280x1024: program %.0f ms + Xorg %.0f ms = %.0f ms: %.2fx for %.2fx the pixels "
          "(goal <= %.2fx, %s)" % (totals[2][0], totals[2][1], two, two / one, (1920 * 1080 + 1280 * 1024) /
                                   (1920 * 1080), TWO_MONITOR_GOAL, "met" if two / one <= TWO_MONITOR_GOAL
                                   else "NOT met"))
    sys.stdout.flush()
else:
    print("Two monitors beside one: skipped (needs Xorg and tests/e2e/xorg-dummy-2mon.conf)")

if "wayland" not in CASES:
    pass
elif shutil.which("sway") and shutil.which("setpriv") and os.geteuid() == 0:
    totals = {"x11": [0.0, 0.0], "wayland": [0.0, 0.0]}
    # What each server spends with no client at all in the time of a slide: headless
    # sway wakes at its output's refresh rate even then, Xvfb sleeps.
    alone = {"x11": 0.0, "wayland": 0.0}
    # On a loaded machine one run of either can be far off: each round's ratio is shown
    # too, and their median beside the ratio of the totals.
    rounds = 3
    ratios, net_ratios = [], []
    for _ in range(rounds):
        got = {}
        for system in ("x11", "wayland"):
            program_ms, server_ms = cpu_per_slide(system, SLIDES)
            idle_ms = cpu_per_slide(system, 2, program_runs=False)[1]
            got[system] = (program_ms + server_ms, idle_ms)
            totals[system][0] += program_ms / rounds
            totals[system][1] += server_ms / rounds
            alone[system] += idle_ms / rounds
        ratios.append(got["wayland"][0] / got["x11"][0])
        net_ratios.append((got["wayland"][0] - got["wayland"][1]) / (got["x11"][0] - got["x11"][1]))
    x11, wayland = sum(totals["x11"]), sum(totals["wayland"])
    print("1920x1080, CPU per slide by window system (%d rounds of %d slides, alternating):" % (rounds, SLIDES))
    print("  X11: program %.0f ms + Xvfb %.0f ms = %.0f ms" % (totals["x11"][0], totals["x11"][1], x11))
    print("  Wayland: program %.0f ms + sway %.0f ms = %.0f ms: %.2fx X11's, rounds %s, median %.2fx "
          "(goal <= 1.00x, %s)" % (totals["wayland"][0], totals["wayland"][1], wayland, wayland / x11,
                                   " ".join("%.2f" % r for r in ratios), sorted(ratios)[rounds // 2],
                                   "met" if wayland <= x11 else "NOT met"))
    net_x11, net_wayland = x11 - alone["x11"], wayland - alone["wayland"]
    print("  what the slideshow adds, each server's own CPU without a client taken off (Xvfb alone %.0f ms, "
          "sway alone %.0f ms a slide): Wayland %.0f ms, X11 %.0f ms: %.2fx X11's, rounds %s, median %.2fx" % (
              alone["x11"], alone["wayland"], net_wayland, net_x11, net_wayland / net_x11,
              " ".join("%.2f" % r for r in net_ratios), sorted(net_ratios)[rounds // 2]))
else:
    print("Wayland beside X11: skipped (needs sway, setpriv and root to run sway as nobody)")
