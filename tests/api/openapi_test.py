"""Keeps api/openapi.yaml true: the routes the server registers and the routes the document describes are
the same set, and real answers of a running server, successes and every documented refusal, match the
documented statuses, headers and JSON schemas (validated with python3-jsonschema). Every documented
JSON answer has an example taken from the demo catalogue, named by the request that gave it: the example
must validate against its schema and equal what the server first answers to that request with that
status in this run (tokens and times aside).

  openapi_test.py SERVER_BINARY [--write-examples]
                                     needs TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASSWORD;
                                     --write-examples adds an example where an answer has none, from the
                                     smallest answer the run met

The served routes come from the server itself: in debug mode each engine lists every route as it
registers it ("[debug] route GET /api/v1/health ..."), for all three listeners. Which listener a route
is on is the document's `servers` entry; the requests go to that listener, so a route documented on
the wrong one answers 404 and fails.
"""
import base64
import hashlib
import hmac
import json
import os
import re
import sys
import time
import urllib.parse

import yaml
from jsonschema import Draft202012Validator, RefResolver
from jsonschema.exceptions import SchemaError

import support
from support import request, signature

METHODS = ("get", "head", "post", "put", "patch", "delete", "options")

# Documented answers that a healthy server cannot be made to give from outside.
NOT_REPRODUCIBLE = {
    "500": "needs a failing database",
    "GET /readyz 503": "needs the database gone or a shutdown under way",
}


class Checker:
    def __init__(self, doc, server):
        self.doc = doc
        self.server = server
        self.resolver = RefResolver(base_uri="", referrer=doc)
        self.problems = []
        self.covered = set()
        self.requests = 0
        self.answers = {}  # (method, target, status) -> the first JSON body it got
        self.met = {}  # (method, doc path, status) -> [(method, target, body)]

    # --- the document ---

    def pointer(self, ref):
        node = self.doc
        for part in ref.lstrip("#/").split("/"):
            node = node[part.replace("~1", "/").replace("~0", "~")]
        return node

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            node = self.pointer(node["$ref"])
        return node

    def operations(self):
        for path, item in self.doc["paths"].items():
            for method in METHODS:
                if method in item:
                    yield method.upper(), path, item[method]

    def listener(self, doc_path):
        servers = self.doc["paths"][doc_path].get("servers") or self.doc["servers"]
        return servers[0]["x-listener"]

    def template_of(self, method, path):
        """The documented path that a concrete path falls under, the most literal one first."""
        found = []
        for doc_path, item in self.doc["paths"].items():
            if method.lower() not in item:
                continue
            pattern = re.sub(r"\\\{filepath\\\}", ".+", re.escape(doc_path))
            pattern = re.sub(r"\\\{[a-z_]+\\\}", "[^/]+", pattern)
            if re.fullmatch(pattern, path):
                found.append((doc_path.count("{"), doc_path))
        if not found:
            return None
        return min(found)[1]

    def validate_schema(self, schema, value, where):
        errors = sorted(Draft202012Validator(schema, resolver=self.resolver).iter_errors(value), key=str)
        for e in errors[:3]:
            path = "/".join(str(p) for p in e.absolute_path)
            self.problems.append(f"{where}: at '{path}': {e.message}")
        return not errors

    # --- requests ---

    def call(self, method, target, status, *, headers=None, body=None, error=None, sign=None, bearer=None):
        """Sends one request to the listener the document names, checks the answer against the document
        and the expected status (and error message), and returns it."""
        path = urllib.parse.urlsplit(target).path
        doc_path = self.template_of(method, urllib.parse.unquote(path))
        where = f"{method} {target}"
        if doc_path is None:
            self.problems.append(f"{where}: no documented operation matches")
            return None
        listener = self.listener(doc_path)
        hdrs = dict(headers or {})
        if sign is None:
            sign = path.startswith("/api/v1/public/")  # harmless on the detail routes, which ignore it
        if sign:
            hdrs.update(signature(method, target))
        if bearer:
            hdrs["Authorization"] = "Bearer " + bearer
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        answer = request(self.server.ports[listener], method, target, hdrs, body)
        self.requests += 1
        where = f"{where} -> {answer.status}"
        if answer.status not in (status if isinstance(status, tuple) else (status,)):
            self.problems.append(f"{where}: expected {status}; body {answer.body[:200]!r}")
        if error is not None and error_of(answer) != error:
            self.problems.append(f"{where}: expected error {error!r}, got body {answer.body[:200]!r}")
        self.check_answer(method, doc_path, answer, where, target)
        return answer

    def revalidate(self, target, sign=None):
        """A 304 for the tag of a fresh 200. A tag that changed in between (a ranking whose ties come in the
        database's order) gets a 200 with the new tag, which is right too: then try again."""
        for _ in range(5):
            fresh = self.call("GET", target, 200, sign=sign)
            tag = fresh.header("ETag") if fresh else None
            if not tag:
                return  # the missing header is reported with the answer
            again = self.call("GET", target, (304, 200), sign=sign, headers={"If-None-Match": tag})
            if again is None or again.status == 304:
                return
            if again.header("ETag") == tag:
                self.problems.append(f"GET {target}: its own tag {tag} gave 200, not 304")
                return
        self.problems.append(f"GET {target}: the tag changed on every one of five tries")

    def check_answer(self, method, doc_path, answer, where, target):
        op = self.doc["paths"][doc_path][method.lower()]
        documented = op["responses"].get(str(answer.status))
        if documented is None:
            self.problems.append(f"{where}: status {answer.status} is not documented for {method} {doc_path}")
            return
        self.covered.add((method, doc_path, str(answer.status)))
        documented = self.resolve(documented)
        for name, header in documented.get("headers", {}).items():
            header = self.resolve(header)
            value = answer.header(name)
            if value is None:
                if header.get("required"):
                    self.problems.append(f"{where}: documented header {name} is missing")
                continue
            schema = header.get("schema", {})
            if schema.get("type") == "integer":
                value = int(value) if value.isdigit() else value
            self.validate_schema(schema, value, f"{where} header {name}")
        content = documented.get("content")
        if method == "HEAD":
            if answer.body:
                self.problems.append(f"{where}: a HEAD answer has a body")
            return
        if not content:
            if answer.body:
                self.problems.append(f"{where}: documented without a body, got {answer.body[:100]!r}")
            return
        sent_type = answer.header("Content-Type") or ""
        media = next((m for m in content if media_matches(m, sent_type)), None)
        if media is None:
            self.problems.append(f"{where}: Content-Type {sent_type!r} is not one of {list(content)}")
            return
        if media.split(";")[0].strip() == "application/json":
            try:
                value = json.loads(answer.body)
            except ValueError:
                self.problems.append(f"{where}: the body is not JSON: {answer.body[:100]!r}")
                return
            self.validate_schema(content[media].get("schema", {}), value, where)
            if (method, target, str(answer.status)) not in self.answers:
                self.answers[(method, target, str(answer.status))] = value
                self.met.setdefault((method, doc_path, str(answer.status)), []).append((method, target, value))
        elif not answer.body:
            self.problems.append(f"{where}: documented with a body, got none")


