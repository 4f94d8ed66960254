#!/usr/bin/python3
"""A device server or gateway that drops every connection: it accepts it,
reads the first request, sends the first HALF bytes of an answer (none by
default) and closes the connection, with a reset when --reset is given.

Listens on 127.0.0.1 at a free port and prints tcp://127.0.0.1:PORT once it
takes connections; ends when its standard input ends.
"""
import argparse
import select
import socket
import struct
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--half", type=int, default=0)
    parser.add_argument("--reset", action="store_true")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("tcp://127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while True:
        ready, _, _ = select.select([listener, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return
        if listener not in ready:
            continue
        conn, _ = listener.accept()
        conn.settimeout(5)
        try:
            conn.recv(4096)
            # An answer's start: a Modbus TCP header, then the bytes of a read reply.
            conn.sendall(bytes([0, 1, 0, 0, 0, 5, 5, 3, 2, 0, 1])[: args.half])
        except OSError:
            pass
        if args.reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()


if __name__ == "__main__":
    main()
