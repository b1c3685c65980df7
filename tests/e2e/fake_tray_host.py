#!/usr/bin/python3
# A stand-in tray host for the end-to-end tests: it owns the
# StatusNotifierWatcher name on the session bus, says a host is registered,
# and prints every item that registers. It runs until it is ended.

import signal
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name='org.kde.StatusNotifierWatcher'>
    <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
    <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
    <property name='ProtocolVersion' type='i' access='read'/>
    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
  </interface>
</node>
"""

items = []


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == 'RegisterStatusNotifierItem':
        name = params.unpack()[0]
        service = name if name.startswith(':') or '.' in name.split('/')[0] else sender
        items.append(service)
        print('item', service, flush=True)
        conn.emit_signal(None, path, iface, 'StatusNotifierItemRegistered', GLib.Variant('(s)', (service,)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == 'RegisteredStatusNotifierItems':
        return GLib.Variant('as', items)
    if prop == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', True)
    return GLib.Variant('i', 0)


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object('/StatusNotifierWatcher', info, on_call, on_get, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, 'org.kde.StatusNotifierWatcher', Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda conn, name: print('ready', flush=True), lambda conn, name: sys.exit(1))
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
loop.run()
