"""Service checks shared by the Python end-to-end tests.

A test class that needs a service (an X server, a session bus, a program) is
decorated with needs(condition, reason): without the service its tests skip, or,
when the project's test command has set PHOTOSCR_REQUIRE_SERVICES, fail. main()
runs the module's tests and exits 77 when every test skipped, the code CTest's
SKIP_RETURN_CODE reports as a skip.
"""
import os
import subprocess
import sys
import unittest

SKIP_EXIT_CODE = 77


def services_required():
    return os.environ.get("PHOTOSCR_REQUIRE_SERVICES", "") not in ("", "0")


def needs(condition, reason):
    """Class decorator: run the tests only when `condition` holds."""
    def decorate(cls):
        if condition:
            return cls
        if not services_required():
            return unittest.skip(reason)(cls)

        def fail(self):
            self.fail(reason + " (PHOTOSCR_REQUIRE_SERVICES is set: the service must run)")
        cls.setUp = fail
        return cls
    return decorate


def start_server(test, command, what, quiet=False):
    """A test server of tools/ started with `command`: it listens on 127.0.0.1, says
    "PORT <n>" once it does and ends when its standard input closes. Stopped when
    `test` ends (closing its input earlier stops it then); `quiet` drops its
    standard error. Returns the process and its port."""
    server = subprocess.Popen(command + ["--exit-with-stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL if quiet else None, text=True)
    test.addCleanup(server.wait, 10)
    test.addCleanup(server.stdin.close)
    test.addCleanup(server.stdout.close)
    line = server.stdout.readline().split()
    test.assertEqual(line[:1], ["PORT"], "the %s did not start" % what)
    return server, int(line[1])


def start_photo_service(test, source, root, port=0):
    """The local photo service of the source tree `source` serving `root` on 127.0.0.1,
    stopped when `test` ends; returns its port."""
    return start_server(test, [sys.executable, os.path.join(source, "tools", "photo_service", "photo_service.py"),
                               "--root", root, "--port", str(port)], "photo service")[1]


def start_fake_immich(test, source, key, photos, request_log, quiet=False):
    """The fake Immich server of the source tree `source` (version 3.2.2, three photos
    whose renditions are the files of the folder `photos`, each request it answers
    appended to `request_log`), asking for `key`; stopped when `test` ends. Returns
    the process and its port."""
    return start_server(test, [sys.executable, os.path.join(source, "tools", "fake_immich.py"),
                               "--version", "3.2.2", "--key", key, "--assets", "3", "--photos", photos,
                               "--request-log", request_log], "fake Immich server", quiet)


def main():
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(SKIP_EXIT_CODE)
    sys.exit(0)
