#!/usr/bin/env python3
"""The main job, shown in a terminal: Tolmaric.exe installed under Wine follows the
stand-in radio switch off and on, is stopped, and Morvathen.exe cleans up.

    demo.py --bin DIR     (scripts/demo builds the programs first and calls this)

The prefix is booted fresh in a temporary folder and removed at the end.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the checkout free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from scenarios import INSTALL_DIR, LOG_FILE, SERVICE, UNINSTALLER_EXE, install_service  # noqa: E402
from winerig import Rig, wait_until  # noqa: E402


class Narrator:
    """Prints what happened since it last looked: new event entries of the service."""

    def __init__(self, rig):
        self.rig = rig
        self.seen = 0

    def new_entries(self, wait_for=None, timeout=30):
        if wait_for:
            wait_until(f"the entry {wait_for!r}",
                       lambda: any(e.message == wait_for for e in self.rig.events(SERVICE)[self.seen:]), timeout)
        events = self.rig.events(SERVICE)
        for event in events[self.seen:]:
            print(f"    event log [{event.type}] {event.message}")
        self.seen = len(events)


def heading(text):
    print(f"\n== {text}", flush=True)


def show_console(result):
    for line in result.out.replace("\r\n", "\n").splitlines():
        print(f"    | {line}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the Windows build's output folder")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)

    heading("A fresh Wine prefix with the rig: stand-in switch driver and one WLAN adapter (radio on)")
    with Rig(bin_dir) as rig:
        narrator = Narrator(rig)
        heading(f"Tolmaric.exe -install (from {INSTALL_DIR})")
        install_service(rig)
        print("    | Tolmaric is installed.")
        rig.wait_service(SERVICE, "RUNNING")
        rig.rigctl("switch", "wait-read", "20000", timeout=40)
        print(f"    service {SERVICE}: {rig.service(SERVICE)[0]}, reading the switch device")
        narrator.new_entries()

        for value, word, entry in ((0, "off", "Wlan state is OFF"), (1, "on", "Wlan state is ON")):
            heading(f"The switch is flipped {word} (the device delivers {value})")
            rig.rigctl("switch", "deliver", str(value))
            narrator.new_entries(wait_for=entry)
            print(f"    WLAN adapter radio: {rig.wlan_radios()[0]}")

        heading(f"sc stop {SERVICE}")
        rig.run("sc", "stop", SERVICE)
        rig.wait_service(SERVICE, "STOPPED")
        narrator.new_entries(wait_for="Cannot read device!")
        print(f"    service {SERVICE}: STOPPED")

        heading("Morvathen.exe, the uninstaller")
        rig.copy_in("Morvathen.exe", INSTALL_DIR)
        done = rig.run(UNINSTALLER_EXE, timeout=120)
        show_console(done)
        print(f"    exit code {done.code}; service registered: {'no' if rig.service(SERVICE) is None else 'yes'}; "
              f"uninstall keys left: {len(rig.rigctl('keys', 'show').split())}")
        wait_until("Morvathen.exe deleted", lambda: not os.path.exists(rig.host_path(UNINSTALLER_EXE)))
        print(f"    Morvathen.exe deleted by the command interpreter; {LOG_FILE}:")
        with open(rig.host_path(LOG_FILE), "rb") as log:
            # Each record ends " \r" and then the text-mode line end "\r\n".
            for line in log.read().decode("utf-8", errors="replace").split("\n")[:-1]:
                print(f"    | {line.rstrip()}")
    heading("Done: the prefix and every Wine process are gone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
