#!/usr/bin/env python3
"""The main job, shown in a terminal: TolmaricSetup.exe /S installs the product under
Wine, Tolmaric.exe follows the stand-in radio switch off and on, and the uninstall
entry's QuietUninstallString removes the product again, as Apps & features would.

    demo.py --bin DIR     (scripts/demo builds the programs first and calls this)

The prefix is booted fresh in a temporary folder and removed at the end.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the checkout free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import product  # noqa: E402
from winerig import Rig, RigError, wait_until  # noqa: E402


class Narrator:
    """Prints what happened since it last looked: new event entries of the service."""

    def __init__(self, rig, service):
        self.rig = rig
        self.service = service
        self.seen = 0

    def new_entries(self, wait_for=None, timeout=30):
        if wait_for:
            wait_until(f"the entry {wait_for!r}",
                       lambda: any(e.message == wait_for for e in self.rig.events(self.service)[self.seen:]), timeout)
        events = self.rig.events(self.service)
        for event in events[self.seen:]:
            print(f"    event log [{event.type}] {event.message}")
        self.seen = len(events)


def heading(text):
    print(f"\n== {text}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the Windows build's output folder")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    # The product's names and places, as the build that made the programs has them; the
    # scenarios' steps are made of them.
    product.load_rules(os.path.join(bin_dir, os.pardir, "generated", "product_rules.py"))
    from service_steps import EVENT_SOURCE_KEY, INSTALL_DIR, LOG_FILE, SERVICE
    from setup_steps import SETUP, UNINSTALL_ENTRY, prepare_for_setup, run_setup
    from uninstaller_steps import difx_calls

    heading("A fresh Wine prefix with the rig: stand-in switch driver and one WLAN adapter (radio on)")
    with Rig(bin_dir) as rig:
        narrator = Narrator(rig, SERVICE)
        prepare_for_setup(rig)
        heading(f"{SETUP} /S, as a management tool deploys it")
        done = run_setup(rig, os.path.join(bin_dir, SETUP))
        if done.code != 0:
            raise RigError(f"{SETUP} /S ended with exit code {done.code}")
        print(f"    {INSTALL_DIR}: {', '.join(sorted(os.listdir(rig.host_path(INSTALL_DIR))))}"
              " (only administrators may change it; this test package ships the rig's stand-in DIFXAPI.dll where"
              " a release ships the redistributable)")
        rig.wait_service(SERVICE, "RUNNING")
        rig.rigctl("switch", "wait-read", "20000", timeout=40)
        print(f"    service {SERVICE}: {rig.service(SERVICE)[0]}, reading the switch device")
        print(f"    {UNINSTALL_ENTRY}:")
        for name, (kind, value) in sorted(rig.registry_values(UNINSTALL_ENTRY).items()):
            print(f"    | {name} {kind} {value}")
        narrator.new_entries()

        for value, word, entry in ((0, "off", "Wlan state is OFF"), (1, "on", "Wlan state is ON")):
            heading(f"The switch is flipped {word} (the device delivers {value})")
            rig.rigctl("switch", "deliver", str(value))
            narrator.new_entries(wait_for=entry)
            print(f"    WLAN adapter radio: {rig.wlan_radios()[0]}")

        quiet = rig.registry_values(UNINSTALL_ENTRY)["QuietUninstallString"][1]
        heading(f"Removal through the entry's QuietUninstallString, as Apps & features runs it: {quiet}")
        out = rig.rigctl("entry", "run", "QuietUninstallString", "60000", timeout=90).strip()
        narrator.new_entries(wait_for="Cannot read device!")
        print(f"    {out}; Morvathen.exe's log {LOG_FILE}:")
        with open(rig.host_path(LOG_FILE), "rb") as log:
            # Each record ends " \r" and then the text-mode line end "\r\n".
            for line in log.read().decode("utf-8", errors="replace").split("\n")[:-1]:
                print(f"    | {line.rstrip()}")
        print("    what Morvathen.exe asked the DIFXAPI.dll beside it:")
        for line in difx_calls(rig):
            print(f"    | {line}")
        wait_until("the install folder gone", lambda: not os.path.exists(rig.host_path(INSTALL_DIR)), timeout=15)

        heading("What is left of the product")
        print(f"    service {SERVICE}: {'none' if rig.service(SERVICE) is None else 'registered'}")
        print(f"    event source {EVENT_SOURCE_KEY}: {'none' if rig.registry_values(EVENT_SOURCE_KEY) is None else 'there'}")
        keys = rig.rigctl("keys", "show").split()
        print(f"    uninstall keys (Sarnelix, and the driver's Hovantel): {len(keys)}")
        print(f"    {INSTALL_DIR}: {'there' if os.path.exists(rig.host_path(INSTALL_DIR)) else 'gone'}")
        print(f"    {LOG_FILE}: {'there' if os.path.exists(rig.host_path(LOG_FILE)) else 'gone'}, as it should be")
    heading("Done: the prefix and every Wine process are gone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
