#!/usr/bin/python3
"""Drives the windows of one running program as a user would.

Controls are found by name in the accessibility tree (AT-SPI), or by role as
"@slider", "@text", or by the label that names them as "~Label:"; clicks and keys are real input through xdotool at the
positions the tree reports.

    dialog_driver.py PID COMMAND [ARGUMENT...]

Commands:
    wait NAME [gone]   wait until a window of the program named NAME is shown (or gone)
    wait-text TEXT [gone]
                       wait until a control named TEXT is shown (or gone)
    dump               print every control: role|name|states|text or value
    click NAME         click the control named NAME with the mouse
    point NAME         move the mouse pointer over the control named NAME
    key KEYS...        press keys (xdotool names: Return, Escape, Tab, ctrl+a, ...)
    type TEXT          type TEXT into the control that has the focus
    focus NAME         give the keyboard focus to the control named NAME
    value NAME NUMBER  set the value of the slider named NAME

Exit code 0 on success, 1 with a message on standard error otherwise.
"""
import os
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)

TIMEOUT_SECONDS = 20  # longest wait for a window; a check against 127.0.0.1 is far quicker
POLL_SECONDS = 0.05


def fail(message):
    sys.stderr.write("dialog_driver: %s\n" % message)
    sys.exit(1)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def windows(pid):
    app = application(pid)
    if app is None:
        return []
    found = []
    for i in range(app.get_child_count()):
        child = app.get_child_at_index(i)
        if child is not None:
            found.append(child)
    return found


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def controls(pid):
    for window in windows(pid):
        if showing(window):
            yield from walk(window)


STATE_NAMES = {
    Atspi.StateType.ENABLED: "enabled",
    Atspi.StateType.SENSITIVE: "sensitive",
    Atspi.StateType.CHECKED: "checked",
    Atspi.StateType.FOCUSED: "focused",
    Atspi.StateType.ACTIVE: "active",
    Atspi.StateType.SHOWING: "showing",
}


def states(node):
    state_set = node.get_state_set()
    return ",".join(name for state, name in STATE_NAMES.items() if state_set.contains(state))


def content(node):
    text = node.get_text_iface()
    if text is not None:
        return text.get_text(0, text.get_character_count())
    value = node.get_value_iface()
    if value is not None:
        return "%g" % value.get_current_value()
    return ""


def matches(node, name):
    """NAME is a control's name, or "@role" for the first control of that role."""
    if name.startswith("@"):
        return node.get_role_name() == name[1:]
    if name.startswith("~"):
        for relation in node.get_relation_set() or []:
            if relation.get_relation_type() != Atspi.RelationType.LABELLED_BY:
                continue
            for i in range(relation.get_n_targets()):
                if relation.get_target(i).get_name() == name[1:]:
                    return True
        return False
    return node.get_name() == name and node.get_role() not in (Atspi.Role.LABEL, Atspi.Role.FILLER)


def find(pid, name):
    deadline = time.time() + TIMEOUT_SECONDS
    while time.time() < deadline:
        for node in controls(pid):
            if matches(node, name):
                return node
        time.sleep(POLL_SECONDS)
    fail("no control named %r" % name)


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True)


def main():
    if len(sys.argv) < 3:
        fail("usage: dialog_driver.py PID COMMAND [ARGUMENT...]")
    pid = int(sys.argv[1])
    command, args = sys.argv[2], sys.argv[3:]
    if command == "wait":
        gone = len(args) > 1 and args[1] == "gone"
        deadline = time.time() + TIMEOUT_SECONDS
        while time.time() < deadline:
            names = [w.get_name() for w in windows(pid) if showing(w)]
            if (args[0] in names) != gone:
                return
            time.sleep(POLL_SECONDS)
        fail("window %r %s" % (args[0], "still shown" if gone else "not shown"))
    elif command == "wait-text":
        gone = len(args) > 1 and args[1] == "gone"
        deadline = time.time() + TIMEOUT_SECONDS
        while time.time() < deadline:
            if any(node.get_name() == args[0] for node in controls(pid)) != gone:
                return
            time.sleep(POLL_SECONDS)
        fail("text %r %s" % (args[0], "still shown" if gone else "not shown"))
    elif command == "dump":
        for node in controls(pid):
            role = node.get_role_name()
            print("%s|%s|%s|%s" % (role, node.get_name(), states(node), content(node)))
    elif command in ("click", "point"):
        node = find(pid, args[0])
        box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        # Near the left edge: the box of a check box or radio button spans its label.
        x = box.x + min(box.width // 2, 8)
        y = box.y + box.height // 2
        xdotool("mousemove", str(x), str(y), *(["click", "1"] if command == "click" else []))
    elif command == "key":
        xdotool("key", "--delay", "30", *args)
    elif command == "type":
        env = dict(os.environ, LC_ALL="C.UTF-8")
        subprocess.run(["xdotool", "type", "--delay", "20", args[0]], check=True, env=env)
    elif command == "focus":
        if not find(pid, args[0]).get_component_iface().grab_focus():
            fail("cannot focus %r" % args[0])
    elif command == "value":
        if not find(pid, args[0]).get_value_iface().set_current_value(float(args[1])):
            fail("cannot set %r" % args[0])
    else:
        fail("unknown command %r" % command)


main()
