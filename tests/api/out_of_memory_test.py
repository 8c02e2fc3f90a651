"""Memory that runs out while one connection is served closes that connection and nothing else: the
built server, with a body limit far above what its address space may hold, is sent a request that
declares a body that large. The allocation for it fails; the connection is closed without an answer,
the failure is counted in catalogue_http_allocation_failures_total, and the server goes on serving.

  out_of_memory_test.py SERVER_BINARY      needs TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASSWORD
"""
import resource
import socket
import sys

import support
from support import request

HEADROOM = 512 << 20      # address space the server may still take beyond what it holds at the start
DECLARED = 6 << 30        # the body the request declares; the server tries to make room for it at once
BODY_LIMIT = 8 << 30


def address_space(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    support.fail("no VmSize for the server")


def failures(port):
    metrics = request(port, "GET", "/metrics").body.decode()
    for line in metrics.splitlines():
        if line.startswith('catalogue_http_allocation_failures_total{listener="public"}'):
            return float(line.split()[-1])
    support.fail("catalogue_http_allocation_failures_total is not exposed")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    database = support.Database("catalogue_memory_check")
    server = support.Server(sys.argv[1], database, max_body_bytes=BODY_LIMIT)
    try:
        pid = server.process.pid
        limit = address_space(pid) + HEADROOM
        resource.prlimit(pid, resource.RLIMIT_AS, (limit, limit))
        before = failures(server.ports["operations"])

        with socket.create_connection(("127.0.0.1", server.ports["public"]), timeout=10) as s:
            s.sendall(b"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      b"Content-Length: %d\r\n\r\n{" % DECLARED)
            answer = s.recv(4096)
        if answer:
            support.fail(f"the connection whose allocation failed was answered: {answer[:80]!r}")
        if server.process.poll() is not None:
            support.fail("the server ended:\n" + server.stderr())
        health = request(server.ports["public"], "GET", "/api/v1/health")
        if health.status != 200:
            support.fail(f"health after the failure: {health.status}")
        signed_in = request(server.ports["public"], "POST", "/api/v1/auth/login",
                            headers={"Content-Type": "application/json"},
                            body=b'{"account":"demo","password":"demo-password-2026"}')
        if signed_in.status != 200:
            support.fail(f"sign-in after the failure: {signed_in.status} {signed_in.body[:80]!r}")
        after = failures(server.ports["operations"])
        if after != before + 1:
            support.fail(f"allocation failures counted: {before} before, {after} after")
        print(f"a {DECLARED >> 30} GiB body under a {limit >> 20} MiB address space closed one connection; "
              "the server went on")
    finally:
        server.close()
        database.close()


if __name__ == "__main__":
    main()
