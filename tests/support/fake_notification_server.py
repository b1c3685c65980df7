#!/usr/bin/python3
# A stand-in notification server for tests: it owns
# org.freedesktop.Notifications on the session bus and prints every Notify
# call as one JSON line ({"app", "summary", "body", "desktopEntry"}). With
# the argument "silent" it owns the name but never answers a call, like a
# server that hangs; with "markup" it announces that it parses markup in
# bodies, as many servers do. It prints "ready" once it owns the name and
# runs until it is ended.

import json
import signal
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
    </method>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
  </interface>
</node>
"""

mode = sys.argv[1] if len(sys.argv) > 1 else 'answer'
silent = mode == 'silent'
capabilities = ['body', 'body-markup'] if mode == 'markup' else ['body']
held = []
count = 0


def on_call(conn, sender, path, iface, method, params, invocation):
    global count
    if silent:
        held.append(invocation)  # never answered
        return
    if method == 'GetServerInformation':
        invocation.return_value(GLib.Variant('(ssss)', ('fake', 'tests', '1', '1.2')))
    elif method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (capabilities,)))
    elif method == 'Notify':
        app, _replaces, _icon, summary, body, _actions, hints, _timeout = params.unpack()
        count += 1
        print(json.dumps({'app': app, 'summary': summary, 'body': body,
                          'desktopEntry': hints.get('desktop-entry', '')}), flush=True)
        invocation.return_value(GLib.Variant('(u)', (count,)))
    else:
        invocation.return_value(None)


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object('/org/freedesktop/Notifications', info, on_call, None, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.Notifications', Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda conn, name: print('ready', flush=True), lambda conn, name: sys.exit(1))
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
loop.run()
