#!/usr/bin/env python3
"""Whole-slide figures of photoscr /s on a virtual X server (Xvfb):

  - CPU time per slide (photo preparation, 83 composed and painted frames, idle rest)
  - CPU used between slides (the idle part of each interval)
  - peak resident memory at 1920x1080 and at 3840x2160
  - time from start to the first frame on screen

Usage: bench/slideshow_bench.py BUILD_DIR [SLIDES]   (BUILD_DIR holds src/app/photoscr
and tools/photoscr-registry; the photos are the demo's, from mate-backgrounds).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/run"
SLIDES = int(sys.argv[2]) if len(sys.argv) > 2 else 6
DELAY = 5
KEY = "SOFTWARE\\Tarvik\\PhotoScreenSaver"
PHOTOS = "/usr/share/backgrounds/mate/nature"
TICK = os.sysconf("SC_CLK_TCK")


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
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "%dx%dx24" % (width, height)], pass_fds=(out.fileno(),),
                                stderr=subprocess.DEVNULL)
    for _ in range(200):
        with open(path) as f:
            text = f.read().strip()
        if text:
            return xvfb, ":" + text
        time.sleep(0.05)
    raise RuntimeError("Xvfb did not start")


def centre_is_lit(display, width, height):
    out = subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                          "1x1+%d+%d" % (width // 2, height // 3), "-depth", "8", "rgb:-"],
                         capture_output=True).stdout
    return len(out) >= 3 and sum(out[:3]) > 30


def run(width, height, slides):
    folder = tempfile.mkdtemp(prefix="photoscr-bench.")
    try:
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
        xvfb, display = start_xvfb(width, height, folder)
        env["DISPLAY"] = display
        try:
            started = time.monotonic()
            program = subprocess.Popen([os.path.join(BUILD, "src", "app", "photoscr"), "/s"], env=env)
            while not centre_is_lit(display, width, height):
                if time.monotonic() - started > 20:
                    raise RuntimeError("no frame on screen")
            first_frame = time.monotonic() - started
            # Sample the CPU time every 50 ms over whole intervals. A sample that grew by
            # more than a fifth of its wall time belongs to a slide change (decode,
            # scale, fade); the rest is the time between slides.
            samples = [(time.monotonic(), cpu_seconds(program.pid))]
            while samples[-1][0] - samples[0][0] < slides * DELAY:
                time.sleep(0.05)
                samples.append((time.monotonic(), cpu_seconds(program.pid)))
            elapsed = samples[-1][0] - samples[0][0]
            per_slide = (samples[-1][1] - samples[0][1]) / (elapsed / DELAY)
            idle_cpu = idle_time = 0.0
            for (t0, c0), (t1, c1) in zip(samples, samples[1:]):
                if c1 - c0 <= 0.2 * (t1 - t0):
                    idle_cpu += c1 - c0
                    idle_time += t1 - t0
            idle = [idle_cpu / idle_time if idle_time else 0.0]
            peak = peak_rss_kb(program.pid)
            program.terminate()
            program.wait()
        finally:
            xvfb.terminate()
            xvfb.wait()
        return {"first_frame_s": first_frame, "cpu_per_slide_ms": per_slide * 1000,
                "cpu_between_slides_ms_per_s": idle[0] * 1000, "peak_rss_mb": peak / 1024}
    finally:
        shutil.rmtree(folder, True)


for width, height in ((1920, 1080), (3840, 2160)):
    figures = run(width, height, SLIDES)
    print("%dx%d: first frame after %.2f s, CPU per slide %.0f ms, CPU between slides %.1f ms/s, "
          "peak RSS %.0f MB" % (width, height, figures["first_frame_s"], figures["cpu_per_slide_ms"],
                                 figures["cpu_between_slides_ms_per_s"], figures["peak_rss_mb"]))
