"""The README's HAProxy configuration is one that HAProxy takes: the fenced block that begins with
`global`, with a throwaway certificate in place of the one it names, checked by `haproxy -c`.

  haproxy_example_test.py SERVER_BINARY      (the server is not needed; ctest hands it to every check)
"""
import os
import shutil
import subprocess
import sys
import tempfile

import support


def example():
    with open(os.path.join(support.ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    blocks, block = [], None
    for line in readme.splitlines(keepends=True):
        if line.startswith("```"):
            if block is not None:
                blocks.append("".join(block))
            block = [] if block is None else None
        elif block is not None:
            block.append(line)
    blocks = [b for b in blocks if b.startswith("global\n")]
    if len(blocks) != 1:
        support.fail(f"the README has {len(blocks)} HAProxy configurations beginning with 'global', not one")
    return blocks[0]


def main():
    if not shutil.which("haproxy") or not shutil.which("openssl"):
        print("skipped: haproxy or openssl is not installed", file=sys.stderr)
        sys.exit(support.SKIP)
    config = example()
    for needed in ("option forwardfor", "bind :443 ssl crt ", "option httpchk GET /readyz"):
        if needed not in config:
            support.fail(f"the HAProxy example lacks '{needed}'")
    with tempfile.TemporaryDirectory(prefix="haproxy-check-") as work:
        key, cert, pem = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "catalogue.pem"))
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                               "-subj", "/CN=catalogue.test", "-keyout", key, "-out", cert],
                              capture_output=True, check=False)
        if made.returncode != 0:
            support.fail("openssl: " + made.stderr.decode(errors="replace"))
        with open(pem, "w", encoding="utf-8") as out:
            for part in (cert, key):
                with open(part, encoding="utf-8") as f:
                    out.write(f.read())
        path = os.path.join(work, "haproxy.cfg")
        with open(path, "w", encoding="utf-8") as f:
            f.write(config.replace("/etc/haproxy/certs/catalogue.pem", pem))
        checked = subprocess.run(["haproxy", "-c", "-f", path], capture_output=True, check=False)
        if checked.returncode != 0:
            support.fail("haproxy -c: " + (checked.stdout + checked.stderr).decode(errors="replace"))
    print("the README's HAProxy configuration is valid")


if __name__ == "__main__":
    main()
