#!/usr/bin/env python3
"""Hostile-but-legal clients for the fault runs, on 127.0.0.1 only.

  clients.py idle PORT COUNT      open COUNT keep-alive connections, make one request on each, print
                                  "ready N", hold them until standard input closes, then make one more
                                  request on each and print "alive N" (how many still answered)
  clients.py hold PORT COUNT SECS open COUNT connections without a request, hold them SECS seconds
  clients.py slow PORT COUNT SECS COUNT connections that send a request's header one byte at a time,
                                  spread over SECS seconds; print "answered N" and "ok N" (status 200)
  clients.py stall PORT COUNT PATH PID CAP_MIB FILE_MIB
                                  open up to COUNT connections that each ask for PATH (a file of
                                  FILE_MIB) and read nothing, the next once an answer has begun; stop
                                  early once process PID's resident size comes within three files of
                                  CAP_MIB; print "opened N", hold them until standard input closes
  clients.py trickle PORT COUNT SECS STEP
                                  open COUNT connections at once and send each one byte of a header
                                  every STEP seconds for SECS seconds; print "connected N", then
                                  "at T open N" every STEP seconds and "closed N" (by the server) and
                                  "answered N" (it sent something, such as a 408) at the end
  clients.py endless PORT COUNT MIB PID
                                  open COUNT connections of each of three kinds, a header line, a
                                  chunk-size line and a trailer section that never end, and send each
                                  filler until the server closes it or MIB have gone; meanwhile sample
                                  process PID's resident size; print "sent KIND MIB", "closed KIND N",
                                  "answered KIND STATUS:N...", "peak MIB" and "start MIB"
  clients.py split PORT COUNT     GET /api/v1/health with four header lines, sent in two writes
                                  COUNT ms apart, once for every cut point; print "cuts N" and
                                  "answered STATUS:N..." (how each cut was answered)
  clients.py forged PORT COUNT    requests to /api/v1/health?case=N from 127.0.0.1 with forged
                                  forwarding headers (and one in a chunked trailer), and an
                                  absolute-form target that is redirected; print "location TEXT"
  clients.py signin-timing PORT COUNT
                                  COUNT sign-ins of unknown accounts and COUNT of distinct known ones
                                  (user1001...) with a wrong password, alternating, one at a time on a
                                  keep-alive connection; print "unknown MS" and "known MS" (medians) and
                                  "statuses S..."
"""
import errno
import json
import os
import select
import socket
import statistics
import sys
import time