def media_matches(documented, sent):
    if documented == "*/*":
        return True
    norm = lambda t: ";".join(p.strip() for p in t.lower().split(";"))
    if ";" in documented:
        return norm(documented) == norm(sent)
    return norm(sent).split(";")[0] == documented.lower()


def error_of(answer):
    try:
        return json.loads(answer.body).get("error")
    except (ValueError, AttributeError):
        return None


def data_of(answer):
    return json.loads(answer.body)["data"] if answer and answer.body else None


def forged_token(uid):
    """A well-signed access token for the given user id."""
    def b64(obj):
        raw = json.dumps(obj, separators=(",", ":")).encode()
        return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()
    head = b64({"alg": "HS256", "typ": "JWT"})
    payload = b64({"email": "ghost@example.com", "exp": int(time.time()) + 3600, "uid": uid, "username": "ghost"})
    sig = hmac.new(support.JWT_SECRET.encode(), f"{head}.{payload}".encode(), hashlib.sha256).digest()
    return f"{head}.{payload}." + base64.urlsafe_b64encode(sig).rstrip(b"=").decode()


def served_routes(stdout):
    routes = set()
    for method, path in re.findall(r"^\[debug\] route (\S+) (\S+) \(", stdout, re.M):
        routes.add((method, re.sub(r"[:*]([A-Za-z_]+)", r"{\1}", path)))
    return routes


def references(node):
    if isinstance(node, dict):
        if isinstance(node.get("$ref"), str):
            yield node["$ref"]
        for value in node.values():
            yield from references(value)
    elif isinstance(node, list):
        for value in node:
            yield from references(value)


