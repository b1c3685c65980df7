#!/usr/bin/python3
# A stand-in global-shortcuts portal for tests: it owns the name given as
# its first argument on the session bus, makes sessions and binds shortcuts
# as the desktop portal does (each answer a Response signal on a Request
# object), prints every call as one JSON line, and emits Activated when a
# test calls its own ActivateForTest(session, id). With "decline" as its
# second argument every BindShortcuts is answered as declined by the person.
# It prints "ready" once it owns the name and runs until it is ended.

import json
import signal
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name='org.freedesktop.portal.GlobalShortcuts'>
    <method name='CreateSession'>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='BindShortcuts'>
      <arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/><arg type='s' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <signal name='Activated'>
      <arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/>
    </signal>
    <property name='version' type='u' access='read'/>
  </interface>
  <interface name='org.corvella.FakePortal'>
    <method name='ActivateForTest'><arg type='o' direction='in'/><arg type='s' direction='in'/></method>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name='org.freedesktop.portal.Session'>
    <method name='Close'/>
  </interface>
</node>
"""

name = sys.argv[1]
decline = len(sys.argv) > 2 and sys.argv[2] == 'decline'
DESKTOP = '/org/freedesktop/portal/desktop'


def say(what):
    print(json.dumps(what), flush=True)


def request_path(sender, token):
    return f"{DESKTOP}/request/{sender[1:].replace('.', '_')}/{token}"


def respond(conn, sender, path, code, results):
    conn.emit_signal(sender, path, 'org.freedesktop.portal.Request', 'Response',
                     GLib.Variant('(ua{sv})', (code, results)))


def on_session_call(conn, sender, path, iface, method, params, invocation):
    say({'call': 'Close', 'session': path})
    invocation.return_value(None)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == 'CreateSession':
        (options,) = params.unpack()
        handle = request_path(sender, options['handle_token'])
        session = f"{DESKTOP}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
        conn.register_object(session, Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0],
                             on_session_call, None, None)
        say({'call': 'CreateSession', 'session': session})
        invocation.return_value(GLib.Variant('(o)', (handle,)))
        respond(conn, sender, handle, 0, {'session_handle': GLib.Variant('s', session)})
    elif method == 'BindShortcuts':
        session, shortcuts, parent, options = params.unpack()
        handle = request_path(sender, options['handle_token'])
        say({'call': 'BindShortcuts', 'session': session, 'shortcuts': shortcuts, 'parent': parent})
        invocation.return_value(GLib.Variant('(o)', (handle,)))
        respond(conn, sender, handle, 1 if decline else 0, {})
    elif method == 'ActivateForTest':
        session, shortcut = params.unpack()
        conn.emit_signal(None, DESKTOP, 'org.freedesktop.portal.GlobalShortcuts', 'Activated',
                         GLib.Variant('(osta{sv})', (session, shortcut, 1, {})))
        invocation.return_value(None)
    else:
        invocation.return_error_literal(Gio.dbus_error_quark(), Gio.DBusError.UNKNOWN_METHOD, method)


def on_property(conn, sender, path, iface, prop):
    return GLib.Variant('u', 1)


def on_bus(conn, _name):
    for info in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        conn.register_object(DESKTOP, info, on_call, on_property, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda conn, n: print('ready', flush=True), lambda conn, n: sys.exit(1))
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
loop.run()
