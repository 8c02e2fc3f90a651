"""Requests of every kind get the same answers over a link that splits and slows traffic as over plain
loopback: the built server on the demo catalogue, and its clients behind a relay that cuts both byte
streams at random points and delays the pieces. Where the machine can make network namespaces (root
and iproute2), the clients and the relay's listening end sit in a namespace of the test's own whose
loopback has a 576-byte MTU and a token-bucket rate limit, so that the kernel splits segments too.

  link_test.py SERVER_BINARY      needs TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASSWORD
"""
import ctypes
import http.client
import json
import os
import random
import re
import socket
import subprocess
import sys
import threading
import time

import support
from support import signature

CLONE_NEWNET = 0x40000000
SEED = 20261218


class Namespace:
    """A network namespace of the test's own with a small-MTU, rate-limited loopback; None-like when the
    machine cannot make one."""

    def __init__(self):
        self.name = f"catalogue-link-{os.getpid()}"
        self.fd = None
        steps = [["ip", "netns", "add", self.name],
                 ["ip", "-n", self.name, "link", "set", "lo", "mtu", "576", "up"],
                 ["ip", "netns", "exec", self.name, "tc", "qdisc", "add", "dev", "lo", "root", "tbf",
                  "rate", "20mbit", "burst", "16kb", "latency", "100ms"]]
        for step in steps:
            try:
                done = subprocess.run(step, capture_output=True, check=False)
            except OSError as e:
                self.fail(f"{step[0]}: {e}")
                return
            if done.returncode != 0:
                self.fail(done.stderr.decode(errors="replace").strip() or " ".join(step))
                return
        self.fd = os.open(f"/run/netns/{self.name}", os.O_RDONLY)
        self.root = os.open("/proc/self/ns/net", os.O_RDONLY)
        self.libc = ctypes.CDLL(None, use_errno=True)

    def fail(self, why):
        print(f"no network namespace here ({why}): the relay runs on plain loopback", file=sys.stderr)
        self.close()

    def socket(self, make):
        """A socket made by `make()` inside the namespace (it stays there), or here without one."""
        if self.fd is None:
            return make()
        if self.libc.setns(self.fd, CLONE_NEWNET) != 0:
            support.fail(f"setns: {os.strerror(ctypes.get_errno())}")
        try:
            return make()
        finally:
            self.libc.setns(self.root, CLONE_NEWNET)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            os.close(self.root)
            self.fd = None
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True, check=False)