def check_document(doc, c):
    """The document itself: every schema is a valid 2020-12 schema and every reference resolves."""
    for name, schema in doc["components"]["schemas"].items():
        try:
            Draft202012Validator.check_schema(schema)
        except SchemaError as e:
            c.problems.append(f"components/schemas/{name}: {e.message}")
    for ref in set(references(doc)):
        try:
            c.pointer(ref)
        except (KeyError, TypeError):
            c.problems.append(f"unresolved reference {ref}")
    for method, path, op in c.operations():
        if not op.get("responses"):
            c.problems.append(f"{method} {path}: no responses")
        if c.listener(path) not in c.server.ports:
            c.problems.append(f"{method} {path}: unknown listener {c.listener(path)!r}")


def check_routes(c):
    served = served_routes(c.server.stdout())
    if not served:
        c.problems.append("the server listed no routes (is debug mode's route listing gone?)")
    documented = {(m, p) for m, p, _ in c.operations()}
    for m, p in sorted(served - documented):
        c.problems.append(f"served but not documented: {m} {p}")
    for m, p in sorted(documented - served):
        c.problems.append(f"documented but not served: {m} {p}")


def exercise_uploads(c):
    picture = "/uploads/demo/runway/1/02.png"
    ok = c.call("GET", picture, 200)
    if ok and (not ok.body.startswith(b"\x89PNG") or ok.header("Content-Type") != "image/png"):
        c.problems.append(f"GET {picture}: not a PNG answer")
    for method in ("GET", "HEAD"):
        c.call(method, picture, 200)
        c.call(method, picture, 206, headers={"Range": "bytes=0-9"})
        c.call(method, "/uploads/demo", 301)
        c.call(method, picture, 304, headers={"If-Modified-Since": "Fri, 01 Jan 2100 00:00:00 GMT"})
        c.call(method, "/uploads/demo/missing.png", 404)
        c.call(method, picture, 412, headers={"If-Unmodified-Since": "Mon, 01 Jan 1990 00:00:00 GMT"})
        c.call(method, picture, 416, headers={"Range": "bytes=999999-"})


def exercise_lists(c, token):
    """Each catalogue list: answers with filters, later pages, revalidation and every refusal."""
    lists = {
        "/api/v1/public/runway-looks": ["sort=year_asc", "year=2024&collection=RTW&season=Fall", "locale=cn",
                                        "sort=unknown&year=abc"],
        "/api/v1/public/brands": ["letter=a", "letter=OTHER", "keyword=Studio", "featured=1&metric=shows&limit=3",
                                  "locale=cn"],
        "/api/v1/public/street-snaps": ["city=Paris", "sort=year_desc&year=2023", "locale=cn"],
    }
    firsts = {}
    for path, variants in lists.items():
        first = c.call("GET", path, 200)
        firsts[path] = data_of(first)
        for query in variants:
            c.call("GET", f"{path}?{query}", 200)
        past = c.call("GET", f"{path}?page=9", 200, bearer=token)
        if past and data_of(past) != []:
            c.problems.append(f"GET {path}?page=9: a page past the last is not []")
        c.revalidate(path)
        c.call("GET", path, 401, sign=False, error="missing client signature")
        bad_ts = {"X-Sign": "0" * 64, "X-Sign-Ts": "12abc", "X-Sign-Nonce": "n"}
        c.call("GET", path, 401, sign=False, headers=bad_ts, error="invalid signature timestamp")
        old = signature("GET", path, ts=str(int(time.time()) - 3600))
        c.call("GET", path, 401, sign=False, headers=old, error="expired signature")
        c.call("GET", path, 401, sign=False, headers=signature("GET", path, secret="wrong"),
               error="bad client signature")
        c.call("GET", f"{path}?page=2", 401, error="missing token")
        c.call("GET", f"{path}?page=2", 401, bearer="not-a-token", error="invalid token")
    runway = c.call("GET", "/api/v1/public/runway-looks?brand_id=" + firsts["/api/v1/public/brands"][0]["id"], 200)
    if runway and not data_of(runway):
        c.problems.append("the runway looks of the first brand are empty")
    return firsts


