#!/usr/bin/python3
"""The far end of a serial line for test_portlayer_win.exe under Wine: a
pseudo-terminal whose master is handed to a TCP connection.

usage: pty_peer.py LINK

LINK is a symlink that the Wine prefix maps a COM number to. Listens on
127.0.0.1 at a free port and prints tcp://127.0.0.1:PORT once it takes
connections. Each connection is a line of its own: a fresh pseudo-terminal
(raw), LINK pointed at its slave, then "ready\\n" on the connection; from
then on the bytes of the connection go to the master and what the master
reads goes back. When the connection ends, the master is closed: a program
holding the slave sees the line hang up. One connection at a time; ends when
its standard input ends.
"""
import os
import select
import socket
import sys
import tty


def new_line(link):
    master, slave = os.openpty()
    tty.setraw(master)   # the pair's settings: no echo, no line discipline
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(os.ttyname(slave), tmp)
    os.replace(tmp, link)
    # The slave stays open here too, so that the master never reads as hung
    # up while the program under test has the port closed.
    return master, slave


def serve(conn, link):
    master, slave = new_line(link)
    try:
        conn.sendall(b"ready\n")
        while True:
            ready, _, _ = select.select([conn, master, sys.stdin], [], [])
            if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
                return False
            if master in ready:
                data = os.read(master, 4096)
                if data:
                    conn.sendall(data)
            if conn in ready:
                data = conn.recv(4096)
                if not data:
                    return True
                view = memoryview(data)
                while view:
                    view = view[os.write(master, view):]
    except OSError:
        return True
    finally:
        os.close(master)   # first: the line hangs up for every holder of the slave
        os.close(slave)
        conn.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    link = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("tcp://127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while True:
        ready, _, _ = select.select([listener, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return
        if listener in ready:
            conn, _ = listener.accept()
            if not serve(conn, link):
                return


if __name__ == "__main__":
    main()
