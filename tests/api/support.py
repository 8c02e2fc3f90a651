"""What the process-level API checks share: a database of their own on the test MariaDB holding the demo
catalogue, the demo pictures, and the built server run as a child process on free loopback ports."""
import hashlib
import hmac
import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

JWT_SECRET = "api-check-jwt-secret-0123456789abcdef"
SSG_TOKEN = "api-check-feed-token"
CLIENT_SECRET = "api-check-client-secret"
MAX_BODY_BYTES = 4096
MAX_FAILED_LOGINS = 2


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def db_settings():
    names = ["TEST_DB_HOST", "TEST_DB_PORT", "TEST_DB_USER", "TEST_DB_PASSWORD"]
    if not all(os.environ.get(n) for n in names):
        print("skipped: TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER and TEST_DB_PASSWORD are not set",
              file=sys.stderr)
        sys.exit(SKIP)
    return {n: os.environ[n] for n in names}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Database:
    """A database of its own (the shared test database belongs to the C++ integration tests), loaded with
    the schema and the demo catalogue; dropped on close."""

    def __init__(self, name):
        self.settings = db_settings()
        self.name = name
        self.sql(f"DROP DATABASE IF EXISTS {name}; CREATE DATABASE {name} "
                 "CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")
        for f in ("db/schema.sql", "db/indexes.sql", "db/demo.sql"):
            path = os.path.join(ROOT, f)
            if os.path.exists(path):
                with open(path, "rb") as script:
                    self.sql(None, database=name, stdin=script)

    def sql(self, statement, database=None, stdin=None):
        """Runs SQL through the mariadb client; returns the rows of the last statement as tab-split lists."""
        s = self.settings
        cmd = ["mariadb", "--no-defaults", "--default-character-set=utf8mb4", "-N", "-B",
               "-h", s["TEST_DB_HOST"], "-P", s["TEST_DB_PORT"], "-u", s["TEST_DB_USER"]]
        if database:
            cmd.append(database)
        if statement is not None:
            cmd += ["-e", statement]
        env = dict(os.environ, MYSQL_PWD=s["TEST_DB_PASSWORD"])
        done = subprocess.run(cmd, stdin=stdin, env=env, capture_output=True, check=False)
        if done.returncode != 0:
            fail(f"mariadb client: {done.stderr.decode(errors='replace')}")
        return [line.split("\t") for line in done.stdout.decode().splitlines()]

    def close(self):
        self.sql(f"DROP DATABASE IF EXISTS {self.name}")


class Server:
    """The built server on three free loopback ports (public, feed, operations) over the database, serving
    the demo pictures, with the client signature, the feed token and small limits switched on so that
    every documented refusal can be met. Debug mode: it lists its routes as it registers them."""

    def __init__(self, binary, database, max_body_bytes=MAX_BODY_BYTES):
        self.dir = tempfile.mkdtemp(prefix="api-check-")
        self.uploads = os.path.join(self.dir, "uploads")
        generated = subprocess.run([os.path.join(ROOT, "scripts", "demo-images"), self.uploads],
                                   capture_output=True, check=False)
        if generated.returncode != 0:
            fail("scripts/demo-images: " + generated.stderr.decode(errors="replace"))
        self.ports = {"public": free_port(), "feed": free_port(), "operations": free_port()}
        s = database.settings
        config = os.path.join(self.dir, "config.yml")
        with open(config, "w", encoding="utf-8") as f:
            f.write(f"""server:
  port: "{self.ports['public']}"
  ssg_port: "{self.ports['feed']}"
  metrics_port: "{self.ports['operations']}"
  mode: debug
  hashid_secret: api-check-hashid-secret
  ssg_token: {SSG_TOKEN}
  max_body_bytes: {max_body_bytes}
database:
  host: {s['TEST_DB_HOST']}
  port: "{s['TEST_DB_PORT']}"
  user: {s['TEST_DB_USER']}
  password: "{s['TEST_DB_PASSWORD']}"
  name: {database.name}
  log_level: silent
jwt:
  secret: {JWT_SECRET}
upload:
  dir: {self.uploads}
client_sign:
  enabled: true
  secret: {CLIENT_SECRET}
auth:
  max_failed_logins: {MAX_FAILED_LOGINS}
""")
        self.out = open(os.path.join(self.dir, "stdout.txt"), "wb")
        self.err = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.process = subprocess.Popen([os.path.abspath(binary), "-config", config], cwd=self.dir,
                                        stdout=self.out, stderr=self.err, env={"PATH": "/usr/bin:/bin"})
        self.wait_ready()

    def wait_ready(self):
        deadline = time.monotonic() + 30
        pending = [("operations", "/livez"), ("feed", "/api/v1/ssg/brands/hot"), ("public", "/api/v1/health")]
        while pending:
            listener, path = pending[0]
            try:
                request(self.ports[listener], "GET", path)
                pending.pop(0)
                continue
            except OSError:
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                fail("the server did not start:\n" + self.stderr())
            time.sleep(0.05)

    def stdout(self):
        self.out.flush()
        with open(self.out.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.out.close()
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = {k.lower(): v for k, v in headers}
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower())


def signature(method, target, ts=None, nonce="nonce-1", secret=CLIENT_SECRET):
    """The client signature headers of a request to `target` (path and query)."""
    split = urllib.parse.urlsplit(target)
    ts = str(int(time.time())) if ts is None else ts
    text = "\n".join([method, urllib.parse.unquote(split.path), split.query, ts, nonce])
    sig = hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()
    return {"X-Sign": sig, "X-Sign-Ts": ts, "X-Sign-Nonce": nonce}


def request(port, method, target, headers=None, body=None):
    """One request on a fresh connection; no Accept-Encoding, so answers come uncompressed."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, target, body=body, headers=headers or {})
        r = conn.getresponse()
        return Answer(r.status, r.getheaders(), r.read())
    finally:
        conn.close()