def exercise_details(c, firsts):
    look = firsts["/api/v1/public/runway-looks"][0]["id"]
    snap = firsts["/api/v1/public/street-snaps"][0]["id"]
    for path, ident, blank, unreadable, missing in [
        ("/api/v1/public/runway-looks/", look, "缺少文章 id", "文章不存在", "文章不存在"),
        ("/api/v1/public/street-snaps/", snap, "缺少街拍 id", "街拍不存在", "street snap not found"),
    ]:
        c.call("GET", path + ident + "?locale=cn", 200, sign=False)
        c.revalidate(path + ident, sign=False)
        c.call("GET", path + "%20", 400, sign=False, error=blank)
        c.call("GET", path + "r-bad", 404, sign=False, error=unreadable)
        c.call("GET", path + ident[0] + "00000000", 404, sign=False, error=missing)


def exercise_sessions(c):
    creds = {"account": "demo", "password": "demo-password-2026"}
    first = data_or_body(c.call("POST", "/api/v1/auth/login", 200, body=creds))
    second = data_or_body(c.call("POST", "/api/v1/auth/login", 200, body=dict(creds, account="demo@example.com")))
    if not first or not second:
        support.fail("the demo user cannot sign in: " + "\n".join(c.problems))
    c.call("POST", "/api/v1/auth/login", 400, body={"account": "demo"}, error="invalid request")
    for _ in range(support.MAX_FAILED_LOGINS):
        c.call("POST", "/api/v1/auth/login", 401, body={"account": "ghost", "password": "x"},
               error="invalid credentials")
    c.call("POST", "/api/v1/auth/login", 429, body={"account": "ghost", "password": "x"},
           error="too many requests")

    c.call("POST", "/api/v1/auth/refresh", 200, body={"refresh_token": second["refresh_token"]})
    c.call("POST", "/api/v1/auth/refresh", 401, body={"refresh_token": first["refresh_token"]},
           error="refresh token expired or revoked")
    c.call("POST", "/api/v1/auth/refresh", 401, body={"refresh_token": "f" * 64}, error="invalid refresh token")
    c.call("POST", "/api/v1/auth/refresh", 400, body={"refresh_token": 7}, error="invalid request")
    c.call("POST", "/api/v1/auth/logout", 200, body={"refresh_token": "0" * 64})
    c.call("POST", "/api/v1/auth/logout", 400, body="{", error="invalid request")
    revoked = c.call("POST", "/api/v1/auth/logout-all", 200, body={"refresh_token": first["refresh_token"]})
    if revoked and data_of(revoked) != {"revoked": 1}:
        c.problems.append(f"logout-all with a revoked token: {revoked.body!r}, expected one live token revoked")
    c.call("POST", "/api/v1/auth/logout-all", 401, body={"refresh_token": "e" * 64}, error="invalid refresh token")
    c.call("POST", "/api/v1/auth/logout-all", 400, body={}, error="invalid request")
    for path in ("/api/v1/auth/login", "/api/v1/auth/refresh", "/api/v1/auth/logout", "/api/v1/auth/logout-all",
                 "/api/v1/auth/favorites", "/api/v1/auth/favorites/check", "/api/v1/auth/history"):
        c.call("POST", path, 413, body="x" * (support.MAX_BODY_BYTES + 1), bearer=second["access_token"],
               error="request body too large")
    return second["access_token"]


def data_or_body(answer):
    return json.loads(answer.body) if answer and answer.status == 200 else None


