#!/usr/bin/env python3
"""Writes the package's copyright file.

The paragraphs of the configured template come first, then each bundled
licence's full text as a stand-alone License paragraph, laid out as Debian's
machine-readable format wants: each text line indented by one space, a run of
empty lines as one " .".

Usage: make_copyright.py TEMPLATE OUTPUT NAME=FILE...
"""
import sys


def license_paragraph(name, text):
    lines = [f"License: {name}"]
    pending_blank = False
    for line in text.splitlines():
        if not line.strip():
            pending_blank = len(lines) > 1
            continue
        if pending_blank:
            lines.append(" .")
            pending_blank = False
        lines.append(" " + line.rstrip())
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    template, output, licences = argv[0], argv[1], argv[2:]
    with open(template, encoding="utf-8") as source:
        text = source.read().rstrip("\n") + "\n"
    for entry in licences:
        name, _, path = entry.partition("=")
        with open(path, encoding="utf-8") as licence:
            text += "\n" + license_paragraph(name, licence.read())
    with open(output, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
