"""api/openapi.yaml passes Redocly CLI's recommended rules with no error and no warning, apart from
the rules api/redocly.yaml turns off, each with its reason. The linter is the version tools/npm pins,
installed by scripts/npm-tools; without it (no registry) the check skips.

  lint_test.py SERVER_BINARY      (the server is not needed; ctest hands it to every check)
"""
import os
import subprocess
import sys

import support


def main():
    redocly = os.path.join(support.ROOT, "tools", "npm", "node_modules", ".bin", "redocly")
    if not os.path.exists(redocly):
        print("skipped: the npm tools are not installed (scripts/npm-tools)", file=sys.stderr)
        sys.exit(support.SKIP)
    linted = subprocess.run([redocly, "lint", "--format=stylish", "--config", "api/redocly.yaml", "api/openapi.yaml"],
                            cwd=support.ROOT, capture_output=True, text=True, check=False)
    problems = [line for line in (linted.stdout + linted.stderr).splitlines()
                if " error " in line or " warning " in line and "Deprecation" not in line]
    if linted.returncode != 0 or problems:
        support.fail("redocly lint:\n" + "\n".join(problems or [linted.stdout + linted.stderr]))
    print("api/openapi.yaml: no error, no warning")


if __name__ == "__main__":
    main()
