#!/usr/bin/env python3
"""Prints every accessible object of the applications on the session's accessibility bus, one a
line as "role: name", indented by depth: what a screen reader would be told, and a way for the
end-to-end tests to read a window's contents where no tool can look into it (Wayland)."""
import sys

import dbus

ACCESSIBLE = 'org.a11y.atspi.Accessible'


def walk(bus, name, path, depth, seen):
    if (name, path) in seen or depth > 40:
        return
    seen.add((name, path))
    obj = bus.get_object(name, path, introspect=False)
    try:
        label = obj.Get(ACCESSIBLE, 'Name', dbus_interface='org.freedesktop.DBus.Properties')
        role = obj.GetRoleName(dbus_interface=ACCESSIBLE)
        children = obj.GetChildren(dbus_interface=ACCESSIBLE)
    except dbus.DBusException:
        return  # gone meanwhile
    print('  ' * depth + f'{role}: {label}')
    for child_name, child_path in children:
        walk(bus, str(child_name), str(child_path), depth + 1, seen)


def main():
    session = dbus.SessionBus()
    address = session.get_object('org.a11y.Bus', '/org/a11y/bus').GetAddress(
        dbus_interface='org.a11y.Bus')
    walk(dbus.bus.BusConnection(str(address)), 'org.a11y.atspi.Registry',
         '/org/a11y/atspi/accessible/root', 0, set())


if __name__ == '__main__':
    sys.exit(main())
