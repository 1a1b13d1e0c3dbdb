#!/usr/bin/env python3
"""Installs Tavimo into a scratch prefix and runs it from there, as installed.

With no TAVIMO_WEB_DIR, the installed program must find its map page and
data under the prefix: the export names the samples' places, and the window's
map server serves the installed page. The window part needs a display and is
skipped (exit 77) without one.

Usage: check_install.py BUILD_DIR SAMPLES_DIR
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from installed_program import check_export, fail, scratch_environment

SKIPPED = 77


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def check_window(program, samples, environment, prefix, home):
    if not os.environ.get("DISPLAY"):
        print("SKIP: the window needs a display (the test command gives it one)")
        sys.exit(SKIPPED)
    port = free_port()
    environment = dict(environment, TAVIMO_PORT=str(port))
    window = subprocess.Popen([program, samples], env=environment, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    try:
        # The page the window writes for its map carries the run's token; the
        # prefix's bin/ is the user's own, but holds none of the page's files.
        written = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and window.poll() is None:
            for folder, _, names in os.walk(home):
                if "option.html" in names:
                    written = os.path.join(folder, "option.html")
            if written and re.search(r"token=([0-9a-f]+)", open(written, encoding="utf-8").read()):
                break
            time.sleep(0.2)
        if window.poll() is not None:
            fail(f"the installed window ended ({window.returncode}): {window.stderr.read().strip()}")
        if not written:
            fail("the installed window wrote no map page")
        if os.listdir(f"{prefix}/bin") != ["tavimo"]:
            fail(f"the window wrote into the prefix's bin/: {sorted(os.listdir(prefix + '/bin'))}")
        token = re.search(r"token=([0-9a-f]+)", open(written, encoding="utf-8").read()).group(1)
        for name in ("jq.js", "demo-center.css", "poi-marker-default.png"):
            if not os.path.exists(os.path.join(os.path.dirname(written), name)):
                fail(f"the page's {name} was not put beside it")
        for page_file in ("index.html", "data/places.tsv"):
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/map/{page_file}?token={token}", timeout=30) as answer:
                served = answer.read()
            with open(f"{prefix}/share/tavimo/web/{page_file}", "rb") as installed:
                if served != installed.read():
                    fail(f"the map server served another {page_file} than the installed one")
        print(f"the installed window serves its page from {prefix}/share/tavimo/web")
    finally:
        window.kill()
        window.wait()


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build, samples = argv
    scratch = tempfile.mkdtemp(prefix="tavimo-install-")
    try:
        prefix, home = f"{scratch}/prefix", f"{scratch}/home"
        os.makedirs(home)
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        program = f"{prefix}/bin/tavimo"
        environment = scratch_environment(home)
        check_export(program, samples, environment)
        check_window(program, samples, environment, prefix, home)
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
