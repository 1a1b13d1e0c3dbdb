#!/usr/bin/env python3
"""Checks the manual page against the program it describes.

Every option that `tavimo --help` prints, and every TAVIMO_ variable the
program's sources read from the environment, must appear in the manual page,
and man must render the page without a warning.

Usage: check_manual.py PROGRAM MANUAL SOURCE_DIR
"""
import os
import re
import subprocess
import sys

# The folders of the program's own code (not its tests or benchmarks).
CODE_FOLDERS = ("app", "bridge", "catalogue", "edits", "exif", "geo", "mapview", "platform", "shell", "tracks")
ENVIRONMENT_READ = re.compile(r'(?:getenv|qgetenv|Environment)\("(TAVIMO_[A-Z0-9_]+)"')


def manual_text(path):
    """The page's words with roff's font changes and escaped hyphens undone."""
    with open(path, encoding="utf-8") as page:
        text = page.read()
    text = re.sub(r"\\f(?:\[[A-Z]*\]|\(..|.)", "", text)
    return text.replace("\\-", "-")


def environment_names(source_dir):
    names = set()
    for folder in CODE_FOLDERS:
        for root, dirs, files in os.walk(os.path.join(source_dir, folder)):
            dirs[:] = [d for d in dirs if d != "tests"]
            for name in files:
                if name.endswith((".cpp", ".h")):
                    with open(os.path.join(root, name), encoding="utf-8") as source:
                        names.update(ENVIRONMENT_READ.findall(source.read()))
    return names


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, manual, source_dir = argv
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*[a-z]", help_text))
    page = manual_text(manual)
    words = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*[a-z]", page))
    missing = sorted(options - words)
    variables = environment_names(source_dir)
    undescribed = sorted(v for v in variables if v not in page)
    rendered = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", manual], capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
    problems = []
    if not options or not variables:
        problems.append(f"found {len(options)} options in --help and {len(variables)} variables in the sources")
    if missing:
        problems.append("options of --help missing from the manual page: " + " ".join(missing))
    if undescribed:
        problems.append("environment variables missing from the manual page: " + " ".join(undescribed))
    if rendered.returncode != 0 or rendered.stderr.strip():
        problems.append(f"man -l: exit {rendered.returncode}: {rendered.stderr.strip()}")
    for problem in problems:
        print(f"FAIL: {problem}", file=sys.stderr)
    if not problems:
        print(f"{len(options)} options and {len(variables)} environment variables, all in the manual page")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
