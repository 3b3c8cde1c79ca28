#!/usr/bin/env python3
"""Exit time of photoscr /s on a virtual X server (Xvfb) when a key is pressed while
a large photo streams in, and how long a trickling photo server holds the worker.

A local server on 127.0.0.1 serves a feed of photos whose bodies never end (fast
enough to reach the 64 MiB cap in about two seconds), so a download is always in
progress. Each run waits until a partial file of at least 16 MiB is in the cache,
presses a key with xdotool and times the exit (goal: under 1 s, and no partial file
left). The trickling run serves one byte a second and reads, from the program's log,
when the download was given up on (goal: the 30 s of the minimum rate).

Usage: bench/download_exit_bench.py BUILD_DIR [RUNS]   (BUILD_DIR holds src/app/photoscr
and tools/photoscr-registry; the default list's photos come from mate-backgrounds).
"""
import glob
import http.server
import os
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/run"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
KEY = "SOFTWARE\\Tarvik\\PhotoScreenSaver"
PHOTOS = "/usr/share/backgrounds/mate/nature"
STREAM_RATE = 32 << 20  # bytes a second of an endless photo


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    trickle = False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        port = self.server.server_address[1]
        if self.path.startswith("/export/"):
            images = "".join('<image url="http://127.0.0.1:%d/photos/%d_M.jpg" login="x" id="%d" adult="0"/>'
                             % (port, n, n) for n in range(1, 21))
            body = ('<?xml version="1.0" encoding="utf-8"?><best>%s</best>' % images).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.end_headers()
        try:
            if self.server.trickle:
                while True:
                    self.wfile.write(b"\xff")
                    self.wfile.flush()
                    time.sleep(1)
            block = b"\x5a" * (1 << 20)
            started = time.monotonic()
            sent = 0
            while True:
                self.wfile.write(block)
                sent += len(block)
                delay = started + sent / STREAM_RATE - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        except OSError:
            pass


def registry(*args):
    subprocess.run([os.path.join(BUILD, "tools", "photoscr-registry")] + list(args), check=True,
                   stdout=subprocess.DEVNULL)


def start_xvfb(folder):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
                             "-screen", "0", "1280x720x24"], pass_fds=[write],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


def home(root, port):
    """A fresh data and settings home for one run; returns its environment and cache folder."""
    d = tempfile.mkdtemp(dir=root)
    for sub in ("data", "config", "install"):
        os.makedirs(os.path.join(d, sub))
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(d, "data"), "XDG_CONFIG_HOME": os.path.join(d, "config"),
        "PHOTOSCR_REGISTRY_HKCU": os.path.join(d, "hkcu.sqlite"),
        "PHOTOSCR_REGISTRY_HKLM": os.path.join(d, "hklm.sqlite"),
        "PHOTOSCR_EXPORT_HOST": "127.0.0.1:%d" % port, "PHOTOSCR_STAT_HOST": "127.0.0.1:9",
    })
    os.environ.update({k: env[k] for k in ("PHOTOSCR_REGISTRY_HKCU", "PHOTOSCR_REGISTRY_HKLM")})
    names = sorted(glob.glob(os.path.join(PHOTOS, "*.jpg")))[:2]
    with open(os.path.join(d, "install", "default.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?><collection name="default">')
        for n, path in enumerate(names):
            shutil.copy(path, os.path.join(d, "install", "d%d" % n))
            f.write('<image id="%d" login="x" url="http://127.0.0.1/default/d%d_XL.jpg"/>' % (n, n))
        f.write("</collection>")
    registry("set-string", "HKLM", KEY, "path", os.path.join(d, "install") + "/")
    registry("set-dword", "HKCU", KEY, "delay", "3")
    registry("set-dword", "HKCU", KEY, "autodownload", "1")
    return env, os.path.join(d, "data", "Tarvik", "ScreenSaver")


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.005)
    return False


def partial_size(images):
    return max([os.path.getsize(p) for p in glob.glob(os.path.join(images, ".part-*"))] or [0])


def exit_run(root, port, display):
    env, data = home(root, port)
    env["DISPLAY"] = display
    images = os.path.join(data, "images")
    program = subprocess.Popen([os.path.join(BUILD, "src", "app", "photoscr"), "/s"], env=env)
    try:
        if not wait_for(lambda: partial_size(images) >= (16 << 20), 30):
            raise RuntimeError("no large download in progress")
        pressed = time.monotonic()
        subprocess.run(["xdotool", "key", "a"], env=env, check=True)
        program.wait(10)
        seconds = time.monotonic() - pressed
        left = glob.glob(os.path.join(images, ".part-*"))
        return seconds, program.returncode, len(left)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def trickle_run(root, server, port, display):
    server.trickle = True
    env, data = home(root, port)
    env["DISPLAY"] = display
    log = os.path.join(data, "ScreenSaver.log")
    program = subprocess.Popen([os.path.join(BUILD, "src", "app", "photoscr"), "/s"], env=env)
    try:
        started = time.monotonic()
        images = os.path.join(data, "images")
        if not wait_for(lambda: glob.glob(os.path.join(images, ".part-*")), 30):
            raise RuntimeError("the trickling download did not start")
        first_byte = time.monotonic()
        given_up = wait_for(lambda: os.path.exists(log) and "InternetReadFile 12002" in open(log).read(), 90)
        seconds = time.monotonic() - first_byte
        subprocess.run(["xdotool", "key", "a"], env=env, check=True)
        program.wait(10)
        return seconds if given_up else None, time.monotonic() - started
    finally:
        server.trickle = False
        if program.poll() is None:
            program.kill()
            program.wait()


def main():
    root = tempfile.mkdtemp(prefix="photoscr-exit-bench.")
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    xvfb, display = start_xvfb(root)
    try:
        times = []
        for _ in range(RUNS):
            seconds, code, left = exit_run(root, port, display)
            times.append(seconds)
            print("exit after the key: %.3f s (exit code %d, partial files left: %d)" % (seconds, code, left))
        print("exit time during a large download: median %.3f s, max %.3f s over %d runs (goal < 1 s)"
              % (statistics.median(times), max(times), len(times)))
        given_up, _ = trickle_run(root, server, port, display)
        if given_up is None:
            print("trickling server (1 byte/s): not given up on within 90 s")
        else:
            print("trickling server (1 byte/s): given up on %.1f s after its first byte (limit 30 s)"
                  % given_up)
    finally:
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()
        shutil.rmtree(root, True)


if __name__ == "__main__":
    main()