def exercise_own_lists(c, token, look):
    c.call("GET", "/api/v1/auth/me", 200, bearer=token)
    added = {"target_type": "runway", "target_uid": look, "title": "Look <1>", "cover": "/c.png", "brand": "B"}
    c.call("POST", "/api/v1/auth/favorites", 200, bearer=token, body=added)
    c.call("POST", "/api/v1/auth/favorites", 400, bearer=token, body=dict(added, target_type="Runway"),
           error="invalid target_type")
    c.call("POST", "/api/v1/auth/favorites", 400, bearer=token, body={"target_uid": look}, error="invalid request")
    listed = c.call("GET", "/api/v1/auth/favorites", 200, bearer=token)
    if listed and data_of(listed)["total"] != 1:
        c.problems.append(f"favorites after one add: {listed.body!r}")
    c.call("GET", "/api/v1/auth/favorites?page=2&per_page=1", 200, bearer=token)
    checked = c.call("POST", "/api/v1/auth/favorites/check", 200, bearer=token, body={"ids": [look, look, "zz"]})
    if checked and data_of(checked) != [look]:
        c.problems.append(f"favorites check: {checked.body!r}")
    c.call("POST", "/api/v1/auth/favorites/check", 400, bearer=token, body={"ids": [1]}, error="invalid request")
    c.call("DELETE", f"/api/v1/auth/favorites/{look}", 200, bearer=token)

    c.call("POST", "/api/v1/auth/history", 200, bearer=token, body={"target_uid": look})
    c.call("POST", "/api/v1/auth/history", 400, bearer=token, body={"target_uid": ""}, error="invalid request")
    c.call("GET", "/api/v1/auth/history?per_page=5", 200, bearer=token)
    c.call("DELETE", f"/api/v1/auth/history/{look}", 200, bearer=token)
    c.call("DELETE", "/api/v1/auth/history", 200, bearer=token)

    guarded = [("GET", "/api/v1/auth/me", None), ("GET", "/api/v1/auth/favorites", None),
               ("POST", "/api/v1/auth/favorites", added), ("DELETE", f"/api/v1/auth/favorites/{look}", None),
               ("POST", "/api/v1/auth/favorites/check", {"ids": []}), ("GET", "/api/v1/auth/history", None),
               ("POST", "/api/v1/auth/history", {"target_uid": look}),
               ("DELETE", f"/api/v1/auth/history/{look}", None), ("DELETE", "/api/v1/auth/history", None)]
    for method, path, body in guarded:
        c.call(method, path, 401, body=body, error="missing token")
        c.call(method, path, 401, body=body, bearer="a.b.c", error="invalid token")
        c.call(method, path, 401, body=body, bearer=forged_token(0), error="unauthorized")


def exercise_feed(c):
    token = "?token=" + support.SSG_TOKEN
    for path in ("/api/v1/ssg/brands/hot", "/api/v1/ssg/index/runway", "/api/v1/ssg/street-snaps/popular"):
        c.call("GET", path, 200, headers={"X-SSG-Token": support.SSG_TOKEN})
        c.call("GET", path + token + "&locale=cn", 200)
        c.revalidate(path + token)
        c.call("GET", path, 401, error="invalid or missing ssg token")
        c.call("GET", path + "?token=wrong", 401, headers={"X-SSG-Token": support.SSG_TOKEN},
               error="invalid or missing ssg token")
    index = c.call("GET", "/api/v1/ssg/index/runway" + token, 200)
    hot = data_of(index)["hotBrand"] if index else []
    if not hot:
        c.problems.append("the runway index of the demo catalogue is empty")
    else:
        # The untyped article_id opens the look on the public server. (The lowest, not the first: brands
        # of equal rank come in no fixed order, and the request must be the same in every run.)
        c.call("GET", "/api/v1/public/runway-looks/" + min(b["article_id"] for b in hot), 200, sign=False)


def exercise_operations(c):
    for path in ("/metrics", "/livez", "/readyz"):
        c.call("GET", path, 200)


def check_coverage(c):
    for method, path, op in c.operations():
        for status in op["responses"]:
            if (method, path, status) in c.covered:
                continue
            if status in NOT_REPRODUCIBLE or f"{method} {path} {status}" in NOT_REPRODUCIBLE:
                continue
            c.problems.append(f"{method} {path}: documented {status} was never exercised")


def masked(value, unordered=False):
    """What may differ from one run to the next blanked: tokens and times. The feed's rankings order
    brands of equal rank as the database happens to, so there (`unordered`) lists compare as sets."""
    if isinstance(value, dict):
        return {k: "-" if k in ("access_token", "refresh_token") or k.endswith("_at") else masked(v, unordered)
                for k, v in value.items()}
    if isinstance(value, list):
        items = [masked(v, unordered) for v in value]
        return sorted(items, key=lambda v: json.dumps(v, sort_keys=True)) if unordered else items
    return value


def json_answers(c):
    """Every documented JSON answer, by where its example lives (a shared response or the operation's
    own): its media object and the operations and statuses that answer with it."""
    places = {}
    for method, path, op in c.operations():
        for status, response in op["responses"].items():
            if "$ref" in response:
                key = ("components", response["$ref"].split("/")[-1])
            else:
                key = ("paths", path, method.lower(), status)
            media = (c.resolve(response).get("content") or {}).get("application/json")
            if media is not None:
                places.setdefault(key, {"media": media, "uses": []})["uses"].append((method, path, status))
    return places


def reproducible(method, path, status):
    return status not in NOT_REPRODUCIBLE and f"{method} {path} {status}" not in NOT_REPRODUCIBLE


