"""What the end-to-end tests of the program share: where the program and its tools
are, one test's private folders and settings, and the waiting and colour checks."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

EXE = os.environ.get("PHOTOSCR_EXE", "")
REGISTRY_TOOL = os.environ.get("PHOTOSCR_REGISTRY_TOOL", "")
KEY = "SOFTWARE\\Tarvik\\PhotoScreenSaver"

# Under the sanitizers everything runs a few times slower.
SLOW = 3 if os.environ.get("PHOTOSCR_SANITIZED") else 1
FIRST_SLIDE = 4.0 * SLOW  # start-up and the first fade


def near(actual, expected):
    """Colours within 40 on each channel (JPEG and scaling move them a little)."""
    return all(abs(a - e) <= 40 for a, e in zip(actual, expected))


def wait_until(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def private_run(test, prefix):
    """A folder of the test's own (removed after it) with the program's data, config,
    pictures and install folders, and an environment whose data, configuration and
    settings store live there and whose photo service is nowhere (feeds and photos
    fail at once). Returns the folder and the environment."""
    folder = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, folder, True)
    for sub in ("data", "config", "pictures", "install"):
        os.makedirs(os.path.join(folder, sub))
    env = dict(os.environ)
    env.update({
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "PHOTOSCR_REGISTRY_HKCU": os.path.join(folder, "hkcu.sqlite"),
        "PHOTOSCR_REGISTRY_HKLM": os.path.join(folder, "hklm.sqlite"),
        "PHOTOSCR_EXPORT_HOST": "127.0.0.1:9",
        "PHOTOSCR_STAT_HOST": "stat.test",
    })
    return folder, env


def registry(env, *args):
    """Runs the settings store's tool (set-dword HKCU KEY NAME VALUE, ...)."""
    subprocess.run([REGISTRY_TOOL] + list(args), check=True, env=env)


def stop(program):
    """Ends a run of the program as a termination request does, killing it only when
    it outlives the request by 5 s (more under the sanitizers)."""
    if program and program.poll() is None:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=5 * SLOW)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
