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


def start_photo_service(test, source, root, port=0):
    """The local photo service of the source tree `source` serving `root` on 127.0.0.1,
    stopped when `test` ends; returns its port."""
    service = subprocess.Popen([sys.executable, os.path.join(source, "tools", "photo_service", "photo_service.py"),
                                "--root", root, "--port", str(port), "--exit-with-stdin"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    test.addCleanup(service.wait)
    test.addCleanup(service.stdin.close)
    test.addCleanup(service.stdout.close)
    line = service.stdout.readline().split()
    test.assertEqual(line[:1], ["PORT"], "the photo service did not start")
    return int(line[1])


def main():
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun > 0 and len(result.skipped) == result.testsRun:
        sys.exit(SKIP_EXIT_CODE)
    sys.exit(0)
