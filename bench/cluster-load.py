#!/usr/bin/env python3
"""The mixed load of bench/cluster: keep-alive HTTP/1.1 clients on 127.0.0.1, one asyncio process.

  cluster-load.py --api PORT --feed PORT --direct NAME=PORT,... --sockets SOCK,... --prefix P
                  [--seconds N] [--connections 32] [--users-per-connection 4] [--contending 4]
                  [--tokens FILE] [--marks FILE] [--out FILE]

Each connection is one worker that owns its users (user1...), so each user's writes go one at a time
and the last acknowledged write of each target says what the database must hold. The mix, through the
load balancer (--api, --feed): 64 % catalogue lists and details, 5 % feed, 1 % sign-ins, 15 %
favorites (add, remove, list, check), 15 % history (record, remove, list). Sign-ins are few because
each costs a bcrypt check: at 5 % they took about a core of the two and overflowed the sign-in queue
(429). After a failure a worker pauses 50 ms, as a retrying client would, rather than spin. Every
favorite added with 200 is then looked up through another replica than the one that answered (the
balancer names it in X-Served-By), on that replica's own port (--direct): a miss is a read-your-writes
violation. Beside them, --contending workers share one more user and add and remove the same four
favorites and views, so that writes of one row meet on different replicas and nodes (deadlocks and
certification conflicts, 1213, which the server retries once); their rows are not checked.

It runs for --seconds or until SIGTERM. --marks names a file of "UNIX-TIME PHASE" lines written while
it runs; answers are counted per phase. At the end it reads the rows of its targets (those starting
with --prefix) over each --sockets (mariadb client as root) and compares them with the last
acknowledged write: a target whose last write got no 200 is "unknown" and not compared. It prints the
phase table (the longest gap without a 2xx answer, and when the last 5xx or unanswered request of
the phase came, in seconds after its start) and writes "key value" lines to --out.
"""
import argparse
import asyncio
import bisect
import collections
import json
import random
import signal
import subprocess
import sys
import time

HOST = "127.0.0.1"
FEED_TOKEN = "bench-feed-token"
PASSWORD = "bench-password"
TARGETS = 8  # favorites and history targets per user, so that adds and removes meet
FAILURE_PAUSE = 0.05  # a worker waits this long after a failure, as a retrying client would


class Connection:
    """One keep-alive connection; reconnects after any failure."""

    def __init__(self, port):
        self.port = port
        self.reader = self.writer = None

    def close(self):
        if self.writer:
            self.writer.close()
        self.reader = self.writer = None

    async def request(self, method, path, headers=None, body=None, timeout=10.0):
        """Returns (status, headers, body); raises on a transport failure or time-out."""
        try:
            return await asyncio.wait_for(self._request(method, path, headers or {}, body), timeout)
        except BaseException:
            self.close()
            raise

    async def _request(self, method, path, headers, body):
        if self.writer is None:
            self.reader, self.writer = await asyncio.open_connection(HOST, self.port)
        data = json.dumps(body).encode() if body is not None else b""
        head = f"{method} {path} HTTP/1.1\r\nHost: {HOST}\r\n"
        for name, value in headers.items():
            head += f"{name}: {value}\r\n"
        if body is not None:
            head += f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n"
        self.writer.write(head.encode() + b"\r\n" + data)
        raw = await self.reader.readuntil(b"\r\n\r\n")
        lines = raw.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ", 2)[1])
        got = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                got[name.strip().lower()] = value.strip()
        if "content-length" in got:
            payload = await self.reader.readexactly(int(got["content-length"]))
        elif got.get("transfer-encoding", "").lower() == "chunked":
            payload = b""
            while True:
                size = int((await self.reader.readuntil(b"\r\n")).split(b";")[0], 16)
                chunk = await self.reader.readexactly(size + 2)
                if size == 0:
                    break
                payload += chunk[:-2]
        else:
            payload = b""
        if got.get("connection", "").lower() == "close":
            self.close()
        return status, got, payload


