"""Every picture the demo catalogue's rows name is served: db/demo.sql is loaded, scripts/demo-images
draws the pictures into the upload folder of a running server (as ./scripts/run does), and each cover
and image that a row of the four catalogue tables holds answers 200 with a small PNG. No picture is
drawn that no row names.

  demo_images_test.py SERVER_BINARY      needs TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASSWORD
"""
import os
import sys
import urllib.parse

import support
from support import request

PREFIX = "/uploads/"
MAX_BYTES = 16 * 1024


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    database = support.Database("catalogue_demo_images")
    server = None
    problems = []
    try:
        named = {row[0] for row in database.sql(
            "SELECT cover FROM brand_runway UNION SELECT image FROM brand_runway_images "
            "UNION SELECT cover FROM street_snap UNION SELECT image FROM street_snap_images",
            database=database.name)}
        if len(named) < 20:
            problems.append(f"the demo catalogue names only {len(named)} pictures")
        server = support.Server(sys.argv[1], database)
        for url in sorted(named):
            if not url.startswith(PREFIX + "demo/"):
                problems.append(f"{url}: outside {PREFIX}demo/")
                continue
            answer = request(server.ports["public"], "GET", urllib.parse.quote(url))
            if answer.status != 200:
                problems.append(f"GET {url}: {answer.status}")
            elif answer.header("Content-Type") != "image/png" or not answer.body.startswith(b"\x89PNG\r\n\x1a\n"):
                problems.append(f"GET {url}: not a PNG ({answer.header('Content-Type')})")
            elif len(answer.body) > MAX_BYTES:
                problems.append(f"GET {url}: {len(answer.body)} bytes, more than a small demo picture needs")
        drawn = set()
        for folder, _, files in os.walk(server.uploads):
            for name in files:
                drawn.add(PREFIX + os.path.relpath(os.path.join(folder, name), server.uploads))
        for url in sorted(drawn - named):
            problems.append(f"{url}: drawn, but no demo row names it")
    finally:
        if server:
            server.close()
        database.close()
    for p in problems:
        print("FAIL: " + p, file=sys.stderr)
    print(f"{len(named)} demo pictures, {len(problems)} problems", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
