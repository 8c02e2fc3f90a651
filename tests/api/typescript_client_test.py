"""A typed TypeScript client made from api/openapi.yaml: openapi-typescript generates the types,
clients/typescript/client.ts (every public route, through openapi-fetch) must pass `tsc --strict` with no
`unknown` reaching it and no cast, and, compiled, must get from the built server on the demo catalogue the
answers it declares. The tools are the versions tools/npm pins (scripts/npm-tools); without them the
check skips.

  typescript_client_test.py SERVER_BINARY      needs TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASSWORD
"""
import os
import shutil
import subprocess
import sys
import tempfile

import support

CLIENT = os.path.join(support.ROOT, "clients", "typescript")
TOOLS = os.path.join(support.ROOT, "tools", "npm", "node_modules")


def run(*cmd, cwd=CLIENT):
    done = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        support.fail(f"{' '.join(cmd)}:\n{done.stdout}{done.stderr}")
    return done.stdout


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if not os.path.isdir(TOOLS) or not shutil.which("node"):
        print("skipped: the npm tools are not installed (scripts/npm-tools)", file=sys.stderr)
        sys.exit(support.SKIP)
    bin_dir = os.path.join(TOOLS, ".bin")
    # The client resolves its one runtime dependency (openapi-fetch) from the pinned tools.
    link = os.path.join(CLIENT, "node_modules")
    if not os.path.islink(link):
        os.symlink(os.path.relpath(TOOLS, CLIENT), link)
    run(os.path.join(bin_dir, "openapi-typescript"), "../../api/openapi.yaml", "-o", "generated/api.d.ts")
    run(os.path.join(bin_dir, "tsc"), "-p", ".", "--noEmit")
    database = support.Database("catalogue_typescript_check")
    server = support.Server(sys.argv[1], database)
    try:
        with tempfile.TemporaryDirectory(prefix="ts-client-", dir=CLIENT) as dist:
            run(os.path.join(bin_dir, "tsc"), "-p", ".", "--outDir", dist)
            shutil.copy(os.path.join(CLIENT, "package.json"), dist)  # an ES module, as the client is
            out = run("node", "run.mjs", dist, f"http://127.0.0.1:{server.ports['public']}", support.CLIENT_SECRET,
                      "demo", "demo-password-2026")
        print("tsc --strict: clean; against the server:\n" + out)
    finally:
        server.close()
        database.close()


if __name__ == "__main__":
    main()
