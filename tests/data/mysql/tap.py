#!/usr/bin/env python3
"""Records the fixtures of this folder: a one-connection TCP relay that writes both directions,
in the order they arrived, to a stream file of records: one byte 'C' (client to server) or 'S'
(server to client), the chunk length as 4 bytes little-endian, the chunk.

    tap.py SERVER_HOST SERVER_PORT OUT_FILE    prints the port to point a client at, relays one
                                               connection, writes OUT_FILE when it ends
"""
import select
import socket
import struct
import sys


def main():
    host, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    client, _ = listener.accept()
    server = socket.create_connection((host, port))
    records = []
    peers = {client: (server, b"C"), server: (client, b"S")}
    open_ends = {client, server}
    while open_ends:
        readable, _, _ = select.select(list(open_ends), [], [])
        for s in readable:
            data = s.recv(65536)
            other, tag = peers[s]
            if not data:
                open_ends.discard(s)
                try:
                    other.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                continue
            records.append(tag + struct.pack("<I", len(data)) + data)
            other.sendall(data)
    with open(out, "wb") as f:
        f.write(b"".join(records))


if __name__ == "__main__":
    main()