class Load:
    def __init__(self, args):
        self.args = args
        self.stop = asyncio.Event()
        self.answers = []  # (end time, status or 0 for no answer, latency s, kind)
        self.state = {}  # (user id, "f"/"h", target) -> "present" / "absent" / "unknown"
        self.acked = 0
        self.unknown_writes = 0
        self.write_failures = {}  # status -> count, of writes
        self.ryw_checks = self.ryw_violations = self.ryw_skipped = 0
        self.no_answer = {}  # exception name -> requests that got no answer for it
        self.direct = dict(item.split("=") for item in args.direct.split(","))
        self.tokens = {}
        self.user_ids = {}
        self.looks = []
        self.snaps = []

    def record(self, kind, status, started):
        now = time.time()
        self.answers.append((now, status, now - started, kind))

    async def call(self, conn, kind, method, path, token=None, body=None, extra=None):
        headers = dict(extra or {})
        if token:
            headers["Authorization"] = f"Bearer {token}"
        started = time.time()
        try:
            status, headers, payload = await conn.request(method, path, headers, body)
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, IndexError) as e:
            self.no_answer[type(e).__name__] = self.no_answer.get(type(e).__name__, 0) + 1
            self.record(kind, 0, started)
            await asyncio.sleep(FAILURE_PAUSE)
            return 0, {}, b""
        self.record(kind, status, started)
        if not 200 <= status < 300:
            await asyncio.sleep(FAILURE_PAUSE)
        return status, headers, payload

    def wrote(self, user, table, target, status, state):
        key = (self.user_ids[user], table, target)
        if status == 200:
            self.acked += 1
            self.state[key] = state
        else:
            self.unknown_writes += 1
            self.write_failures[status] = self.write_failures.get(status, 0) + 1
            self.state[key] = "unknown"

    async def contend(self, index, user):
        """Adds and removes the same four favorites and records and removes the same four views as the
        other contending workers, all for one user: concurrent writes of one row through different
        replicas, and with each replica on its own node, certification conflicts (1213, which the
        server's repositories retry once). Their final state is not defined, so they are not checked."""
        rng = random.Random(1000 + index)
        api = Connection(self.args.api)
        while not self.stop.is_set():
            target = f"{self.args.prefix}shared{rng.randrange(4)}"
            token = self.tokens[user]
            pick = rng.randrange(4)
            if pick == 0:
                await self.call(api, "shared-write", "POST", "/api/v1/auth/favorites", token=token,
                                body={"target_type": "street", "target_uid": target})
            elif pick == 1:
                await self.call(api, "shared-write", "DELETE", f"/api/v1/auth/favorites/{target}", token=token)
            elif pick == 2:
                await self.call(api, "shared-write", "POST", "/api/v1/auth/history", token=token,
                                body={"target_uid": target})
            else:
                await self.call(api, "shared-write", "DELETE", f"/api/v1/auth/history/{target}", token=token)
        api.close()

    async def sign_in(self, conn, user):
        status, _, payload = await self.call(conn, "sign-in", "POST", "/api/v1/auth/login",
                                             body={"account": user, "password": PASSWORD})
        if status == 200:
            data = json.loads(payload)
            self.tokens[user] = data["access_token"]
            self.user_ids[user] = data["user"]["id"]
        return status

    async def read_your_write(self, served_by, token, target, conns):
        others = [name for name in self.direct if name != served_by]
        if not others:
            return
        name = random.choice(others)
        conn = conns.setdefault(name, Connection(int(self.direct[name])))
        try:
            status, _, payload = await conn.request("POST", "/api/v1/auth/favorites/check",
                                                    {"Authorization": f"Bearer {token}"}, {"ids": [target]})
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, IndexError):
            status = 0
        if status != 200:
            self.ryw_skipped += 1
            return
        self.ryw_checks += 1
        if target not in json.loads(payload)["data"]:
            self.ryw_violations += 1

    async def worker(self, index, users):
        rng = random.Random(index)
        api = Connection(self.args.api)
        feed = Connection(self.args.feed)
        direct = {}
        prefix = self.args.prefix
        ops = ["catalogue"] * 64 + ["feed"] * 5 + ["sign-in"] * 1 + ["favorites"] * 15 + ["history"] * 15
        while not self.stop.is_set():
            op = rng.choice(ops)
            user = rng.choice(users)
            token = self.tokens[user]
            if op == "catalogue":
                pick = rng.randrange(10)
                if pick < 2:
                    await self.call(api, "list", "GET", "/api/v1/public/runway-looks")
                elif pick < 3:
                    await self.call(api, "list", "GET", f"/api/v1/public/runway-looks?page={rng.randint(2, 5)}",
                                    token=token)
                elif pick < 4:
                    await self.call(api, "list", "GET", "/api/v1/public/brands")
                elif pick < 5:
                    await self.call(api, "list", "GET", "/api/v1/public/street-snaps")
                elif pick < 8:
                    await self.call(api, "detail", "GET", f"/api/v1/public/runway-looks/{rng.choice(self.looks)}")
                else:
                    await self.call(api, "detail", "GET", f"/api/v1/public/street-snaps/{rng.choice(self.snaps)}")
            elif op == "feed":
                route = rng.choice(["brands/hot", "index/runway", "street-snaps/popular"])
                await self.call(feed, "feed", "GET", f"/api/v1/ssg/{route}", extra={"X-SSG-Token": FEED_TOKEN})
            elif op == "sign-in":
                await self.sign_in(api, user)
            elif op == "favorites":
                target = f"{prefix}{rng.randrange(TARGETS)}"
                pick = rng.randrange(10)
                if pick < 4:
                    status, headers, _ = await self.call(
                        api, "favorite-add", "POST", "/api/v1/auth/favorites", token=token,
                        body={"target_type": "runway", "target_uid": target, "title": "bench"})
                    self.wrote(user, "f", target, status, "present")
                    if status == 200:
                        await self.read_your_write(headers.get("x-served-by"), token, target, direct)
                elif pick < 7:
                    status, _, _ = await self.call(api, "favorite-remove", "DELETE",
                                                   f"/api/v1/auth/favorites/{target}", token=token)
                    self.wrote(user, "f", target, status, "absent")
                elif pick < 9:
                    await self.call(api, "favorite-list", "GET", "/api/v1/auth/favorites", token=token)
                else:
                    await self.call(api, "favorite-check", "POST", "/api/v1/auth/favorites/check", token=token,
                                    body={"ids": [f"{prefix}{k}" for k in range(TARGETS)]})
            else:
                target = f"{prefix}{rng.randrange(TARGETS)}"
                pick = rng.randrange(10)
                if pick < 5:
                    status, _, _ = await self.call(api, "history-record", "POST", "/api/v1/auth/history",
                                                   token=token, body={"target_uid": target})
                    self.wrote(user, "h", target, status, "present")
                elif pick < 7:
                    status, _, _ = await self.call(api, "history-remove", "DELETE",
                                                   f"/api/v1/auth/history/{target}", token=token)
                    self.wrote(user, "h", target, status, "absent")
                else:
                    await self.call(api, "history-list", "GET", "/api/v1/auth/history", token=token)
        for conn in [api, feed, *direct.values()]:
            conn.close()

    async def prepare(self):
        """Tokens and ids of the users (from --tokens when it has them), and catalogue ids to ask for."""
        users = [f"user{k + 1}" for k in range(self.args.connections * self.args.users_per_connection + 1)]
        try:
            with open(self.args.tokens) as f:
                saved = json.load(f)
            self.tokens, self.user_ids = saved["tokens"], saved["ids"]
        except (OSError, ValueError, KeyError, TypeError):
            pass
        conn = Connection(self.args.api)
        for user in users:
            if user not in self.tokens and await self.sign_in(conn, user) != 200:
                raise SystemExit(f"cannot sign in as {user}")
        if self.args.tokens:
            with open(self.args.tokens, "w") as f:
                json.dump({"tokens": self.tokens, "ids": self.user_ids}, f)
        for path, into in (("/api/v1/public/runway-looks", self.looks), ("/api/v1/public/street-snaps", self.snaps)):
            status, _, payload = await conn.request("GET", path)
            if status != 200:
                raise SystemExit(f"{path} answered {status}")
            into.extend(item["id"] for item in json.loads(payload)["data"])
        conn.close()
        self.answers.clear()
        return users

    async def run(self):
        users = await self.prepare()
        per = self.args.users_per_connection
        loop = asyncio.get_running_loop()
        loop.add_signal_handler(signal.SIGTERM, self.stop.set)
        loop.add_signal_handler(signal.SIGINT, self.stop.set)
        self.started = time.time()
        workers = [asyncio.create_task(self.worker(i, users[i * per:(i + 1) * per]))
                   for i in range(self.args.connections)]
        workers += [asyncio.create_task(self.contend(i, users[-1])) for i in range(self.args.contending)]
        try:
            await asyncio.wait_for(self.stop.wait(), self.args.seconds)
        except asyncio.TimeoutError:
            self.stop.set()
        await asyncio.gather(*workers)
        self.ended = time.time()


