#!/usr/bin/python3
"""A bus client that changes identity under its connection.

    queue-calls-then-exec.py COUNT PROGRAM [ARG]...

Connects to the system bus, sends COUNT calls to the update daemon without
waiting for their replies, prints its unique bus name and then execs PROGRAM
in the same process with the bus connection left open, so that the calls
are answered while the process is PROGRAM (for example a set-uid program).
"""
import os
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

CALLS = [
    ('Check', GLib.Variant('(sb)', ('latest', True))),
    ('SetMethod', GLib.Variant('((i))', ((1,),))),
    ('Download', None),
    ('DownloadVendorData', GLib.Variant('(s)', ('https://example.com/vendor-data',))),
    ('CancelDownload', None),
    ('Install', GLib.Variant('(b)', (True,))),
]


def main():
    count = int(sys.argv[1])
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    for i in range(count):
        method, arguments = CALLS[i % len(CALLS)]
        # A callback keeps the replies expected; nobody will read them.
        bus.call('kovra.Kestrune', '/kovra/Kestrune', 'kovra.Kestrune', method, arguments, None,
                 Gio.DBusCallFlags.NO_AUTO_START, -1, None, lambda *_: None)
    bus.flush_sync(None)
    os.set_inheritable(bus.get_stream().get_socket().get_fd(), True)
    print(bus.get_unique_name(), flush=True)
    os.execv(sys.argv[2], sys.argv[2:])


if __name__ == '__main__':
    main()
