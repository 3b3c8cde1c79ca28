"""A window of another program for embedded runs, as the X11 screensaver daemon
makes one: a plain GTK window at 100,100 that paints nothing itself. Prints its X
window id in hex once it is shown; then reads commands from stdin, one a line:
"resize W H" (answers "RESIZED" once the window has the new size), and "quit".
"""
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

width, height = int(sys.argv[1]), int(sys.argv[2])
window = Gtk.Window(type=Gtk.WindowType.POPUP)
window.set_app_paintable(True)
window.move(100, 100)
window.set_default_size(width, height)
window.resize(width, height)
wanted = [None]


def on_configure(widget, event):
    if wanted[0] and (event.width, event.height) == wanted[0]:
        wanted[0] = None
        print("RESIZED", flush=True)
    return False


window.connect("configure-event", on_configure)
window.show_all()
print("0x%x" % window.get_window().get_xid(), flush=True)


def command(line):
    words = line.split()
    if words[:1] == ["resize"]:
        wanted[0] = (int(words[1]), int(words[2]))
        window.resize(*wanted[0])
    elif words[:1] == ["quit"]:
        Gtk.main_quit()
    return False


def read_commands():
    for line in sys.stdin:
        GLib.idle_add(command, line)
    GLib.idle_add(command, "quit")


threading.Thread(target=read_commands, daemon=True).start()
Gtk.main()
