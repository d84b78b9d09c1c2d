#!/usr/bin/env python3
"""The booted prefix that every Wine scenario copies (CTest's wine.template.make and
wine.template.remove; a pytest session without --template boots its own).

    template.py make DIR --bin BIN     boot it (exit code 77: the rig is not built in BIN)
    template.py remove DIR             take it down again, one left by an interrupted run too
"""

import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the checkout free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from winerig import PREFIX_SCRIPT  # noqa: E402

SKIPPED = 77


def remove(folder):
    if not os.path.exists(folder):
        return 0
    return subprocess.run([PREFIX_SCRIPT, "down", folder]).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["make", "remove"])
    parser.add_argument("folder")
    parser.add_argument("--bin", help="the Windows build's output folder (make)")
    args = parser.parse_args()
    if args.action == "remove":
        return remove(args.folder)
    if not args.bin or not os.path.isfile(os.path.join(args.bin, "rigctl.exe")):
        print(f"skipped: the rig is not built in {args.bin}")
        return SKIPPED
    remove(args.folder)
    return subprocess.run([PREFIX_SCRIPT, "template", args.folder]).returncode


if __name__ == "__main__":
    sys.exit(main())