def stored_rows(socket, prefix, user_ids):
    ids = ",".join(str(i) for i in sorted(set(user_ids)))
    like = prefix.replace("_", "\\_") + "%"
    # On a cluster node, wait until it has applied every write committed anywhere before reading.
    query = (f"SET SESSION wsrep_sync_wait = 1; "
             f"SELECT user_id, 'f', target_uid FROM favorites WHERE user_id IN ({ids}) AND target_uid LIKE '{like}' "
             f"UNION ALL "
             f"SELECT user_id, 'h', target_uid FROM histories WHERE user_id IN ({ids}) AND target_uid LIKE '{like}'")
    done = subprocess.run(["mariadb", "--no-defaults", "--user=root", f"--socket={socket}", "-N", "-B", "bench",
                           "-e", query], capture_output=True, text=True)
    if done.returncode != 0:
        print(f"reading the rows over {socket} failed: {done.stderr.strip()}", file=sys.stderr)
        return None
    out = done.stdout
    return {(int(u), t, target) for u, t, target in (line.split("\t") for line in out.splitlines())}


def percentile(values, p):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def phases(load, marks_file):
    """[(name, start, end)] from the marks file; one phase "all" without one."""
    marks = []
    if marks_file:
        try:
            with open(marks_file) as f:
                marks = [(float(t), name) for t, name in (line.split() for line in f if line.strip())]
        except OSError:
            pass
    if not marks:
        marks = [(load.started, "all")]
    elif marks[0][0] > load.started:
        marks.insert(0, (load.started, "start"))
    result = []
    for k, (t, name) in enumerate(marks):
        end = marks[k + 1][0] if k + 1 < len(marks) else load.ended
        result.append((name, max(t, load.started), min(end, load.ended)))
    return [p for p in result if p[2] > p[1]]


