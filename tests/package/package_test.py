"""The Debian package made from the build: its name, contents and control data, a configuration template
without secrets, a hardened unit that systemd-analyze accepts, and no error from lintian.

  package_test.py BUILD_DIR      cpack's configuration is BUILD_DIR/CPackConfig.cmake
"""
import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile

import yaml

SKIP = 77
EXPECTED = {
    "etc/catalogue/config.yml",
    "lib/systemd/system/catalogue.service",
    "usr/sbin/catalogue-server",
    "usr/share/catalogue/schema.sql",
    "usr/share/catalogue/indexes.sql",
    "usr/share/doc/catalogue/README.md",
    "usr/share/doc/catalogue/changelog.Debian.gz",
    "usr/share/doc/catalogue/copyright",
}
SECRET_KEYS = {"secret", "password", "ssg_token", "hashid_secret", "hashid_fallback_salt"}
problems = []


def run(*cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, check=False, **kwargs)


def check(ok, what):
    if not ok:
        problems.append(what)


def unit_settings(path):
    parser = configparser.ConfigParser(strict=False, interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser


def keys_of(node, prefix=""):
    if isinstance(node, dict):
        for key, value in node.items():
            yield from keys_of(value, f"{prefix}{key}.")
            yield f"{prefix}{key}"


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    for tool in ("cpack", "dpkg-deb", "lintian", "systemd-analyze"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed", file=sys.stderr)
            sys.exit(SKIP)
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="package-check-") as work:
        made = run("cpack", "-G", "DEB", "-B", work, "--config", os.path.join(build, "CPackConfig.cmake"))
        debs = [f for f in os.listdir(work) if f.endswith(".deb")]
        if made.returncode != 0 or len(debs) != 1:
            print("FAIL: cpack: " + made.stdout + made.stderr, file=sys.stderr)
            sys.exit(1)
        deb = os.path.join(work, debs[0])
        fields = {name: run("dpkg-deb", "-f", deb, name).stdout.strip()
                  for name in ("Package", "Version", "Architecture", "Depends")}
        arch = run("dpkg", "--print-architecture").stdout.strip()
        check(debs[0] == f"catalogue_{fields['Version']}_{arch}.deb", f"package file name {debs[0]}")
        check(fields["Package"] == "catalogue", f"package name {fields['Package']}")
        for needed in ("libc6", "libmariadb3", "libsystemd0"):
            check(re.search(rf"\b{needed}\b", fields["Depends"]), f"Depends lacks {needed}: {fields['Depends']}")

        listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
        files = {line.split()[-1].lstrip("./") for line in listing if not line.startswith("d")}
        check(files == EXPECTED, f"contents: {sorted(files ^ EXPECTED)} differ")

        root = os.path.join(work, "root")
        control = os.path.join(work, "control")
        run("dpkg-deb", "-x", deb, root)
        run("dpkg-deb", "-e", deb, control)
        with open(os.path.join(control, "conffiles"), encoding="utf-8") as f:
            check(f.read().split() == ["/etc/catalogue/config.yml"], "conffiles is not the configuration")

        with open(os.path.join(root, "etc/catalogue/config.yml"), encoding="utf-8") as f:
            config = yaml.safe_load(f)
        leaked = [k for k in keys_of(config) if k.split(".")[-1] in SECRET_KEYS]
        check(not leaked, f"the configuration template names secrets: {leaked}")

        unit_path = os.path.join(root, "lib/systemd/system/catalogue.service")
        service = unit_settings(unit_path)["Service"]
        for key, value in (("Type", "notify"), ("Restart", "on-failure"), ("DynamicUser", "yes"),
                           ("ProtectSystem", "strict"), ("NoNewPrivileges", "yes"), ("PrivateTmp", "yes")):
            check(service.get(key) == value, f"unit: {key}={service.get(key)}, expected {value}")
        check(int(service.get("LimitNOFILE", "0")) > 10000, "unit: LimitNOFILE not above server.max_connections")
        writable = service.get("ReadWritePaths", "").split()
        uploads = config["upload"]["dir"]
        check(any(uploads == p or uploads.startswith(p.rstrip("/") + "/") for p in writable),
              f"unit: the upload folder {uploads} is not among ReadWritePaths {writable}")
        check(service.get("ExecStart", "").startswith("/usr/sbin/catalogue-server -config /etc/catalogue/config.yml"),
              "unit: ExecStart")
        # Checked as installed: the command it names must exist, so it names the extracted binary.
        checked_unit = os.path.join(work, "catalogue.service")
        with open(unit_path, encoding="utf-8") as f, open(checked_unit, "w", encoding="utf-8") as out:
            out.write(f.read().replace("/usr/sbin/catalogue-server", os.path.join(root, "usr/sbin/catalogue-server")))
        verified = run("systemd-analyze", "verify", checked_unit)
        check(verified.returncode == 0 and not (verified.stdout + verified.stderr).strip(),
              "systemd-analyze verify: " + verified.stdout + verified.stderr)

        helped = run(os.path.join(root, "usr/sbin/catalogue-server"), "-h")
        check(helped.returncode == 0, "the packaged binary does not run: " + helped.stderr)

        linted = run("lintian", "--fail-on", "error", deb)
        report = [line for line in (linted.stdout + linted.stderr).splitlines() if re.match(r"^[EW]: ", line)]
        check(linted.returncode == 0 and not any(line.startswith("E: ") for line in report),
              "lintian: " + "\n".join(report))
    if problems:
        print("FAIL:\n" + "\n".join(problems), file=sys.stderr)
        sys.exit(1)
    print(f"{debs[0]}: {len(files)} files; lintian: " + ("; ".join(report) if report else "clean"))


if __name__ == "__main__":
    main()
