"""Latency of two queries sent back to back on one TCP connection: 60 connections of 30 pairs
(60 messages each, under the 128-message limit). Prints median, p99 and max in milliseconds."""
import socket
import statistics
import struct
import sys
import time

import dns.message

port = int(sys.argv[1])
pair = b"".join(
    struct.pack(">H", len(m)) + m
    for m in (dns.message.make_query(f"h{i:04d}.bench.test.", "A").to_wire() for i in range(2)))
latencies = []
for _ in range(60):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        for _ in range(30):
            started = time.monotonic()
            s.sendall(pair)
            replies, buffer = 0, b""
            while replies < 2:
                chunk = s.recv(4096)
                if not chunk:
                    sys.exit("connection closed early")
                buffer += chunk
                # Drop each whole frame (2-byte length, then the message) that has arrived.
                while len(buffer) >= 2 and len(buffer) >= 2 + int.from_bytes(buffer[:2], "big"):
                    buffer = buffer[2 + int.from_bytes(buffer[:2], "big"):]
                    replies += 1
            latencies.append(time.monotonic() - started)
latencies.sort()
print(f"{statistics.median(latencies) * 1e3:.2f} {latencies[int(len(latencies) * 0.99)] * 1e3:.2f} "
      f"{latencies[-1] * 1e3:.2f}")