class Relay:
    """Listens (in the namespace when there is one) and relays each connection to the server on the
    host's loopback, cutting what it forwards at random points and pausing between the pieces."""

    def __init__(self, namespace, target_port):
        self.target_port = target_port
        self.random = random.Random(SEED)
        self.lock = threading.Lock()

        def listener():
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(64)
            return s

        self.listener = namespace.socket(listener)
        self.port = self.listener.getsockname()[1]
        self.pieces = 0
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.pump, args=(client, server), daemon=True).start()
            threading.Thread(target=self.pump, args=(server, client), daemon=True).start()

    def cuts(self, size):
        with self.lock:
            if size < 2:
                return []
            return sorted(self.random.sample(range(1, size), min(size - 1, self.random.randint(1, 4))))

    def pump(self, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    dst.shutdown(socket.SHUT_WR)
                    return
                start = 0
                for cut in self.cuts(len(data)) + [len(data)]:
                    dst.sendall(data[start:cut])
                    start = cut
                    with self.lock:
                        self.pieces += 1
                        pause = self.random.uniform(0, 0.003)
                    time.sleep(pause)
        except OSError:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.listener.close()


KEPT_HEADERS = ("content-type", "content-length", "content-range", "content-encoding", "etag", "location",
                "cache-control", "vary", "last-modified", "retry-after", "x-content-type-options")


def comparable(body):
    """What may differ between two runs blanked: tokens (random or timed) and the times rows were written."""
    text = body.decode("utf-8", errors="replace")
    text = re.sub(r'"(access_token|refresh_token)":"[^"]*"', r'"\1":"-"', text)
    return re.sub(r'"(\w+_at)":\d+', r'"\1":0', text)


def scenario(connect):
    """Requests of every kind on connections made by `connect()`; the transcript of their answers."""
    transcript = []

    def call(method, target, headers=None, body=None, keep=False):
        conn = http.client.HTTPConnection("127.0.0.1", 1, timeout=20)
        conn.sock = connect()
        payload = json.dumps(body).encode() if isinstance(body, (dict, list)) else body
        conn.request(method, target, body=payload, headers=headers or {})
        r = conn.getresponse()
        raw = r.read()
        conn.close()
        kept = {k.lower(): v for k, v in r.getheaders() if k.lower() in KEPT_HEADERS}
        transcript.append(f"{method} {target} -> {r.status} {sorted(kept.items())}\n{comparable(raw)}")
        return json.loads(raw) if keep else None

    signed = lambda target: signature("GET", target)
    looks = call("GET", "/api/v1/public/runway-looks", signed("/api/v1/public/runway-looks"), keep=True)
    brands = call("GET", "/api/v1/public/brands", signed("/api/v1/public/brands"), keep=True)
    snaps = call("GET", "/api/v1/public/street-snaps?locale=cn", signed("/api/v1/public/street-snaps?locale=cn"),
                 keep=True)
    look, snap = looks["data"][0]["id"], snaps["data"][0]["id"]
    brand_looks = f"/api/v1/public/runway-looks?brand_id={brands['data'][0]['id']}"
    call("GET", brand_looks, signed(brand_looks))
    call("GET", f"/api/v1/public/runway-looks/{look}")
    call("GET", f"/api/v1/public/street-snaps/{snap}", {"Accept-Encoding": "gzip"})
    session = call("POST", "/api/v1/auth/login", body={"account": "demo", "password": "demo-password-2026"},
                   keep=True)
    bearer = {"Authorization": "Bearer " + session["access_token"]}
    call("GET", "/api/v1/public/runway-looks?page=2", dict(bearer, **signed("/api/v1/public/runway-looks?page=2")))
    call("GET", "/api/v1/auth/me", bearer)
    call("POST", "/api/v1/auth/favorites", bearer,
         {"target_type": "runway", "target_uid": look, "title": "Look", "cover": "/c.png", "brand": "B"})
    call("GET", "/api/v1/auth/favorites", bearer)
    call("POST", "/api/v1/auth/favorites/check", bearer, {"ids": [look, "zz"]})
    call("DELETE", f"/api/v1/auth/favorites/{look}", bearer)
    call("POST", "/api/v1/auth/history", bearer, {"target_uid": look})
    call("GET", "/api/v1/auth/history", bearer)
    call("DELETE", "/api/v1/auth/history", bearer)
    call("POST", "/api/v1/auth/refresh", body={"refresh_token": session["refresh_token"]})
    picture = "/uploads/demo/runway/1/02.png"
    call("GET", picture)
    call("GET", picture, {"Range": "bytes=100-4099"})
    call("HEAD", picture)
    call("POST", "/api/v1/auth/login", body="x" * (support.MAX_BODY_BYTES + 1))
    return transcript


def unordered(body):
    """The feed's rankings order brands of equal rank as the database happens to: their lists compare as sets."""
    def canonical(node):
        if isinstance(node, list):
            return sorted((canonical(item) for item in node), key=lambda item: json.dumps(item, sort_keys=True))
        if isinstance(node, dict):
            return {key: canonical(value) for key, value in node.items()}
        return node
    return json.dumps(canonical(json.loads(body)), ensure_ascii=False, sort_keys=True)


def feed(connect):
    transcript = []
    for path in ("/api/v1/ssg/brands/hot", "/api/v1/ssg/index/runway", "/api/v1/ssg/street-snaps/popular"):
        conn = http.client.HTTPConnection("127.0.0.1", 1, timeout=20)
        conn.sock = connect()
        conn.request("GET", path, headers={"X-SSG-Token": support.SSG_TOKEN})
        r = conn.getresponse()
        transcript.append(f"GET {path} -> {r.status}\n{unordered(r.read())}")
        conn.close()
    return transcript


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    database = support.Database("catalogue_link_check")
    server = support.Server(sys.argv[1], database)
    namespace = Namespace()
    relays = []
    try:
        direct = {name: (lambda port=port: socket.create_connection(("127.0.0.1", port)))
                  for name, port in server.ports.items()}
        plain = scenario(direct["public"]) + feed(direct["feed"])
        relays = [Relay(namespace, server.ports["public"]), Relay(namespace, server.ports["feed"])]
        linked = {relay.target_port: (lambda relay=relay: namespace.socket(
            lambda: socket.create_connection(("127.0.0.1", relay.port)))) for relay in relays}
        over_link = scenario(linked[server.ports["public"]]) + feed(linked[server.ports["feed"]])
        differences = [f"plain:\n{a}\nover the link:\n{b}" for a, b in zip(plain, over_link) if a != b]
        if len(plain) != len(over_link) or differences:
            support.fail("answers over the link differ:\n" + "\n\n".join(differences[:3]))
        pieces = sum(relay.pieces for relay in relays)
        where = "a namespace's 576-byte-MTU, rate-limited loopback" if namespace.fd is not None else "loopback"
        print(f"{len(plain)} answers the same over {where} and a relay that cut them into {pieces} pieces")
    finally:
        for relay in relays:
            relay.close()
        namespace.close()
        server.close()
        database.close()


if __name__ == "__main__":
    main()
