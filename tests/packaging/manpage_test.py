#!/usr/bin/env python3
"""velkaro(1) lists exactly the options `velkaro --help` lists, with the same value names and
defaults: the help text is written from the program's option list, so the page cannot drift.

Usage: manpage_test.py VELKARO MANUAL_PAGE
"""
import re
import shlex
import subprocess
import sys


def help_options(executable):
    """{'--port N': 'TCP port ... (default: 8888)', '-h, --help': ...} from the help's Options block."""
    run = subprocess.run([executable, "--help"], capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        sys.exit(f"velkaro --help exited with status {run.returncode}")
    block = run.stdout.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
    options = {}
    label = None
    for line in block.splitlines():
        match = re.fullmatch(r"  (-\S.*?)(?: {2,}(.*))?", line)
        if match:
            label = match[1]
            options[label] = match[2] or ""
        elif label and line.startswith("   "):
            options[label] += " " + line.strip()  # a wrapped description
        else:
            sys.exit(f"unexpected line in the help's options: {line!r}")
    return options


def plain(roff_line):
    """The text of one roff line: a font macro's arguments run together, as groff sets them."""
    if roff_line.startswith("."):
        _, _, arguments = roff_line.partition(" ")
        roff_line = "".join(shlex.split(arguments))
    return roff_line.replace("\\-", "-").replace("\\%", "").replace("\\&", "")


def manual_options(path):
    """{'--port N': 'Listen on TCP port N ...'} from the .TP entries of the OPTIONS section."""
    text = open(path, encoding="utf-8").read()
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", text, re.S | re.M)[1]
    options = {}
    for entry in re.split(r"^\.TP\n", section, flags=re.M)[1:]:
        lines = re.split(r"^\.(?:PP|P|LP)\n", entry, flags=re.M)[0].splitlines()
        options[plain(lines[0])] = " ".join(plain(line) for line in lines[1:])
    return options


def main(executable, manual):
    helped = help_options(executable)
    documented = manual_options(manual)
    failures = []
    for label in helped.keys() - documented.keys():
        failures.append(f"{label!r} is in --help but not in the manual page")
    for label in documented.keys() - helped.keys():
        failures.append(f"{label!r} is in the manual page but not in --help")
    for label in helped.keys() & documented.keys():
        default = re.search(r"\(default: (.*)\)$", helped[label])
        if default and default[1] not in documented[label]:
            failures.append(f"the manual page's {label!r} does not name its default {default[1]!r}")
    for failure in failures:
        print("FAILED -", failure)
    print(f"{len(helped)} options in --help, {len(documented)} in the manual page")
    return 1 if failures or not helped else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