REQUEST = b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def read_response(sock):
    """Reads one response with a Content-Length body; returns its status or 0."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return 0
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            return 0
        body += chunk
    return int(head.split(b" ", 2)[1])


def idle(port, count):
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(REQUEST)
        if read_response(s) != 200:
            raise SystemExit("a request on a new connection failed")
        socks.append(s)
    print(f"ready {len(socks)}", flush=True)
    sys.stdin.read()
    alive = 0
    for s in socks:
        try:
            s.sendall(REQUEST)
            alive += read_response(s) == 200
        except OSError:
            pass
        s.close()
    print(f"alive {alive}", flush=True)


def hold(port, count, seconds):
    socks = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(count)]
    print(f"holding {len(socks)}", flush=True)
    time.sleep(seconds)
    for s in socks:
        s.close()


def slow(port, count, seconds):
    header = REQUEST[:-2]
    # Padding so that the header lasts the whole time at one byte per step.
    step = 0.05
    pad = max(0, int(seconds / step) - len(REQUEST))
    header += b"X-Pad: " + b"p" * pad + b"\r\n\r\n"
    socks = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(count)]
    sent = 0
    while sent < len(header):
        started = time.monotonic()
        for s in socks:
            s.send(header[sent : sent + 1])
        sent += 1
        time.sleep(max(0.0, step - (time.monotonic() - started)))
    answered = ok = 0
    for s in socks:
        status = read_response(s)
        answered += status != 0
        ok += status == 200
        s.close()
    print(f"answered {answered}", flush=True)
    print(f"ok {ok}", flush=True)


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def stall(port, count, path, pid, cap_mib, file_mib):
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    socks = []
    for _ in range(count):
        # Room for the next reader's file, twice over, and a margin.
        if resident_mib(pid) + 3 * file_mib > cap_mib:
            break
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(request)
        socks.append(s)
        # Once the answer starts, the server holds whatever it keeps for this request; the bytes
        # stay unread in the socket.
        waiter = select.poll()
        waiter.register(s, select.POLLIN)
        waiter.poll(30000)
    print(f"opened {len(socks)}", flush=True)
    sys.stdin.read()
    for s in socks:
        s.close()


ENDLESS = {
    "header": b"POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Endless: ",
    "chunk-line": b"POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1;",
    "trailer": b"POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"0\r\nX-Endless: ",
}


def endless(port, count, mib, pid):
    filler = b"a" * 65536
    budget = mib << 20
    start = resident_mib(pid)
    conns = {}  # fd -> [socket, kind, bytes sent, answer]
    poller = select.poll()
    for kind, opening in ENDLESS.items():
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(opening)
            s.setblocking(False)
            conns[s.fileno()] = [s, kind, 0, b""]
            poller.register(s, select.POLLIN | select.POLLOUT)
    peak = start
    sent = {kind: 0 for kind in ENDLESS}
    closed = {kind: 0 for kind in ENDLESS}
    answers = {kind: {} for kind in ENDLESS}
    last_sample = 0.0
    while conns:
        for fd, events in poller.poll(1000):
            conn = conns[fd]
            s, kind = conn[0], conn[1]
            done = False
            if events & (select.POLLIN | select.POLLHUP | select.POLLERR):
                try:
                    data = s.recv(65536)
                    conn[3] += data
                    done = not data
                except BlockingIOError:
                    pass
                except OSError:
                    done = True
                if done:
                    closed[kind] += 1
            if not done and events & select.POLLOUT:
                try:
                    conn[2] += s.send(filler)
                except BlockingIOError:
                    pass
                except OSError:
                    done = True
                    closed[kind] += 1
                done = done or conn[2] >= budget
            if done:
                status = conn[3][9:12].decode(errors="replace") or "none"
                answers[kind][status] = answers[kind].get(status, 0) + 1
                sent[kind] += conn[2]
                poller.unregister(fd)
                s.close()
                del conns[fd]
        if time.monotonic() - last_sample > 0.2:
            peak = max(peak, resident_mib(pid))
            last_sample = time.monotonic()
    peak = max(peak, resident_mib(pid))
    for kind in ENDLESS:
        print(f"sent {kind} {sent[kind] / 2**20:.1f}", flush=True)
        print(f"closed {kind} {closed[kind]}", flush=True)
        print(f"answered {kind} " + " ".join(f"{k}:{v}" for k, v in sorted(answers[kind].items())), flush=True)
    print(f"start {start}", flush=True)
    print(f"peak {peak}", flush=True)


def split(port, gap_ms):
    request = (b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: split/1\r\n"
               b"Accept: application/json\r\nConnection: close\r\n\r\n")
    answers = {}
    for cut in range(1, len(request)):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(request[:cut])
        time.sleep(gap_ms / 1000)
        try:
            s.sendall(request[cut:])
            status = read_response(s)
        except OSError:
            status = 0
        s.close()
        answers[status] = answers.get(status, 0) + 1
    print(f"cuts {len(request) - 1}", flush=True)
    print("answered " + " ".join(f"{k}:{v}" for k, v in sorted(answers.items())), flush=True)


FORGED = [
    ("X-Forwarded-For: junk, 203.0.113.5", "X-Real-IP: 6.6.6.6"),
    ("X-Forwarded-For: 203.0.113.5, junk", "X-Real-IP: 6.6.6.6"),
    ("X-Forwarded-For: 6.6.6.6, 203.0.113.5",),
    ("X-Forwarded-For: ", "X-Real-IP: 6.6.6.6"),
    ("X-Real-IP: 6.6.6.6",),
]


def forged(port):
    def exchange(request):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(request)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            return data.decode(errors="replace")
    for case, headers in enumerate(FORGED, 1):
        lines = "".join(h + "\r\n" for h in headers)
        exchange(f"GET /api/v1/health?case={case} HTTP/1.1\r\nHost: x\r\n{lines}Connection: close\r\n\r\n".encode())
    exchange(f"GET /api/v1/health?case={len(FORGED) + 1} HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
             "Connection: close\r\n\r\n0\r\nX-Forwarded-For: 6.6.6.6\r\n\r\n".encode())
    answer = exchange(b"GET http://evil.example/api/v1/health/ HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n")
    location = [line for line in answer.split("\r\n") if line.lower().startswith("location:")]
    print("location " + (location[0].split(":", 1)[1].strip() if location else "none"), flush=True)


def trickle(port, count, seconds, step):
    header = b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"p" * 100000
    socks = {}
    poller = select.poll()
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        if s.connect_ex(("127.0.0.1", port)) not in (0, errno.EINPROGRESS):
            s.close()
            continue
        socks[s.fileno()] = s
        poller.register(s, select.POLLOUT)
    # Connections the server never accepts are left out once the wait is over.
    pending, deadline = set(socks), time.monotonic() + 10
    while pending and time.monotonic() < deadline:
        for fd, _ in poller.poll(100):
            if fd in pending:
                pending.discard(fd)
                poller.modify(fd, select.POLLIN)
    for fd in pending:
        poller.unregister(fd)
        socks.pop(fd).close()
    for fd, s in list(socks.items()):
        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
            poller.unregister(fd)
            socks.pop(fd).close()
    print(f"connected {len(socks)}", flush=True)
    closed = answered = sent = 0
    started = time.monotonic()
    while True:
        for fd, s in list(socks.items()):
            try:
                s.send(header[sent : sent + 1])
            except OSError:
                poller.unregister(fd)
                socks.pop(fd).close()
                closed += 1
        sent += 1
        # Anything readable is an answer or the end of the connection: the server gave up on it.
        wake = min(started + sent * step, started + seconds)
        while (left := wake - time.monotonic()) > 0:
            for fd, _ in poller.poll(int(left * 1000) + 1):
                s = socks.get(fd)
                if s is None:
                    continue
                try:
                    answered += bool(s.recv(4096))
                except OSError:
                    pass
                poller.unregister(fd)
                socks.pop(fd).close()
                closed += 1
        print(f"at {time.monotonic() - started:.0f} open {len(socks)}", flush=True)
        if time.monotonic() - started >= seconds:
            break
    for s in socks.values():
        s.close()
    print(f"closed {closed}", flush=True)
    print(f"answered {answered}", flush=True)


def signin_timing(port, count):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    statuses = {}
    times = {"unknown": [], "known": []}

    def sign_in(kind, account):
        body = json.dumps({"account": account, "password": "wrong-password"}).encode()
        request = (
            b"POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            + f"Content-Length: {len(body)}\r\n\r\n".encode()
            + body
        )
        started = time.perf_counter()
        sock.sendall(request)
        status = read_response(sock)
        times[kind].append((time.perf_counter() - started) * 1000)
        statuses[status] = statuses.get(status, 0) + 1

    for i in range(count):
        # Alternating which goes first, so that neither always follows the other.
        pair = [("unknown", f"no-such-account-{os.getpid()}-{i}"), ("known", f"user{1001 + i}")]
        for kind, account in pair if i % 2 == 0 else reversed(pair):
            sign_in(kind, account)
    sock.close()
    for kind in ("unknown", "known"):
        print(f"{kind} {statistics.median(times[kind]):.2f}", flush=True)
    print("statuses " + " ".join(f"{k}:{v}" for k, v in sorted(statuses.items())), flush=True)


if __name__ == "__main__":
    mode, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if mode == "idle":
        idle(port, count)
    elif mode == "hold":
        hold(port, count, float(sys.argv[4]))
    elif mode == "slow":
        slow(port, count, float(sys.argv[4]))
    elif mode == "stall":
        stall(port, count, sys.argv[4], int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]))
    elif mode == "trickle":
        trickle(port, count, float(sys.argv[4]), float(sys.argv[5]))
    elif mode == "signin-timing":
        signin_timing(port, count)
    elif mode == "forged":
        forged(port)
    elif mode == "split":
        split(port, count)
    elif mode == "endless":
        endless(port, count, int(sys.argv[4]), int(sys.argv[5]))
    else:
        raise SystemExit(__doc__)
