#!/usr/bin/env python3
"""Runs an installed Tavimo as a user would, with nothing of the build.

As a module: fail(), scratch_environment() and check_export() for the
package's tests. As a program, it checks the export of PROGRAM on SAMPLES_DIR
in a scratch home: every photo must be named after its place, with nothing
said on standard error.

Usage: installed_program.py PROGRAM SAMPLES_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def scratch_environment(home):
    """This environment without any TAVIMO_ variable, its home and XDG folders under `home`."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("TAVIMO_")}
    environment.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                       XDG_CACHE_HOME=f"{home}/cache")
    return environment


def check_export(program, samples, environment):
    """Fails unless `program --export geojson samples` names every photo's place, silently."""
    done = subprocess.run([program, "--export", "geojson", samples], env=environment, capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0 or done.stderr:
        fail(f"--export geojson exited {done.returncode}: {done.stderr.strip()}")
    features = json.loads(done.stdout)["features"]
    unnamed = [f["properties"]["path"] for f in features if not f["properties"].get("place")]
    if not features or unnamed:
        fail(f"the installed export named no place for {unnamed or 'any photo'}")
    print(f"--export geojson: {len(features)} photos, each with its place")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, samples = argv
    home = tempfile.mkdtemp(prefix="tavimo-home-")
    try:
        check_export(program, samples, scratch_environment(home))
        return 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
