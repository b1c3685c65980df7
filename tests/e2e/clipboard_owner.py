#!/usr/bin/python3
# Holds the X clipboard with a text and a PNG image at once, as a browser
# does after "Copy image" beside copied text (xclip serves one type only).
# Usage: clipboard_owner.py TEXT PNG-FILE; prints "owner" once it holds
# the clipboard and serves it until it is ended or loses it.

import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

text, png_file = sys.argv[1], sys.argv[2]
with open(png_file, 'rb') as f:
    png = f.read()

IMAGE = 1
clipboard = Gdk.Atom.intern('CLIPBOARD', False)
owner = Gtk.Invisible()
for name in ('UTF8_STRING', 'text/plain;charset=utf-8', 'text/plain', 'STRING', 'TEXT'):
    Gtk.selection_add_target(owner, clipboard, Gdk.Atom.intern(name, False), 0)
Gtk.selection_add_target(owner, clipboard, Gdk.Atom.intern('image/png', False), IMAGE)


def serve(_widget, data, info, _time):
    if info == IMAGE:
        data.set(Gdk.Atom.intern('image/png', False), 8, png)
    else:
        data.set_text(text, -1)


owner.connect('selection-get', serve)
owner.connect('selection-clear-event', lambda *_: Gtk.main_quit())
if not Gtk.selection_owner_set(owner, clipboard, Gdk.CURRENT_TIME):
    sys.exit('the clipboard could not be taken')
print('owner', flush=True)
Gtk.main()
