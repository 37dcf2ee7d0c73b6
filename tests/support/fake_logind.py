#!/usr/bin/python3
"""The inhibitor part of logind, on a private bus, for the sleep guard's tests.

    fake_logind.py BUS_ADDRESS

Owns org.freedesktop.login1 on the bus and answers Manager.Inhibit with the
read end of a pipe, as logind does with a FIFO: the inhibitor lasts while
the caller keeps the descriptor open. Prints "ready" once it owns the name,
"inhibit WHAT WHO MODE" for each call and "released" when a caller's last
copy of a descriptor is closed.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def log(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName("org.freedesktop.login1", bus)


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        log("inhibit %s %s %s" % (what, who, mode))

        def released(fd, condition):
            log("released")
            os.close(fd)
            return False

        # The write end reports an error once no read end is open.
        GLib.io_add_watch(write_end, GLib.IO_ERR | GLib.IO_HUP, released)
        answer = dbus.types.UnixFd(read_end)
        os.close(read_end)
        return answer


Manager(bus, "/org/freedesktop/login1")
log("ready")
GLib.MainLoop().run()