def phase_row(answers, times, start, end):
    lo = bisect.bisect_left(times, start)
    hi = bisect.bisect_left(times, end)
    part = answers[lo:hi]
    statuses = {}
    ok_times = []
    last_failure = None
    for t, status, _, _ in part:
        statuses[status] = statuses.get(status, 0) + 1
        if 200 <= status < 300:
            ok_times.append(t)
        elif status == 0 or status >= 500:
            last_failure = t
    gap = 0.0
    previous = start
    for t in ok_times + [end]:
        gap = max(gap, t - previous)
        previous = t
    seconds = end - start
    ok = len(ok_times)
    return {
        "seconds": seconds, "answers": len(part), "ok": ok, "statuses": statuses,
        "rps": len(part) / seconds if seconds else 0.0,
        "p99": percentile([lat for _, _, lat, _ in part], 99) * 1000,
        "gap": gap, "last_failure": (last_failure - start) if last_failure else None,
    }


def describe(statuses):
    names = sorted(statuses, key=lambda s: (s == 0, s))
    return " ".join(f"{'no-answer' if s == 0 else s}:{statuses[s]}" for s in names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--api", type=int, required=True)
    parser.add_argument("--feed", type=int, required=True)
    parser.add_argument("--direct", required=True)
    parser.add_argument("--sockets", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--users-per-connection", type=int, default=4)
    parser.add_argument("--contending", type=int, default=4)
    parser.add_argument("--tokens", default="")
    parser.add_argument("--marks", default="")
    parser.add_argument("--out", default="/dev/null")
    args = parser.parse_args()

    load = Load(args)
    asyncio.run(load.run())

    load.answers.sort()
    times = [a[0] for a in load.answers]
    rows = [(name, phase_row(load.answers, times, s, e)) for name, s, e in phases(load, args.marks)]
    whole = phase_row(load.answers, times, load.started, load.ended)
    writes = ("favorite-add", "favorite-remove", "history-record", "history-remove", "shared-write")
    write500 = sum(1 for _, status, _, kind in load.answers if kind in writes and status == 500)

    print(f"{'phase':<16} {'s':>5} {'answers':>8} {'req/s':>7} {'p99 ms':>7} {'gap s':>6} {'last fail':>9}  statuses")
    for name, r in rows:
        last = f"+{r['last_failure']:.2f}" if r["last_failure"] is not None else "-"
        print(f"{name:<16} {r['seconds']:5.1f} {r['answers']:8d} {r['rps']:7.0f} {r['p99']:7.1f} {r['gap']:6.2f} "
              f"{last:>9}  {describe(r['statuses'])}")

    known = {k: v for k, v in load.state.items() if v != "unknown"}
    results = {}
    for socket in args.sockets.split(","):
        stored = stored_rows(socket, args.prefix, load.user_ids.values())
        if stored is None:
            results[socket] = None
            continue
        lost_adds = sum(1 for k, v in known.items() if v == "present" and k not in stored)
        lost_removes = sum(1 for k, v in known.items() if v == "absent" and k in stored)
        results[socket] = (lost_adds, lost_removes)
    readable = [a + r for a, r in filter(None, results.values())]
    lost = max(readable) if readable else "unknown"
    with open(args.out, "w") as out:
        for key, value in (("rps", f"{whole['rps']:.1f}"), ("p99", f"{whole['p99']:.1f}"),
                           ("answers", whole["answers"]), ("non2xx", whole["answers"] - whole["ok"]),
                           ("statuses", describe(whole["statuses"]).replace(" ", ",")),
                           ("gap", f"{whole['gap']:.2f}"),
                           ("acked", load.acked), ("unknown_writes", load.unknown_writes),
                           ("unknown_targets", len(load.state) - len(known)), ("checked_targets", len(known)),
                           ("write_failures", describe(load.write_failures).replace(" ", ",") or "-"),
                           ("write500", write500),
                           ("failed", sum(1 for _, st, _, kind in load.answers
                                          if (st == 0 or st >= 500) and kind != "shared-write")),
                           ("shared", "%d,500:%d" % (sum(1 for a in load.answers if a[3] == "shared-write"),
                                                     sum(1 for a in load.answers if a[3] == "shared-write"
                                                         and a[1] == 500))),
                           ("throttled", whole["statuses"].get(429, 0)),
                           ("no_answer", ",".join(f"{k}:{v}" for k, v in load.no_answer.items()) or "-"),
                           ("no_answer_requests", ",".join(f"{k}:{v}" for k, v in sorted(collections.Counter(
                               kind for _, status, _, kind in load.answers if status == 0).items())) or "-"), ("lost", lost),
                           ("lost_by_node", ",".join(f"{v[0]}+{v[1]}" if v else "unreadable" for v in results.values())),
                           ("ryw_checks", load.ryw_checks), ("ryw_violations", load.ryw_violations),
                           ("ryw_skipped", load.ryw_skipped)):
            out.write(f"{key} {value}\n")
        kinds = {}
        for _, status, latency, kind in load.answers:
            kinds.setdefault(kind, []).append(latency)
        for kind, latencies in sorted(kinds.items()):
            out.write(f"kind {kind} {len(latencies)} {percentile(latencies, 50) * 1000:.1f} "
                      f"{percentile(latencies, 99) * 1000:.1f}\n")
        for name, r in rows:
            last = f"{r['last_failure']:.2f}" if r["last_failure"] is not None else "-"
            out.write(f"phase {name} {r['seconds']:.1f} {r['answers']} {r['rps']:.0f} {r['p99']:.1f} {r['gap']:.2f} "
                      f"{last} {describe(r['statuses']).replace(' ', ',')}\n")


if __name__ == "__main__":
    sys.exit(main())