def check_examples(c):
    for key, place in json_answers(c).items():
        where = " ".join(key)
        examples = place["media"].get("examples") or {}
        live = any(reproducible(*use) for use in place["uses"])
        if not examples and live:
            c.problems.append(f"{where}: the answer has no example")
        for name, example in examples.items():
            value = example.get("value")
            c.validate_schema(place["media"].get("schema", {}), value, f"{where} example {name}")
            if not live:
                continue
            method, _, target = example.get("summary", "").partition(" ")
            statuses = {status for _, _, status in place["uses"]}
            got = next((c.answers[(method, target, s)] for s in sorted(statuses) if (method, target, s) in c.answers),
                       None)
            unordered = urllib.parse.urlsplit(target).path.startswith("/api/v1/ssg/")
            if got is None:
                c.problems.append(f"{where} example {name}: this test never requests {method} {target}")
            elif masked(got, unordered) != masked(value, unordered):
                c.problems.append(f"{where} example {name}: {method} {target} now answers "
                                  f"{json.dumps(got, ensure_ascii=False)[:300]}")


def block_end(lines, start):
    """The line after the block that the key at `start` opens."""
    indent = len(lines[start]) - len(lines[start].lstrip())
    end = start + 1
    while end < len(lines) and (not lines[end].strip() or len(lines[end]) - len(lines[end].lstrip()) > indent):
        end += 1
    return end


def find_line(lines, start, end, text):
    return next(i for i in range(start, end) if lines[i].strip() == text)


def write_examples(c, path):
    """Adds to the document, where a JSON answer has no example, the smallest answer this run met for it."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for key, place in json_answers(c).items():
        if place["media"].get("examples"):
            continue
        met = [m for use in place["uses"] for m in c.met.get(use, [])]
        if not met:
            continue
        # The smallest that shows something: an empty page or list only when there is nothing else.
        shows = lambda v: not (isinstance(v, dict) and v.get("data") in ([], None, {}) or
                               isinstance(v, dict) and isinstance(v.get("data"), dict) and v["data"].get("items") == [])
        method, target, value = min(met, key=lambda m: (not shows(m[2]), len(json.dumps(m[2]))))
        if key[0] == "paths":
            at = find_line(lines, 0, len(lines), f"{key[1]}:")
            at = find_line(lines, at, block_end(lines, at), f"{key[2]}:")
            at = find_line(lines, at, block_end(lines, at), f'"{key[3]}":')
        else:
            at = find_line(lines, find_line(lines, 0, len(lines), "components:"), len(lines), "responses:")
            at = find_line(lines, at, block_end(lines, at), f"{key[1]}:")
        at = find_line(lines, at, block_end(lines, at), "application/json:")
        indent = " " * (len(lines[at]) - len(lines[at].lstrip()) + 2)
        lines[at + 1:at + 1] = [
            f"{indent}examples:",
            f"{indent}  demo:",
            f"{indent}    summary: {json.dumps(f'{method} {target}', ensure_ascii=False)}",
            f"{indent}    value: {json.dumps(value, ensure_ascii=False)}",
        ]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    write = "--write-examples" in sys.argv[2:]
    if len(sys.argv) != 2 + write:
        print(__doc__, file=sys.stderr)
        return 2
    started = time.monotonic()
    with open(os.path.join(support.ROOT, "api", "openapi.yaml"), encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    database = support.Database("catalogue_openapi")
    server = None
    try:
        server = support.Server(sys.argv[1], database)
        c = Checker(doc, server)
        check_document(doc, c)
        check_routes(c)
        exercise_uploads(c)
        c.call("GET", "/api/v1/health", 200)
        token = exercise_sessions(c)
        firsts = exercise_lists(c, token)
        exercise_details(c, firsts)
        exercise_own_lists(c, token, firsts["/api/v1/public/runway-looks"][0]["id"])
        exercise_feed(c)
        exercise_operations(c)
        check_coverage(c)
        if write:
            write_examples(c, os.path.join(support.ROOT, "api", "openapi.yaml"))
        else:
            check_examples(c)
    finally:
        if server:
            server.close()
        database.close()
    for p in c.problems:
        print("FAIL: " + p, file=sys.stderr)
    print(f"{c.requests} requests, {len(c.covered)} documented answers met, {len(c.problems)} problems, "
          f"{time.monotonic() - started:.1f}s", file=sys.stderr)
    return 1 if c.problems else 0


if __name__ == "__main__":
    sys.exit(main())
