#!/usr/bin/env python3
"""End-to-end scenarios: Tolmaric.exe and Morvathen.exe of the Windows build under
Wine, on the rig's stand-in switch device and WLAN adapters.

    scenarios.py --bin DIR [--template DIR] NAME     run one scenario (exit 0 passed,
                                                     1 failed, 77 skipped: not built)
    scenarios.py --list                              the scenario names
    scenarios.py --bin DIR --make-template DIR       boot the prefix that scenarios copy
    scenarios.py --remove-template DIR               take it down again

Every scenario gets a prefix of its own (copied from the template when there is
one) and removes it when it ends, whatever happened.
"""

import argparse
import os
import re
import runpy
import shutil
import subprocess
import sys
import time
import traceback
import types

sys.dont_write_bytecode = True  # keep the checkout free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from winerig import PREFIX_SCRIPT, Rig, RigError, expect_equal, wait_until  # noqa: E402

SERVICE = "Tolmaric"
INSTALL_DIR = r"C:\Program Files\Tolmaric"
SERVICE_EXE = INSTALL_DIR + r"\Tolmaric.exe"
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\Tolmaric"
EVENT_SOURCE_KEY = r"HKLM\System\CurrentControlSet\Services\EventLog\Application\Tolmaric"
SERVICE_DESCRIPTION = ("Turns the WLAN radios on and off to follow the laptop's radio switch, "
                       "unless airplane mode is on.")
UNINSTALLER_EXE = INSTALL_DIR + r"\Morvathen.exe"
LOG_FILE = r"C:\Ulvo\Morvathen.log"
# What Wine's SetupAPI gives as the INF path of the rig's driver (with its forward slash).
RIG_INF = "C:/windows/inf\\radioswitchrig.inf"
# The DIFXAPI.dll that the package ships beside Morvathen.exe; in the test build the
# rig's stand-in, which records what it was asked (rigctl difx calls).
DIFXAPI = "DIFXAPI.dll"
# A not-ready read waits at most 15 sleeps of 1 s for a resume.
NOT_READY_WAIT_S = 15
# Install/remove cycles of the running service in the stop scenario.
REMOVE_CYCLES = 5

SKIPPED = 77
SCENARIOS = {}
# The product's rules as the Windows build has them (its version, the setup's exit codes,
# how it makes a package): the module that the build generates beside the folder of its
# programs, loaded by main() before a scenario runs.
rules = types.SimpleNamespace()


def rules_module(bin_dir):
    return os.path.join(bin_dir, os.pardir, "generated", "product_rules.py")


def load_rules(bin_dir):
    values = runpy.run_path(rules_module(bin_dir))
    rules.__dict__.update({name: value for name, value in values.items() if not name.startswith("__")})


def scenario(*needs):
    """Registers a scenario; needs are the files of the build it cannot run without."""

    def register(function):
        SCENARIOS[function.__name__] = (function, needs)
        return function

    return register


def console(text):
    """Console text as the program wrote it: msvcrt writes "\\n" as "\\r\\n" to a pipe."""
    return text.replace("\n", "\r\n")


def service_messages(rig):
    """The service's entries, grouped by the thread that wrote them: the service thread
    (the one that starts with "Vesquin in OnStart"), the worker (the one that applies
    requests), and every other thread under its own id."""
    groups = {}
    for event in rig.events(SERVICE):
        groups.setdefault(event.thread, []).append(event)
    named = {}
    for thread, events in groups.items():
        first = events[0].message
        if first == "Vesquin in OnStart":
            named["service"] = events
        elif first.startswith("ProcessHotkeyPressed"):
            named["worker"] = events
        else:
            named[thread] = events
    return named


def messages(rig, thread):
    return [e.message for e in service_messages(rig).get(thread, [])]


def expect_information(rig):
    errors = [e.message for e in rig.events(SERVICE) if e.type != "information"]
    expect_equal(errors, [], "entries that are not information entries")


def wait_messages(rig, thread, expected, timeout=30):
    """Waits until the thread's entries are exactly `expected` (no more, no fewer)."""
    try:
        wait_until(f"{len(expected)} entries of the {thread} thread",
                   lambda: len(messages(rig, thread)) >= len(expected), timeout)
    finally:
        expect_equal(messages(rig, thread), expected, f"entries of the {thread} thread")


def copy_uninstaller(rig, folder=INSTALL_DIR):
    """Puts Morvathen.exe into a folder with the DIFXAPI.dll that ships beside it: the rig
    gives Morvathen.exe no DIFxAPI of Wine's own, as a Windows without one."""
    rig.copy_in(DIFXAPI, folder)
    return rig.copy_in("Morvathen.exe", folder)


def install_service(rig):
    """Puts Tolmaric.exe into a folder whose path has a blank and installs it; it takes
    the stand-in wlanapi.dll from the system folder."""
    rig.copy_in("Tolmaric.exe", INSTALL_DIR)
    done = rig.run(SERVICE_EXE, "-install")
    expect_equal((done.code, done.out), (0, console("Tolmaric is installed.\n")), "Tolmaric.exe -install")


# What -install registers, as Wine's service manager keeps it.
SERVICE_REGISTRATION = {
    "Type": ("REG_DWORD", "0x10"),
    "Start": ("REG_DWORD", "0x2"),
    "ErrorControl": ("REG_DWORD", "0x0"),
    # Wine's service manager stores the path as REG_SZ (Windows: REG_EXPAND_SZ).
    "ImagePath": ("REG_SZ", f'"{SERVICE_EXE}"'),
    "DependOnService": ("REG_MULTI_SZ", "WlanSvc"),
    "ObjectName": ("REG_SZ", "LocalSystem"),
    "DisplayName": ("REG_SZ", "Tolmaric"),
}


def as_reg_shows(value):
    """Registry data as reg query's output can show it: it writes in the console's code
    page, where a letter beyond ASCII becomes a byte that is no UTF-8 (read back as
    U+FFFD); both sides of a comparison show every such letter as "?"."""
    if isinstance(value, str):
        return "".join("?" if ord(c) > 0x7f else c for c in value)
    if isinstance(value, dict):
        return {name: as_reg_shows(data) for name, data in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(as_reg_shows(item) for item in value)
    return value


def expect_registration(rig, exe=SERVICE_EXE):
    values = rig.registry_values(SERVICE_KEY) or {}
    expected = dict(SERVICE_REGISTRATION, ImagePath=("REG_SZ", f'"{exe}"'))
    expect_equal(as_reg_shows({name: values.get(name) for name in expected}), as_reg_shows(expected),
                 "the registration")


START_ENTRIES = ["Vesquin in OnStart", "WaitUntilCanQuerryWlanState", "TryQueryWlanState",
                 "Send request sucessful!", "ReadAndUpdateWlanState, bSendRet: TRUE"]


def update_entry(value, state):
    """The entry of the request that a switch value asks for: the value, and the radio
    state it means (0 off, 1 on)."""
    return f"DoUpdateWifiState, validStatus: TRUE, wifiStatus: {value}, wifiState: {state}"


# What the service thread writes after the status request answered each value the
# scenarios give it: 0 leaves the radios alone, 2 asks for off.
STATUS_ANSWER_ENTRIES = {
    0: ["ReadAndUpdateWlanState ignore case (Wlan control state off), bSendRet: TRUE, wifiStatus: 0, "
        "validStatus: TRUE"],
    2: [update_entry(2, 0)],
}


def state_answer_entries(value):
    """What the service thread writes after the status request answered value."""
    return STATUS_ANSWER_ENTRIES[value]


def prefix_setting(name):
    """A setting of rig/prefix (a NAME=VALUE line of its own), as the prefix applies it."""
    with open(PREFIX_SCRIPT, encoding="utf-8") as script:
        match = re.search(rf"^{name}=(\S+)$", script.read(), re.MULTILINE)
    if not match:
        raise RigError(f"{PREFIX_SCRIPT} sets no {name}")
    return match.group(1)


def start_and_wait_for_read(rig, status_answer):
    install_service(rig)
    rig.wait_service(SERVICE, "RUNNING")
    rig.rigctl("switch", "wait-read", "20000", timeout=40)
    wait_messages(rig, "service", START_ENTRIES + state_answer_entries(status_answer))


@scenario("rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def rig_probe(bin_dir, template):
    """The rig itself, from a console process and from a service."""
    with Rig(bin_dir, template, ["--adapters", "2"]) as rig:
        # The service manager's wait for a started service to report, as rig/prefix sets it.
        control = rig.registry_values(r"HKLM\System\CurrentControlSet\Control")
        expect_equal(control.get("ServicesPipeTimeout"), ("REG_SZ", prefix_setting("SERVICE_START_TIMEOUT_MS")),
                     "the service manager's start wait")
        for args in ([], ["--as-service"]):
            done = rig.run(os.path.join(bin_dir, "rigprobe.exe"), *args, timeout=90)
            lines = done.out.replace("\r\n", "\n").splitlines()
            if done.code != 0 or "probe passed" not in lines:
                raise RigError(f"rigprobe {' '.join(args)} failed ({done.code}):\n{done.out}{done.err}")
            wlan = [line for line in lines if line.startswith("note wlanapi.dll loaded from")]
            expect_equal(wlan, [r"note wlanapi.dll loaded from C:\windows\system32\wlanapi.dll"],
                         "the wlanapi.dll that rigprobe loaded")


@scenario("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def install_and_start(bin_dir, template):
    """-install registers the service as it should be, and the started service finds
    the device, runs, and turns the radio off because the device answers 2."""
    with Rig(bin_dir, template) as rig:
        rig.rigctl("switch", "status", "2")
        start_and_wait_for_read(rig, 2)

        expect_registration(rig)

        wait_messages(rig, "worker", ["ProcessHotkeyPressed, state: 0", "Wlan state is OFF"])
        expect_information(rig)
        expect_equal(rig.wlan_radios(), ["off"], "radio of the adapter")
        expect_equal(rig.wlan_calls(), ["call 0 {52494700-0000-4000-8000-000000000000} phy 0 software off "
                                        "hardware on result 0"], "set calls")
        state = rig.switch_state()
        expect_equal((state["open-handles"], state["pending-reads"], state["status-requests"]), (1, 1, 1),
                     "switch device: open handles, pending reads, status requests")
        # Each WLAN operation closes its client and frees what it got.
        counters = rig.wlan_counters()
        expect_equal(counters, {"clients-open": 0, "memory-blocks": 0, "faults": 0}, "WLAN counters")
        # As on Windows, a service process started by Wine's service manager has no
        # standard output: the usage text it prints is lost, and only the host tests see it.


@scenario("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def switch_values(bin_dir, template):
    """Delivered values turn both adapters off and on by the mapping; airplane mode on
    leaves them alone; another value of the airplane key does not."""
    with Rig(bin_dir, template, ["--adapters", "2"]) as rig:
        start_and_wait_for_read(rig, 0)
        worker = []
        service = START_ENTRIES + state_answer_entries(0)
        steps = [  # (value, state it asks for, radios after, entries for each adapter)
            (0, 0, ["off", "off"], ["Wlan state is OFF"] * 2),
            (1, 1, ["on", "on"], ["Wlan state is ON"] * 2),
            (2, 0, ["off", "off"], ["Wlan state is OFF"] * 2),
            (3, 1, ["on", "on"], ["Wlan state is ON"] * 2),
            (7, 1, ["on", "on"], []),  # on already: nothing to set
        ]
        for value, state, radios, entries in steps:
            rig.rigctl("switch", "deliver", str(value))
            service.append(update_entry(value, state))
            worker += [f"ProcessHotkeyPressed, state: {state}"] + entries
            wait_messages(rig, "worker", worker)
            expect_equal(rig.wlan_radios(), radios, f"radios after value {value}")
        expect_equal(len(rig.wlan_calls()), 8, "set calls after five values")

        rig.rigctl("airplane", "on")
        rig.rigctl("switch", "deliver", "0")
        service.append(update_entry(0, 0))
        worker += ["ProcessHotkeyPressed, state: 0", "ProcessHotkeyPressed Airplane mode on, do nothing"]
        wait_messages(rig, "worker", worker)
        expect_equal(rig.wlan_radios(), ["on", "on"], "radios with airplane mode on")
        expect_equal(len(rig.wlan_calls()), 8, "set calls with airplane mode on")

        rig.rigctl("airplane", "value", "2")
        rig.rigctl("switch", "deliver", "0")
        service.append(update_entry(0, 0))
        worker += ["ProcessHotkeyPressed, state: 0", "Wlan state is OFF", "Wlan state is OFF"]
        wait_messages(rig, "worker", worker)
        expect_equal(rig.wlan_radios(), ["off", "off"], "radios with the airplane value 2")
        wait_messages(rig, "service", service)
        expect_information(rig)


@scenario("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def not_ready_without_resume(bin_dir, template):
    """A not-ready read with no resume: the wait runs out, no state request follows,
    and reading goes on."""
    with Rig(bin_dir, template) as rig:
        start_and_wait_for_read(rig, 0)
        service = START_ENTRIES + state_answer_entries(0)
        rig.rigctl("switch", "not-ready")
        started = time.monotonic()
        wait_messages(rig, "service", service + ["Device not ready!, Wait resume event"])
        wait_messages(rig, "service", service + [
            "Device not ready!, Wait resume event",
            "Device not ready!, Wait resume event end, don't call update wlan state"],
            timeout=NOT_READY_WAIT_S + 15)
        waited = time.monotonic() - started
        if not NOT_READY_WAIT_S - 1 <= waited <= NOT_READY_WAIT_S + 10:
            raise RigError(f"the not-ready wait took {waited:.1f} s, not about {NOT_READY_WAIT_S} s")
        rig.rigctl("switch", "wait-read", "20000", timeout=40)
        expect_equal(rig.switch_state()["status-requests"], 1, "status requests after the not-ready wait")

        rig.rigctl("switch", "deliver", "0")
        wait_messages(rig, "worker", ["ProcessHotkeyPressed, state: 0", "Wlan state is OFF"])
        expect_equal(rig.wlan_radios(), ["off"], "radio after reading went on")
        expect_information(rig)


def remove_output(stopping):
    """What -remove prints: with a running service the stop line (any number of dots:
    one per second the service still reports STOP_PENDING) and the stopped line."""
    stop = r"Stopping Tolmaric\.\.*\r\nTolmaric is stopped\.\r\n" if stopping else ""
    return re.compile(rf"^{stop}Tolmaric is removed\.\r\n$")


@scenario("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def stop_and_remove(bin_dir, template):
    """sc stop with a read pending ends the service and its process; -remove then
    deletes it. -remove of a running service stops it first, cycle after cycle."""
    with Rig(bin_dir, template) as rig:
        start_and_wait_for_read(rig, 0)
        done = rig.run("sc", "stop", SERVICE)
        expect_equal(done.code, 0, f"sc stop: {done.out}")
        expect_equal(rig.wait_service(SERVICE, "STOPPED"), ("STOPPED", 0), "state and exit code after sc stop")
        wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))
        wait_messages(rig, "service", START_ENTRIES + state_answer_entries(0) + ["Cannot read device!"])
        stop_thread = [m for t, events in service_messages(rig).items() if t not in ("service", "worker")
                       for m in [e.message for e in events]]
        expect_equal(stop_thread, ["Vesquin in OnStop"], "entries of the control handler")
        state = rig.switch_state()
        expect_equal((state["open-handles"], state["pending-reads"], state["reads-cancelled"]), (0, 0, 1),
                     "switch device after the stop: open handles, pending reads, cancelled reads")

        done = rig.run(SERVICE_EXE, "-remove")
        if done.code != 0 or not remove_output(False).match(done.out):
            raise RigError(f"-remove of a stopped service printed {done.out!r} (exit code {done.code})")
        expect_equal(rig.service(SERVICE), None, "sc query after -remove")
        expect_equal(rig.registry_values(SERVICE_KEY), None, "the service key after -remove")

        # Install and remove again and again, each time with a read pending when the stop
        # comes: every stop must reach the service, end its process and free the name.
        for cycle in range(1, REMOVE_CYCLES + 1):
            done = rig.run(SERVICE_EXE, "-install")
            expect_equal(done.out, console("Tolmaric is installed.\n"), f"-install of cycle {cycle}")
            rig.wait_service(SERVICE, "RUNNING")
            rig.rigctl("switch", "wait-read", "20000", timeout=40)
            started = time.monotonic()
            done = rig.run(SERVICE_EXE, "-remove", timeout=90)
            took = time.monotonic() - started
            if done.code != 0 or not remove_output(True).match(done.out):
                raise RigError(f"-remove of the running service in cycle {cycle} printed {done.out!r} "
                               f"(exit code {done.code}, {took:.1f} s)")
            expect_equal(rig.service(SERVICE), None, f"sc query after -remove of cycle {cycle}")
            wait_until(f"the end of Tolmaric.exe in cycle {cycle}", lambda: not rig.program_running("Tolmaric.exe"))
            state = rig.switch_state()
            expect_equal((state["open-handles"], state["pending-reads"]), (0, 0),
                         f"switch device after cycle {cycle}: open handles, pending reads")
        expect_information(rig)


@scenario("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def no_device(bin_dir, template):
    """Without a present switch interface the service stops cleanly at once."""
    with Rig(bin_dir, template, ["--no-interface"]) as rig:
        install_service(rig)
        expect_equal(rig.wait_service(SERVICE, "STOPPED"), ("STOPPED", 0), "state and exit code")
        wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))
        expect_equal(messages(rig, "service"), ["Vesquin in OnStart", "Cannot open device!"], "entries")
        expect_equal(sorted(service_messages(rig)), ["service"], "threads that wrote entries")
        expect_information(rig)


# The record format ends in " \r"; the library's own line end follows, which the C
# runtime's text-mode file stream writes as "\r\n". So every record ends " \r\r\n".
LOG_RECORD = re.compile(r"^\d\d:\d\d:\d\d\.\d\d\d (INFO|ERROR) -- (.*) \r\r$")


def log_records(rig):
    """(level, message) of every record of the uninstaller's log, in order."""
    with open(rig.host_path(LOG_FILE), "rb") as log:
        text = log.read().decode("utf-8", errors="replace")
    if not text.endswith("\n"):
        raise RigError(f"the log does not end with a line end: {text[-40:]!r}")
    records = []
    for line in text.split("\n")[:-1]:
        match = LOG_RECORD.match(line)
        if not match:
            raise RigError(f"log line not in the record layout: {line!r}")
        records.append((match.group(1), match.group(2)))
    return records


def uninstaller_records(driver_records):
    """The records of one uninstaller run on the rig, with those of step 2's drivers."""
    return [
        ("INFO", "szSystemDriver:  C:\\ "),
        ("INFO", f"szPathSaveLog:  {LOG_FILE} "),
        ("INFO", "baseName:  Morvathen.exe "),
        ("INFO", "Step 1: Uninstall control service "),
        ("INFO", "Step 2: Uninstall device driver "),
        *driver_records,
        ("INFO", "Step 3: Remove registry key "),
        ("INFO", "Step 3: Removed uninstall registry key "),
        ("INFO", "Step 4: SelfDelete uninstaller "),
    ]


# The names that the uninstaller logs for DIFxAPI's errors; any other code is "default".
DIFX_ERROR_NAMES = {
    2: "ERROR_FILE_NOT_FOUND", 5: "ERROR_ACCESS_DENIED", 10: "ERROR_BAD_ENVIRONMENT", 14: "ERROR_OUTOFMEMORY",
    32: "ERROR_SHARING_VIOLATION", 87: "ERROR_INVALID_PARAMETER", 123: "ERROR_INVALID_NAME",
    206: "ERROR_FILENAME_EXCED_RANGE", 1603: "ERROR_INSTALL_FAILURE", 1630: "ERROR_UNSUPPORTED_TYPE",
    1920: "ERROR_CANT_ACCESS_FILE", 0x80092003: "CRYPT_E_FILE_ERROR", 0xE0000235: "ERROR_IN_WOW64",
    0xE0000300: "ERROR_DEPENDENT_APPLICATIONS_EXIST", 0xE0000302: "ERROR_DRIVER_PACKAGE_NOT_IN_STORE",
}


def driver_records(inf_path, result=0, restart=False, events=()):
    """What the uninstaller logs for one driver package that DIFxAPI answered so, after
    handing the log callback the events (type, error code, text)."""
    records = [("INFO", "UninstallDriverByInf Uninstalling driver package ")]
    for kind, code, text in events:
        if code == 0:
            records.append(("INFO", f"DIFxAPI LOG Event:  {kind} ,  {text} "))
        else:
            records.append(("ERROR", f"DIFxAPI LOG Event:  {kind} , Error =   {code} ,  {text} "))
    if result == 0:
        records.append(("INFO", f"UninstallDriverByInf Uninstalled driver package, inf path:  {inf_path} "))
    else:
        records.append(("ERROR", f"UninstallDriverByInf failed with error code:  {result} "))
        name = DIFX_ERROR_NAMES.get(result)
        records.append(("ERROR", f"UninstallDriverByInf error string {name} ") if name
                       else ("INFO", "UninstallDriverByInf error string default "))
    if restart:
        records.append(("INFO", "Machine will have to be rebooted to complete uninstall "))
    return records


def uninstaller_run(inf_path):
    """The records of one uninstaller run on the rig whose DIFxAPI uninstalls the one
    driver package without a word of its own."""
    return uninstaller_records(driver_records(inf_path))


def difx_calls(rig):
    """What the stand-in DIFXAPI.dll was asked, one line per call."""
    return rig.rigctl("difx", "calls").replace("\r\n", "\n").splitlines()


def difx_uninstall_call(inf_path, windows, result=0, restart=False, events=0):
    """The stand-in's record of the uninstaller's DriverPackageUninstallW call: no flags,
    no installer information, a restart flag to fill in; the Windows version that
    GetVersionExW gave in Morvathen.exe's process; the answer given."""
    return (f"uninstall {inf_path} flags 0x00000000 installer-info none restart-flag given windows {windows} "
            f"result {result} restart {1 if restart else 0} events {events} delivered {events}")


def windows_version(rig):
    """The prefix's Windows version, major.minor.build, as its registry gives it."""
    values = rig.registry_values(r"HKLM\Software\Microsoft\Windows NT\CurrentVersion") or {}
    return f"{values['CurrentVersion'][1]}.{values['CurrentBuildNumber'][1]}"


def console_record(level, message):
    """A record's console copy: the file's line, as the C runtime writes both."""
    return rf"\d\d:\d\d:\d\d\.\d\d\d {level} -- {re.escape(message)} \r\r\n"


def uninstaller_console(records, after_step_1, after_step_2):
    """The whole console of one uninstaller run: its records with what the removal of the
    service prints after step 1 and the driver line after step 2's first record."""
    parts = []
    for level, message in records:
        parts.append(console_record(level, message))
        if message.startswith("Step 1:"):
            parts.append(after_step_1)
        elif message.startswith("Step 2:"):
            parts.append(re.escape(console(after_step_2)))
    return re.compile("".join(parts))


def folder_security(rig, path):
    """Owner, protection and entries of a folder as GetSecurityInfo reads them back."""
    return rig.rigctl("security", path).replace("\r\n", "\n").splitlines()


# What Wine 8 keeps of the descriptor that the uninstaller gives C:\Ulvo (owner
# Administrators; SYSTEM and Administrators full control, Users read and execute; all
# passed on to the contents; protected): it turns it into the folder's Unix permissions
# and reads those back. The owner is the Wine user, the protection is gone, and the
# entries are those of the Unix mode: SYSTEM and the owner full control, and, when others
# may read the folder, read and execute for Everyone. The first run's folder gets a mode
# without rights for others; the second run's SetSecurityInfo gives them read and execute.
# The setup's install folder (the same descriptor with TrustedInstaller's full control
# besides) reads back the same way: neither Administrators nor TrustedInstaller; a
# folder that the setup made reads back as created, one that it took over (an upgrade's,
# or one that was there) with Users as Everyone's read and execute.
WINE_USER = "S-1-5-21-0-0-0-1000"
WINE_CREATED_FOLDER = [f"owner {WINE_USER}", "protected no", "allow S-1-5-18 0x001f01ff 0x03",
                       f"allow {WINE_USER} 0x001f01ff 0x03"]
WINE_SECURED_FOLDER = WINE_CREATED_FOLDER + ["allow S-1-1-0 0x001200a9 0x03"]


@scenario("Tolmaric.exe", "Morvathen.exe", DIFXAPI, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def uninstall(bin_dir, template):
    """Morvathen.exe after an install: service gone, driver package uninstalled, keys
    gone, the log in place, the executable deleted; a second run appends."""
    with Rig(bin_dir, template) as rig:
        start_and_wait_for_read(rig, 0)
        expect_equal(len(rig.rigctl("keys", "show").splitlines()) > 2, True, "uninstall keys before")

        # Without the DIFXAPI.dll that ships beside it, Morvathen.exe does not start at all,
        # as on a Windows that has none: no step runs, nothing is logged.
        rig.copy_in("Morvathen.exe", INSTALL_DIR)
        done = rig.run(UNINSTALLER_EXE, timeout=120)
        expect_equal((done.code != 0, done.out, os.path.exists(rig.host_path(LOG_FILE))), (True, "", False),
                     "Morvathen.exe without DIFXAPI.dll: failed, printed nothing, no log")
        expect_equal(rig.service(SERVICE), ("RUNNING", 0), "the service after Morvathen.exe could not start")

        copy_uninstaller(rig)
        # On a colour terminal: only ERROR records would be coloured, and this run has none.
        done = rig.run(UNINSTALLER_EXE, timeout=120, env_changes={"TERM": "xterm"})
        expect_equal(done.code, 0, f"exit code of Morvathen.exe (output {done.out!r})")
        first_console = uninstaller_console(
            uninstaller_run(RIG_INF),
            r"Stopping Tolmaric\.+\r\nTolmaric is stopped\.\r\nTolmaric is removed\.\r\n",
            f"Found driver inf path: {RIG_INF}\n")
        if not first_console.fullmatch(done.out):
            raise RigError(f"console of Morvathen.exe with TERM=xterm:\n{done.out!r}")
        expect_equal(difx_calls(rig), ["callback set", difx_uninstall_call(RIG_INF, windows_version(rig)),
                                       "callback cleared"], "what Morvathen.exe asked DIFxAPI")
        expect_equal(rig.service(SERVICE), None, "the service after the uninstaller")
        expect_equal(rig.rigctl("keys", "show"), "", "uninstall keys after the uninstaller")
        wait_until("Morvathen.exe deleted", lambda: not os.path.exists(rig.host_path(UNINSTALLER_EXE)))
        expect_equal(log_records(rig), uninstaller_run(RIG_INF), "log after the first run")
        expect_equal(folder_security(rig, r"C:\Ulvo"), WINE_CREATED_FOLDER, "C:\\Ulvo as the first run made it")

        # TERM unset: the same console, and the log grows by the same records.
        copy_uninstaller(rig)
        done = rig.run(UNINSTALLER_EXE, timeout=120, env_changes={"TERM": None})
        expect_equal(done.code, 0, "exit code of the second run")
        second_console = uninstaller_console(uninstaller_run(RIG_INF),
                                             re.escape(console("OpenService failed w/err 0x00000424\n")),
                                             f"Found driver inf path: {RIG_INF}\n")
        if not second_console.fullmatch(done.out):
            raise RigError(f"console of the second run, TERM unset:\n{done.out!r}")
        # Wine reports the folder's owner as the Wine user, the account the programs run
        # as: the second run takes the folder over and appends.
        expect_equal(folder_security(rig, r"C:\Ulvo"), WINE_SECURED_FOLDER, "C:\\Ulvo after the second run")
        wait_until("Morvathen.exe deleted again", lambda: not os.path.exists(rig.host_path(UNINSTALLER_EXE)))
        expect_equal(log_records(rig), uninstaller_run(RIG_INF) * 2,
                     "log after the second run")


CONFORMANCE_DIR = r"C:\Program Files\Tolmaric Conformance"
CONFORMANCE_EXE = CONFORMANCE_DIR + r"\conformance.exe"
SWITCH_CLASS = "{248801f3-19f5-472c-a8ae-36085db2c0a5}"


@scenario("conformance.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def conformance(bin_dir, template):
    """The conformance checks (conformance/) under Wine, in the world their fixture
    expects: the rig's device, a second one whose interface is not present."""
    with Rig(bin_dir, template) as rig:
        added = [line.split(" ", 1)[1] for line in rig.rigctl("device", "add").splitlines()
                 if line.startswith("interface ")]
        expect_equal(len(added), 1, "interfaces that rigctl device add made")
        control = (r"HKLM\System\CurrentControlSet\Control\DeviceClasses" + "\\" + SWITCH_CLASS +
                   r"\##?#" + added[0][4:] + r"\#\Control")
        done = rig.run("reg", "add", control, "/v", "Linked", "/t", "REG_DWORD", "/d", "0", "/f")
        expect_equal(done.code, 0, f"reg add Linked = 0 for {added[0]}: {done.out}{done.err}")
        # The file checks' scratch folder: a plain file, a file with a second name (a
        # hard link), a folder and a Unix symbolic link to it, which Wine reports as a
        # reparse point.
        scratch = rig.host_path(r"C:\TolmaricConformance")
        os.makedirs(os.path.join(scratch, "folder"))
        for name in ("plain.log", "target.log"):
            with open(os.path.join(scratch, name), "w") as file:
                file.write(name + "\n")
        os.link(os.path.join(scratch, "target.log"), os.path.join(scratch, "linked.log"))
        os.symlink("folder", os.path.join(scratch, "link"))
        rig.copy_in("conformance.exe", CONFORMANCE_DIR)
        done = rig.run(CONFORMANCE_EXE, timeout=240)
        print(done.out, end="")
        summary = [line for line in done.out.splitlines() if line.startswith("conformance: ")]
        if done.code != 0 or not summary or " 0 failures)" not in summary[-1]:
            raise RigError(f"conformance.exe failed ({done.code}):\n{done.out}{done.err}")


def resources(rig, path, *insertion_strings):
    """What rigprobe reads of a program's resources as Windows' tools do: message 0 of
    its message table formatted with the insertion strings, and its version information."""
    done = rig.run(os.path.join(rig.bin_dir, "rigprobe.exe"), "--resources", path, *insertion_strings)
    if done.code != 0:
        raise RigError(f"rigprobe --resources {path} failed ({done.code}): {done.err.strip()}")
    return done.out.replace("\r\n", "\n").splitlines()


def version_lines(description, name):
    return ["version translation: 040904b0", "version CompanyName: Ulvo", f"version FileDescription: {description}",
            f"version FileVersion: {rules.VERSION}", f"version InternalName: {name}",
            f"version OriginalFilename: {name}.exe", "version ProductName: Tolmaric",
            f"version ProductVersion: {rules.VERSION}", f"version fixed: {rules.VERSION} {rules.VERSION}"]


@scenario("Tolmaric.exe", "Morvathen.exe", DIFXAPI, "rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def event_source_and_version(bin_dir, template):
    """-install registers the event source and the description; the service's own
    message table turns each entry's insertion strings back into the entry's text; both
    programs carry their version information; -remove and the uninstaller take the
    event source away with the service."""
    with Rig(bin_dir, template) as rig:
        start_and_wait_for_read(rig, 0)
        expect_equal(rig.registry_values(EVENT_SOURCE_KEY),
                     {"EventMessageFile": ("REG_EXPAND_SZ", SERVICE_EXE), "TypesSupported": ("REG_DWORD", "0x7")},
                     "the event source")
        # Wine keeps the description; it keeps no failure actions (ChangeServiceConfig2W
        # succeeds, and no FailureActions value is written), so the recovery is shown by
        # the host tests only.
        expect_equal(rig.registry_values(SERVICE_KEY).get("Description"), ("REG_SZ", SERVICE_DESCRIPTION),
                     "the service's description")

        # Every entry the service wrote, formatted as Event Viewer formats it.
        entries = rig.events(SERVICE)
        expect_equal(len(entries) >= len(START_ENTRIES), True, "entries written at the start")
        for entry in {(e.source, e.message) for e in entries}:
            lines = resources(rig, SERVICE_EXE, *entry)
            expect_equal(lines[0], f"message 0: [{entry[1]}]", f"message 0 formatted with {entry!r}")
        expect_equal(resources(rig, SERVICE_EXE), version_lines("Radio switch service", "Tolmaric"),
                     "version information of Tolmaric.exe")
        copy_uninstaller(rig)
        expect_equal(resources(rig, UNINSTALLER_EXE), version_lines("Uninstaller of the radio switch service",
                                                                    "Morvathen"),
                     "version information of Morvathen.exe")

        done = rig.run(SERVICE_EXE, "-remove", timeout=90)
        if done.code != 0 or not remove_output(True).match(done.out):
            raise RigError(f"-remove printed {done.out!r} (exit code {done.code})")
        expect_equal(rig.registry_values(EVENT_SOURCE_KEY), None, "the event source after -remove")

        done = rig.run(SERVICE_EXE, "-install")
        expect_equal(done.out, console("Tolmaric is installed.\n"), "-install again")
        expect_equal(rig.registry_values(EVENT_SOURCE_KEY) is not None, True, "the event source after -install")
        # Running with its read pending, so that the uninstaller's stop request is accepted.
        rig.wait_service(SERVICE, "RUNNING")
        rig.rigctl("switch", "wait-read", "20000", timeout=40)
        done = rig.run(UNINSTALLER_EXE, timeout=120)
        expect_equal(done.code, 0, f"exit code of Morvathen.exe (output {done.out!r})")
        expect_equal(rig.service(SERVICE), None, "the service after the uninstaller")
        expect_equal(rig.registry_values(EVENT_SOURCE_KEY), None, "the event source after the uninstaller")


@scenario("Morvathen.exe", DIFXAPI, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def uninstall_linked_log_folder(bin_dir, template):
    """C:\\Ulvo planted as a link to another folder: Morvathen.exe says so in one line,
    writes nothing there and does the rest of its work. (Wine opens through a Unix
    symbolic link even when asked for the link itself; its name still shows it.)"""
    with Rig(bin_dir, template) as rig:
        elsewhere = rig.host_path(r"C:\elsewhere")
        os.makedirs(elsewhere)
        os.symlink(elsewhere, rig.host_path(r"C:\Ulvo"))
        copy_uninstaller(rig)
        done = rig.run(UNINSTALLER_EXE, timeout=120)
        expect_equal(done.code, 0, f"exit code of Morvathen.exe (output {done.out!r})")
        refusal = console("Log file not written: C:\\Ulvo is a reparse point, the log goes to the console only\n")
        expected = re.escape(refusal) + uninstaller_console(
            uninstaller_run(RIG_INF), re.escape(console("OpenService failed w/err 0x00000424\n")),
            f"Found driver inf path: {RIG_INF}\n").pattern
        if not re.fullmatch(expected, done.out):
            raise RigError(f"console of Morvathen.exe with a linked log folder:\n{done.out!r}")
        expect_equal(os.listdir(elsewhere), [], "what the linked folder holds after the run")
        expect_equal(rig.rigctl("keys", "show"), "", "uninstall keys after the uninstaller")
        wait_until("Morvathen.exe deleted", lambda: not os.path.exists(rig.host_path(UNINSTALLER_EXE)))


# What the stand-in DIFXAPI.dll answers in difxapi_answers, one INF of the rig's device
# each: (result, restart flag, log events (type, error code, text)). Every error that the
# uninstaller names, one it does not, the restart flag after success and after failure,
# and events with and without an error code.
DIFX_ANSWERS = [
    (0, False, [(1, 0, "Uninstalling the package"), (0, 0, "Package uninstalled")]),
    (0, True, [(2, 0, "A restart is needed")]),
    *[(code, False, []) for code in DIFX_ERROR_NAMES if code != 0xE0000302],
    (0xE0000302, True, [(3, 0xE0000302, "The package is not in the driver store"), (2, 0, "Nothing removed")]),
    (1, False, [(3, 1, "Incorrect function")]),
]
# Windows 8's version, which GetVersionExW gives a program without a manifest that
# declares Windows 8.1 or later.
WINDOWS_8 = "6.2.9200"


@scenario("Morvathen.exe", DIFXAPI, "rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def difxapi_answers(bin_dir, template):
    """On a prefix that says Windows 10: GetVersionExW reports Windows 10 to rigprobe, whose
    manifest has the product's compatibility section, and Windows 8 to rigctl, which has
    none; inside Morvathen.exe DIFxAPI is told Windows 10. The stand-in DIFXAPI.dll answers
    each of the device's drivers as the table says: the uninstaller asks for each with no
    flags, and logs each answer and each log event as the host tests have it."""
    with Rig(bin_dir, template) as rig:
        done = rig.run("winecfg", "/v", "win10")
        expect_equal(done.code, 0, f"winecfg /v win10: {done.err}")
        version = windows_version(rig)
        expect_equal(version.startswith("10.0."), True, f"the prefix's version {version}")
        done = rig.run(os.path.join(bin_dir, "rigprobe.exe"), "--windows-version")
        expect_equal(done.out.replace("\r\n", "\n").splitlines(),
                     [f"GetVersionExW {version}", f"RtlGetVersion {version}"],
                     "the version that rigprobe (with the compatibility section) sees")
        expect_equal(rig.rigctl("windows-version").replace("\r\n", "\n").splitlines(),
                     [f"GetVersionExW {WINDOWS_8}", f"RtlGetVersion {version}"],
                     "the version that rigctl (without it) sees")

        answers = {"radioswitchrig.inf": (0, False, [])}
        for index, (result, restart, events) in enumerate(DIFX_ANSWERS):
            name = f"rig-answer-{index:02d}.inf"
            rig.rigctl("inf", "add", name)
            options = ["--result", str(result)] + (["--restart"] if restart else [])
            for kind, code, text in events:
                options += ["--event", str(kind), str(code), text]
            rig.rigctl("difx", "answer", name, *options)
            answers[name] = (result, restart, events)

        copy_uninstaller(rig)
        done = rig.run(UNINSTALLER_EXE, timeout=120, env_changes={"TERM": None})
        expect_equal(done.code, 0, f"exit code of Morvathen.exe (output {done.out!r})")

        # The uninstaller's order is SetupAPI's order of the drivers: taken from the calls.
        calls = difx_calls(rig)
        expect_equal((calls[:1], calls[-1:], len(calls)), (["callback set"], ["callback cleared"], len(answers) + 2),
                     "the callback registered around the uninstall calls")
        inf_paths = [line.split(" ")[1] for line in calls[1:-1]]
        expect_equal(sorted(path.rsplit("\\", 1)[-1] for path in inf_paths), sorted(answers),
                     "the INFs that were uninstalled")
        expected_calls, records = [], []
        for path in inf_paths:
            result, restart, events = answers[path.rsplit("\\", 1)[-1]]
            expected_calls.append(difx_uninstall_call(path, version, result, restart, len(events)))
            records += driver_records(path, result, restart, events)
        expect_equal(calls[1:-1], expected_calls, "the uninstall calls and their answers")
        expect_equal(log_records(rig), uninstaller_records(records), "the uninstaller's log")
        found = [line for line in done.out.replace("\r\n", "\n").splitlines() if line.startswith("Found driver")]
        expect_equal(found, [f"Found driver inf path: {path}" for path in inf_paths], "the drivers found")


# The test build's package: it ships the rig's stand-in DIFXAPI.dll, and says so.
SETUP = "TolmaricSetup-test.exe"
SETUP_UNINSTALLER = INSTALL_DIR + r"\Uninstall.exe"
UNINSTALL_ENTRY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Sarnelix"
SETUP_DESCRIPTION = ("Setup of the radio switch service (test build with the rig's stand-in DIFXAPI.dll, "
                     "not for release)")
# The version of the second package that the upgrade installs over the first.
NEXT_VERSION = "1.0.0.1"
# What the setup puts into the install folder.
SETUP_FILES = ["DIFXAPI.dll", "Morvathen.exe", "Tolmaric.exe", "Uninstall.exe"]
# How long the test package of the removal scenario lets Morvathen.exe print nothing.
TEST_REMOVAL_SILENCE_MS = 3000
# What the planted wlanapi.dll and program write for every process that runs them.
PLANTED_LOG = r"C:\rig-planted.log"
# rigctl hold: the longest a read handle keeps Uninstall.exe from being deleted; the
# scenarios end the hold themselves once they have seen what they wait for.
HOLD_MS = 60000
# From the start of the uninstall entry's command until nothing of the product is left.
REMOVAL_LIMIT_S = 15


def prepare_for_setup(rig):
    """The prefix as a machine meets the setup: the rig's stand-in of the product's entry
    goes (the driver package's own key stays). The stand-in wlanapi.dll is in the
    system folder, where the service takes it from."""
    done = rig.run("reg", "delete", UNINSTALL_ENTRY, "/f")
    expect_equal(done.code, 0, f"reg delete of the rig's entry: {done.out}{done.err}")


def run_setup(rig, package, *args, env_changes=None):
    """A silent run of a setup package; prints how long it took. env_changes reach the
    programs that the setup runs too."""
    started = time.monotonic()
    done = rig.run(package, "/S", *args, timeout=120, env_changes=env_changes)
    print(f"{os.path.basename(package)} /S {' '.join(args)}: exit code {done.code} in "
          f"{time.monotonic() - started:.1f} s")
    return done


def make_setup_package(rig, version, tolmaric="Tolmaric.exe", morvathen="Morvathen.exe", removal_silence_ms=None):
    """A test package of the build's programs under another version, made as
    setup/CMakeLists.txt makes the build's (its package command, unsigned); tolmaric
    and morvathen name the files of the build that it ships as Tolmaric.exe and
    Morvathen.exe, and removal_silence_ms, when given, is how long its Uninstall.exe lets
    Morvathen.exe print nothing."""
    label = f"{version}-{os.path.splitext(tolmaric)[0]}-{os.path.splitext(morvathen)[0]}"
    programs = os.path.join(rig.root, f"programs-{label}")
    os.makedirs(programs)
    shutil.copy2(os.path.join(rig.bin_dir, tolmaric), os.path.join(programs, "Tolmaric.exe"))
    shutil.copy2(os.path.join(rig.bin_dir, morvathen), os.path.join(programs, "Morvathen.exe"))
    package = os.path.join(rig.root, f"TolmaricSetup-test-{label}.exe")
    options = ["--removal-silence-ms", str(removal_silence_ms)] if removal_silence_ms else []
    done = subprocess.run([*rules.PACKAGE_COMMAND, "--version", version, "--programs", programs,
                           "--difxapi", os.path.join(rig.bin_dir, DIFXAPI), "--test-build", *options,
                           "--work", os.path.join(rig.root, f"package-{label}"), "--output", package],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if done.returncode != 0:
        raise RigError(f"make_package.py of version {version} failed ({done.returncode}):\n{done.stdout}")
    return package


def expected_entry(rig, version, folder=INSTALL_DIR, created=()):
    """The uninstall entry as the setup writes it (see uninstall_entry); EstimatedSize in
    KiB from the files; created: the folders the setup made on the way to the folder."""
    size = sum(os.path.getsize(rig.host_path(folder + "\\" + name)) for name in SETUP_FILES)
    uninstaller = folder + r"\Uninstall.exe"
    entry = {
        "DisplayName": ("REG_SZ", "Tolmaric"),
        "DisplayVersion": ("REG_SZ", version),
        "Publisher": ("REG_SZ", "Ulvo"),
        "InstallLocation": ("REG_SZ", folder),
        "DisplayIcon": ("REG_SZ", uninstaller + ",0"),
        "UninstallString": ("REG_SZ", f'"{uninstaller}" _?={folder}'),
        "QuietUninstallString": ("REG_SZ", f'"{uninstaller}" /S _?={folder}'),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
        "EstimatedSize": ("REG_DWORD", hex((size + 1023) // 1024)),
    }
    if created:
        entry["CreatedFolders"] = ("REG_MULTI_SZ", list(created))
    return entry


def uninstall_entry(rig):
    """The uninstall entry's values, the folders that the setup made (CreatedFolders,
    each "volume:index:descriptor:path") as their paths alone; None when there is no entry."""
    values = rig.registry_values(UNINSTALL_ENTRY)
    if values and "CreatedFolders" in values:
        kind, lines = values["CreatedFolders"]
        paths = [re.sub(r"^[0-9a-f]{8}:[0-9a-f]{16}:[0-9a-f]{16}:", "", line) for line in lines.split("\\0") if line]
        values["CreatedFolders"] = (kind, paths)
    return values


def expect_installed(rig, version, folder=INSTALL_DIR, security=WINE_CREATED_FOLDER, created=()):
    """What a silent install leaves: the programs and DIFXAPI.dll as built and the
    setup's uninstaller in the folder (nothing kept aside), whose descriptor only
    administrators can change (as Wine keeps it: see WINE_CREATED_FOLDER for a folder
    that the setup made, WINE_SECURED_FOLDER for one it took over), the service
    registered as -install registers it and RUNNING with a read pending on the switch
    device, its event source, and the entry of the version with the folders the setup
    made on the way."""
    expect_equal(sorted(os.listdir(rig.host_path(folder))), sorted(SETUP_FILES), f"files in {folder}")
    expect_equal(folder_security(rig, folder), security, f"{folder} as Wine keeps its descriptor")
    for name in ("Tolmaric.exe", "Morvathen.exe", DIFXAPI):
        with open(os.path.join(rig.bin_dir, name), "rb") as built, \
                open(rig.host_path(folder + "\\" + name), "rb") as installed:
            expect_equal(installed.read() == built.read(), True, f"installed {name} is the one built")
    expect_running_copy(rig, folder)
    expect_equal(as_reg_shows(uninstall_entry(rig)), as_reg_shows(expected_entry(rig, version, folder, created)),
                 "the uninstall entry")


def expect_running_copy(rig, folder):
    """The service registered from the folder's Tolmaric.exe, RUNNING with a read pending,
    and its event source naming that program."""
    exe = folder + r"\Tolmaric.exe"
    rig.wait_service(SERVICE, "RUNNING")
    rig.rigctl("switch", "wait-read", "20000", timeout=40)
    expect_equal(rig.switch_state()["open-handles"], 1, "handles open on the switch device")
    expect_registration(rig, exe)
    expect_equal(as_reg_shows(rig.registry_values(EVENT_SOURCE_KEY)),
                 as_reg_shows({"EventMessageFile": ("REG_EXPAND_SZ", exe), "TypesSupported": ("REG_DWORD", "0x7")}),
                 "the event source")


def expect_nothing_installed(rig, what):
    expect_equal(rig.service(SERVICE), None, f"the service after {what}")
    expect_equal(rig.registry_values(UNINSTALL_ENTRY), None, f"the uninstall entry after {what}")
    expect_equal(rig.registry_values(EVENT_SOURCE_KEY), None, f"the event source after {what}")


def plugin_folders(rig):
    """The folders for NSIS's plug-ins that the setup and Uninstall.exe make in
    C:\\Program Files (setup/ProgramStart.nsh) and that NSIS removes when they end."""
    return sorted(name for name in os.listdir(rig.host_path(r"C:\Program Files"))
                  if re.fullmatch(r"ns\w+\.tmp", name, re.IGNORECASE))


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_install(bin_dir, template):
    """TolmaricSetup.exe /S on a fresh prefix: exit code 0, nothing printed; the files,
    the service RUNNING on its device, the event source and the uninstall entry; the
    package's own version information."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        done = run_setup(rig, os.path.join(bin_dir, SETUP))
        expect_equal((done.code, done.out), (0, ""), "exit code and output of the silent setup")
        expect_installed(rig, rules.VERSION)
        expect_equal(plugin_folders(rig), [], "plug-in folders left by the setup")
        wait_messages(rig, "service", START_ENTRIES + state_answer_entries(0))
        expect_information(rig)
        expect_equal(resources(rig, os.path.join(bin_dir, SETUP)), version_lines(SETUP_DESCRIPTION, SETUP[:-4]),
                     "version information of TolmaricSetup.exe")


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_upgrade(bin_dir, template):
    """A package of the next version over the running service: the old process stopped
    with its read cancelled, the files replaced, one service RUNNING on them (registered
    afresh by -install, whose every failure would fail the setup), the entry of the new
    version. Then once more over the stopped service."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        expect_equal(run_setup(rig, os.path.join(bin_dir, SETUP)).code, 0, "exit code of the first install")
        expect_installed(rig, rules.VERSION)
        first_run = START_ENTRIES + state_answer_entries(0)
        wait_messages(rig, "service", first_run)
        # Only files that the upgrade writes anew equal the build's again.
        for name in ("Tolmaric.exe", "Morvathen.exe"):
            with open(rig.host_path(INSTALL_DIR + "\\" + name), "ab") as program:
                program.write(b"old copy")

        next_package = make_setup_package(rig, NEXT_VERSION)
        done = run_setup(rig, next_package)
        expect_equal((done.code, done.out), (0, ""), "exit code and output of the upgrade over the running service")
        expect_installed(rig, NEXT_VERSION, security=WINE_SECURED_FOLDER)
        second_run = ["Vesquin in OnStop", "Cannot read device!"] + first_run
        wait_until("the entries of the restarted service",
                   lambda: len(rig.events(SERVICE)) >= len(first_run + second_run))
        expect_equal([e.message for e in rig.events(SERVICE)], first_run + second_run,
                     "entries of the first run, its stop and the second run")
        expect_equal(rig.switch_state()["reads-cancelled"], 1, "reads cancelled by the upgrade's stop")

        done = rig.run("sc", "stop", SERVICE)
        expect_equal(done.code, 0, f"sc stop: {done.out}")
        rig.wait_service(SERVICE, "STOPPED")
        wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))
        done = run_setup(rig, next_package)
        expect_equal(done.code, 0, "exit code of the setup over the stopped service")
        expect_installed(rig, NEXT_VERSION, security=WINE_SECURED_FOLDER)
        expect_information(rig)


def installed_files(rig, folder=INSTALL_DIR):
    """{name: bytes} of every file in the folder."""
    files = {}
    for name in sorted(os.listdir(rig.host_path(folder))):
        with open(rig.host_path(folder + "\\" + name), "rb") as f:
            files[name] = f.read()
    return files


def install_first_copy(rig):
    """The build's package installed and running; returns the installed files and the
    entry, to compare with after a failed upgrade."""
    prepare_for_setup(rig)
    expect_equal(run_setup(rig, os.path.join(rig.bin_dir, SETUP)).code, 0, "exit code of the first install")
    expect_installed(rig, rules.VERSION)
    wait_messages(rig, "service", START_ENTRIES + state_answer_entries(0))
    return installed_files(rig), rig.registry_values(UNINSTALL_ENTRY)


def chattr(rig, flag, path):
    """Makes a file of the prefix unchangeable (+i) or changeable again (-i) on the host
    side: no Windows program can then replace, move or delete it."""
    done = subprocess.run(["chattr", flag, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise RigError(f"chattr {flag} {path} failed ({done.returncode}): {done.stdout.strip()} (the scenario needs "
                       f"root and a file system with the immutable flag, such as ext4, for the prefix)")


def expect_old_copy_running(rig, files, entry, what, folder=INSTALL_DIR):
    """After a failed upgrade: the installed copy's files as they were (nothing kept aside
    is left), its entry, its service registered from them and running, stopped once by
    the upgrade and started again, and following the switch."""
    expect_equal(installed_files(rig, folder) == files, True, f"the installed files after {what}")
    expect_equal(rig.registry_values(UNINSTALL_ENTRY), entry, f"the uninstall entry after {what}")
    expect_running_copy(rig, folder)
    first_run = START_ENTRIES + state_answer_entries(0)
    runs = [e.message for e in rig.events(SERVICE)]
    expect_equal(runs[-len(first_run) - 2:], ["Vesquin in OnStop", "Cannot read device!"] + first_run,
                 f"the service's last entries after {what}: stopped, then started again")
    # The switch works: the running service reads it and turns the radio.
    radio = "off" if rig.wlan_radios() == ["on"] else "on"
    rig.rigctl("switch", "deliver", "0" if radio == "off" else "1")
    wait_until(f"the radio {radio} after {what}", lambda: rig.wlan_radios() == [radio])


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "refusing-tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll",
          "radioswitchrig.sys")
def setup_upgrade_rollback(bin_dir, template):
    """An upgrade over the running copy that fails after the stop puts the installed copy
    back and starts its service again, and the setup ends with the failure's code: a
    package whose Tolmaric.exe refuses -install (17, also when it ends with exit code 0
    all the same: the service that does not run tells), and a package whose Tolmaric.exe
    cannot replace the installed one, made unchangeable on the host side (16; NSIS itself
    would skip that file and end with 0)."""
    with Rig(bin_dir, template) as rig:
        files, entry = install_first_copy(rig)

        refusing = make_setup_package(rig, NEXT_VERSION, "refusing-tolmaric.exe")
        done = run_setup(rig, refusing)
        expect_equal((done.code, done.out), (rules.EXIT_INSTALL_FAILED, ""), "the upgrade whose -install fails")
        expect_old_copy_running(rig, files, entry, "the refused -install")
        # The silent setup reads no output: it is the service, not registered, that tells.
        done = run_setup(rig, refusing, env_changes={"RIG_REFUSAL_EXIT_CODE": "0"})
        expect_equal((done.code, done.out), (rules.EXIT_INSTALL_FAILED, ""),
                     "the upgrade whose -install fails with exit code 0")
        expect_old_copy_running(rig, files, entry, "the refused -install with exit code 0")

        next_package = make_setup_package(rig, NEXT_VERSION)
        chattr(rig, "+i", rig.host_path(SERVICE_EXE))
        try:
            done = run_setup(rig, next_package)
        finally:
            chattr(rig, "-i", rig.host_path(SERVICE_EXE))
        expect_equal((done.code, done.out), (rules.EXIT_FILES_NOT_WRITTEN, ""),
                     "the upgrade that cannot replace Tolmaric.exe")
        expect_old_copy_running(rig, files, entry, "the unreplaceable Tolmaric.exe")
        expect_information(rig)


# A folder without a blank: Wine passes /D= to the setup unquoted only then.
OTHER_PARENT = r"C:\Moved"
OTHER_DIR = OTHER_PARENT + r"\Tolmaric"


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "refusing-tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll",
          "radioswitchrig.sys")
def setup_upgrade_other_folder(bin_dir, template):
    """An upgrade with /D= into another folder: a failing one leaves the old copy running
    in its folder and takes its own files away again; a working one runs the service
    from the new folder and removes the old folder."""
    with Rig(bin_dir, template) as rig:
        files, entry = install_first_copy(rig)

        done = run_setup(rig, make_setup_package(rig, NEXT_VERSION, "refusing-tolmaric.exe"), f"/D={OTHER_DIR}")
        expect_equal((done.code, done.out), (rules.EXIT_INSTALL_FAILED, ""), "the move whose -install fails")
        expect_old_copy_running(rig, files, entry, "the refused move")
        expect_equal(os.path.exists(rig.host_path(OTHER_DIR)), False, f"{OTHER_DIR} after the refused move")

        done = run_setup(rig, make_setup_package(rig, NEXT_VERSION), f"/D={OTHER_DIR}")
        expect_equal((done.code, done.out), (0, ""), "the move")
        expect_installed(rig, NEXT_VERSION, OTHER_DIR, created=[OTHER_PARENT])
        expect_equal(os.path.exists(rig.host_path(INSTALL_DIR)), False, f"{INSTALL_DIR} after the move")
        expect_information(rig)


# Where an upgrade keeps the installed copy until the new one runs.
KEPT_ASIDE_FOLDER = "~TolmaricSetup.previous"


def expect_removed(rig, folder, started, what):
    """After the entry's QuietUninstallString ended with 0: nothing of the product, and
    within the removal's limit not the folder either."""
    expect_nothing_installed(rig, what)
    wait_until(f"{folder} gone after {what}", lambda: not os.path.exists(rig.host_path(folder)),
               timeout=max(0.0, REMOVAL_LIMIT_S - (time.monotonic() - started)))


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "refusing-tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll",
          "radioswitchrig.sys")
def setup_upgrade_cut_short(bin_dir, template):
    """An upgrade ended right after the old registration's removal (its -install ends the
    setup, as a power loss would) leaves the installed copy kept aside and no service.
    The package again repairs it: exit code 0, the service runs, and nothing is kept
    aside any more; then the entry's QuietUninstallString ends with 0 and leaves nothing
    of the product, the install folder included."""
    with Rig(bin_dir, template) as rig:
        files, _ = install_first_copy(rig)
        ending = make_setup_package(rig, NEXT_VERSION, "refusing-tolmaric.exe")
        # What Wine reports as the exit code of a process that another one ended varies; the
        # state it left tells.
        run_setup(rig, ending, env_changes={"RIG_REFUSAL_END_SETUP": "1"})
        expect_equal(rig.service(SERVICE), None, "the service after the upgrade that was ended")
        kept = {name: data for name, data in installed_files(rig, INSTALL_DIR + "\\" + KEPT_ASIDE_FOLDER).items()}
        expect_equal(kept == {name: data for name, data in files.items()}, True,
                     "the installed copy kept aside by the upgrade that was ended")

        done = run_setup(rig, os.path.join(bin_dir, SETUP))
        expect_equal((done.code, done.out), (0, ""), "exit code and output of the setup after the upgrade that was ended")
        expect_installed(rig, rules.VERSION, security=WINE_SECURED_FOLDER)
        wait_until("the service's read", lambda: rig.switch_state()["open-handles"] == 1)

        started = time.monotonic()
        out = run_entry_command(rig, "QuietUninstallString")
        expect_equal(out, console("exit code 0\n"), "exit code of the QuietUninstallString")
        expect_removed(rig, INSTALL_DIR, started, "the removal")
        wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_uninstall(bin_dir, template):
    """The entry's QuietUninstallString run as Apps & features runs it, after a silent
    install: exit code 0 once Morvathen.exe has done its four steps, and within 15 s no
    service, no event source, no uninstall keys and no install folder; the log is left."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        expect_equal(run_setup(rig, os.path.join(bin_dir, SETUP)).code, 0, "exit code of the install")
        expect_installed(rig, rules.VERSION)

        started = time.monotonic()
        out = rig.rigctl("entry", "run", "QuietUninstallString", "60000", timeout=90)
        took = time.monotonic() - started
        expect_equal(out, console("exit code 0\n"), "exit code of the QuietUninstallString")
        expect_nothing_installed(rig, "the uninstall")
        expect_equal(plugin_folders(rig), [], "plug-in folders left by Uninstall.exe")
        expect_equal(rig.rigctl("keys", "show"), "", "uninstall keys after the uninstall")
        expect_equal(log_records(rig), uninstaller_run(RIG_INF), "the uninstaller's log")
        # The installed Morvathen.exe used the DIFXAPI.dll installed beside it.
        expect_equal(difx_calls(rig), ["callback set", difx_uninstall_call(RIG_INF, windows_version(rig)),
                                       "callback cleared"], "what the installed Morvathen.exe asked DIFxAPI")
        wait_until("the install folder gone", lambda: not os.path.exists(rig.host_path(INSTALL_DIR)),
                   timeout=max(0.0, REMOVAL_LIMIT_S - (time.monotonic() - started)))
        print(f"uninstall: the command took {took:.1f} s, the folder was gone after "
              f"{time.monotonic() - started:.1f} s")
        wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "misbehaving-morvathen.exe", "rigctl.exe",
          "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_uninstall_misbehaving_removal(bin_dir, template):
    """The QuietUninstallString of a package whose Morvathen.exe misbehaves (the rig's,
    told how by RIG_MORVATHEN) and whose Uninstall.exe lets it print nothing for 3 s: one
    that fails ends the removal with 22, one that falls silent is ended after that time
    and the removal ends with 21, each before anything is deleted; one that prints every
    half second for five seconds is waited for, and the removal ends with 0 and nothing
    left. No run leaves a plug-in folder, the file that took Morvathen.exe's output
    among it."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        package = make_setup_package(rig, rules.VERSION, morvathen="misbehaving-morvathen.exe",
                                     removal_silence_ms=TEST_REMOVAL_SILENCE_MS)
        expect_equal(run_setup(rig, package).code, 0, "exit code of the install")
        rig.wait_service(SERVICE, "RUNNING")
        for mode, code in (("fail", rules.EXIT_REMOVAL_FAILED), ("hang", rules.EXIT_REMOVAL_TIMED_OUT)):
            out = run_entry_command(rig, "QuietUninstallString", {"RIG_MORVATHEN": mode})
            expect_equal(out, console(f"exit code {code}\n"), f"exit code of the removal whose Morvathen.exe {mode}s")
            expect_equal(rig.program_running("Morvathen.exe"), False, f"Morvathen.exe running after it {mode}ed")
            expect_equal(sorted(os.listdir(rig.host_path(INSTALL_DIR))), sorted(SETUP_FILES),
                         f"the files after the removal whose Morvathen.exe {mode}s")
            expect_equal(rig.service(SERVICE)[0], "RUNNING", f"the service after the removal whose Morvathen.exe "
                                                              f"{mode}s")
            expect_equal(plugin_folders(rig), [], f"plug-in folders after the removal whose Morvathen.exe {mode}s")

        out = run_entry_command(rig, "QuietUninstallString", {"RIG_MORVATHEN": "slow"})
        expect_equal(out, console("exit code 0\n"), "exit code of the removal whose Morvathen.exe is slow")
        expect_nothing_installed(rig, "the slow removal")
        expect_equal(plugin_folders(rig), [], "plug-in folders after the slow removal")
        wait_until("the install folder gone", lambda: not os.path.exists(rig.host_path(INSTALL_DIR)), timeout=20)
        wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_install_without_device(bin_dir, template):
    """Without a present switch interface the service that -install starts stops at once,
    so the silent setup ends with 17: installed means running. It leaves the files and
    the entry, and the entry's QuietUninstallString removes the copy (0)."""
    with Rig(bin_dir, template, ["--no-interface"]) as rig:
        prepare_for_setup(rig)
        done = run_setup(rig, os.path.join(bin_dir, SETUP))
        expect_equal((done.code, done.out), (rules.EXIT_INSTALL_FAILED, ""), "the setup whose service stops at once")
        expect_equal(rig.wait_service(SERVICE, "STOPPED"), ("STOPPED", 0), "state and exit code of the service")
        expect_equal(messages(rig, "service"), ["Vesquin in OnStart", "Cannot open device!"], "entries")
        expect_registration(rig, SERVICE_EXE)
        expect_equal(sorted(os.listdir(rig.host_path(INSTALL_DIR))), sorted(SETUP_FILES), "the files left")
        expect_equal(uninstall_entry(rig), expected_entry(rig, rules.VERSION), "the entry left")

        out = rig.rigctl("entry", "run", "QuietUninstallString", "60000", timeout=90)
        expect_equal(out, console("exit code 0\n"), "exit code of the QuietUninstallString")
        expect_nothing_installed(rig, "the uninstall")
        wait_until("the install folder gone", lambda: not os.path.exists(rig.host_path(INSTALL_DIR)), timeout=20)


@scenario(SETUP, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_refusals(bin_dir, template):
    """The silent setup refuses, with its exit code and nothing installed: an install
    folder that cannot be created (a file stands in its place), a /D= folder that NSIS
    itself would drop for the default (a relative one, one in quotation marks) and one
    whose path holds a '%'."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        package = os.path.join(bin_dir, SETUP)
        with open(rig.host_path(INSTALL_DIR), "wb") as blocker:
            blocker.write(b"not a folder")
        cases = [  # (options, exit code, folder that must not exist afterwards)
            ((), rules.EXIT_FOLDER_NOT_WRITABLE, None),
            (("/D=Tolmaric",), rules.EXIT_FOLDER_NOT_USABLE, None),
            # Wine quotes an argument with a blank: the program sees "/D=C:\...".
            ((r"/D=C:\Program Files\Elsewhere",), rules.EXIT_FOLDER_NOT_USABLE, r"C:\Program Files\Elsewhere"),
            ((r"/D=C:\Tol%PATH%maric",), rules.EXIT_FOLDER_NOT_USABLE, r"C:\Tol%PATH%maric"),
        ]
        for options, code, folder in cases:
            done = run_setup(rig, package, *options)
            expect_equal((done.code, done.out), (code, ""), f"exit code and output of the setup with {options}")
            expect_nothing_installed(rig, f"the setup with {options}")
            if folder:
                expect_equal(os.path.exists(rig.host_path(folder)), False, f"{folder} after the setup")
        with open(rig.host_path(INSTALL_DIR), "rb") as blocker:
            expect_equal(blocker.read(), b"not a folder", "the file in the install folder's place")


def planted_runs(rig):
    """The lines of the planted code's log: "library|program <pid> <program>" per run."""
    path = rig.host_path(PLANTED_LOG)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as log:
        return log.read().decode("utf-16-le", errors="replace").splitlines()


def plant_wlanapi(rig, folder):
    """Puts the planted wlanapi.dll into a folder of the prefix."""
    target = rig.host_path(folder)
    os.makedirs(target, exist_ok=True)
    shutil.copyfile(os.path.join(rig.bin_dir, "planted-wlanapi.dll"), os.path.join(target, "wlanapi.dll"))


def folder_listing(rig, folder):
    """Names and contents of the files of a folder of the prefix."""
    listing = {}
    for name in sorted(os.listdir(rig.host_path(folder))):
        with open(os.path.join(rig.host_path(folder), name), "rb") as file:
            listing[name] = file.read()
    return listing


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll",
          "planted-wlanapi.dll", "radioswitchrig.sys")
def setup_planted_wlanapi(bin_dir, template):
    """A wlanapi.dll put into the install folder, one that records every process that
    loads it: before the setup, the setup refuses the folder (32) and writes nothing;
    after the install (Wine lets anybody write there; Windows would let only
    administrators), neither -remove and -install of the installed program nor the
    service the service manager starts again loads it, and the service still follows
    the switch with the system folder's library. A program that imports wlanapi.dll and
    runs from that folder does load it: the plant works."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        package = os.path.join(bin_dir, SETUP)
        plant_wlanapi(rig, INSTALL_DIR)
        before = folder_listing(rig, INSTALL_DIR)
        done = run_setup(rig, package)
        expect_equal((done.code, done.out), (rules.EXIT_FOLDER_FOREIGN_FILES, ""), "the setup over a planted wlanapi.dll")
        expect_equal(folder_listing(rig, INSTALL_DIR), before, "the install folder after the refusal")
        expect_nothing_installed(rig, "the refusal")

        os.remove(rig.host_path(INSTALL_DIR + r"\wlanapi.dll"))
        expect_equal(run_setup(rig, package).code, 0, "exit code of the install")
        # The folder was there: the setup took it over.
        expect_installed(rig, rules.VERSION, security=WINE_SECURED_FOLDER)
        wait_messages(rig, "service", START_ENTRIES + state_answer_entries(0))

        plant_wlanapi(rig, INSTALL_DIR)
        done = rig.run(SERVICE_EXE, "-remove", timeout=90)
        if done.code != 0 or not remove_output(True).match(done.out):
            raise RigError(f"-remove with the plant beside it printed {done.out!r} (exit code {done.code})")
        wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))
        done = rig.run(SERVICE_EXE, "-install")
        expect_equal((done.code, done.out), (0, console("Tolmaric is installed.\n")),
                     "-install with the plant beside it")
        rig.wait_service(SERVICE, "RUNNING")
        rig.rigctl("switch", "wait-read", "20000", timeout=40)
        for value, radio, entry in ((0, "off", "Wlan state is OFF"), (1, "on", "Wlan state is ON")):
            rig.rigctl("switch", "deliver", str(value))
            wait_until(f"the entry {entry!r}", lambda: entry in [e.message for e in rig.events(SERVICE)])
            expect_equal(rig.wlan_radios(), [radio], f"the radio after the value {value}")
        expect_equal(planted_runs(rig), [], "processes that loaded the planted wlanapi.dll")

        # The plant itself works: a program that imports wlanapi.dll, started from the
        # folder, takes it.
        rig.copy_in("rigprobe.exe", INSTALL_DIR)
        rig.run(INSTALL_DIR + r"\rigprobe.exe", timeout=90)
        runs = planted_runs(rig)
        if len(runs) != 1 or not runs[0].startswith("library ") or not runs[0].endswith(r"\rigprobe.exe"):
            raise RigError(f"rigprobe.exe beside the planted wlanapi.dll did not load it: {runs!r}")
        expect_information(rig)


# Windows' order for a DLL that is no KnownDLL: the program's folder before the system's
# copy (Wine prefers its builtin unless told otherwise).
NATIVE_COMCTL32 = {"WINEDLLOVERRIDES": "comctl32=n,b"}
PUBLIC_DOWNLOADS = r"C:\Users\Public\Downloads"


def plant_comctl32(rig, folder):
    """Puts the planted COMCTL32.dll into a folder of the prefix."""
    target = rig.host_path(folder)
    os.makedirs(target, exist_ok=True)
    shutil.copyfile(os.path.join(rig.bin_dir, "planted-comctl32.dll"), os.path.join(target, "COMCTL32.dll"))


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "planted-comctl32.dll",
          "BenchMinimalSetup.exe", "radioswitchrig.sys")
def setup_planted_comctl32(bin_dir, template):
    """A COMCTL32.dll that records every process that loads it, with Windows' order
    imitated (WINEDLLOVERRIDES=comctl32=n,b): beside the package in a public folder, the
    package started from there installs (0) without loading it; in the install folder,
    the entry's QuietUninstallString removes everything (0) without loading it. Both NSIS
    stubs take COMCTL32.dll through their manifest's Common-Controls 6 dependency. An
    NSIS package without that dependency, started from the same folder, does load it:
    the plant works."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        plant_comctl32(rig, PUBLIC_DOWNLOADS)
        package = rig.copy_in(SETUP, PUBLIC_DOWNLOADS)
        expect_equal(run_setup(rig, package, env_changes=NATIVE_COMCTL32).code, 0,
                     "exit code of the install from the public folder")
        expect_installed(rig, rules.VERSION)
        expect_equal(planted_runs(rig), [], "processes that loaded the COMCTL32.dll beside the package")

        plant_comctl32(rig, INSTALL_DIR)
        out = run_entry_command(rig, "QuietUninstallString", env_changes=NATIVE_COMCTL32)
        expect_equal(out, console("exit code 0\n"), "exit code of the QuietUninstallString")
        wait_until("the install folder gone but the plant",
                   lambda: os.listdir(rig.host_path(INSTALL_DIR)) == ["COMCTL32.dll"], timeout=REMOVAL_LIMIT_S)
        expect_nothing_installed(rig, "the uninstall")
        expect_equal(planted_runs(rig), [], "processes that loaded the COMCTL32.dll in the install folder")

        # The plant itself works: a package without the dependency, started from the
        # public folder, takes it.
        reference = rig.copy_in("BenchMinimalSetup.exe", PUBLIC_DOWNLOADS)
        run_setup(rig, reference, env_changes=NATIVE_COMCTL32)
        runs = planted_runs(rig)
        if not runs or not all(r.startswith("comctl32 ") and r.endswith(r"\BenchMinimalSetup.exe") for r in runs):
            raise RigError(f"BenchMinimalSetup.exe beside the planted COMCTL32.dll did not load it: {runs!r}")


@scenario(SETUP, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_folder_refusals(bin_dir, template):
    """The silent setup refuses an install folder that users could change, with its exit
    code and nothing written or changed: the folder a link (30), a folder on its path a
    link (30), the folder or a folder on its path owned by another account (31; a folder
    of another Unix user, which Wine reports as owned by S-1-5-7), a folder on its path
    that gives Everyone full control (34; Unix mode 777), the folder holding a file that is
    not the product's (32), a product-named file that is a second name of a file
    elsewhere (32), and a path with a ".." step (13). A folder of its own on a new path gets the
    descriptor, as Wine keeps it, and so do the folders it creates on the way."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        package = os.path.join(bin_dir, SETUP)
        for folder in (r"C:\Target", r"C:\ParentTarget", r"C:\Victim"):
            os.makedirs(rig.host_path(folder))
        with open(rig.host_path(r"C:\Victim\victim.exe"), "wb") as victim:
            victim.write(b"not to be overwritten")
        os.symlink(rig.host_path(r"C:\Target"), rig.host_path(r"C:\Linked"))
        os.symlink(rig.host_path(r"C:\ParentTarget"), rig.host_path(r"C:\LinkedParent"))
        os.makedirs(rig.host_path(r"C:\Foreign"))
        os.chown(rig.host_path(r"C:\Foreign"), 65534, 65534)
        # Wine shows a folder of another Unix user as owned by S-1-5-7, and one with mode 777
        # as giving Everyone full control: parents that others could take away.
        os.makedirs(rig.host_path(r"C:\ForeignParent"))
        os.chown(rig.host_path(r"C:\ForeignParent"), 65534, 65534)
        os.makedirs(rig.host_path(r"C:\OpenParent"))
        os.chmod(rig.host_path(r"C:\OpenParent"), 0o777)
        os.makedirs(rig.host_path(r"C:\Tools\Tolmaric"))
        with open(rig.host_path(r"C:\Tools\Tolmaric\notes.txt"), "w") as notes:
            notes.write("a user's notes\n")
        os.makedirs(rig.host_path(r"C:\Hardlinked"))
        os.link(rig.host_path(r"C:\Victim\victim.exe"), rig.host_path(r"C:\Hardlinked\Tolmaric.exe"))
        watched = [r"C:\Target", r"C:\ParentTarget", r"C:\Foreign", r"C:\Tools\Tolmaric", r"C:\Victim",
                   r"C:\Hardlinked", r"C:\ForeignParent", r"C:\OpenParent"]
        before = {folder: folder_listing(rig, folder) for folder in watched}
        foreign = os.stat(rig.host_path(r"C:\Foreign"))
        cases = [  # (folder, exit code)
            (r"C:\Linked", rules.EXIT_FOLDER_LINKED),
            (r"C:\LinkedParent\Tolmaric", rules.EXIT_FOLDER_LINKED),
            (r"C:\Foreign", rules.EXIT_FOLDER_FOREIGN_OWNER),
            (r"C:\ForeignParent\Tolmaric", rules.EXIT_FOLDER_FOREIGN_OWNER),
            (r"C:\OpenParent\Tolmaric", rules.EXIT_FOLDER_OPEN_TO_OTHERS),
            (r"C:\Tools\Tolmaric", rules.EXIT_FOLDER_FOREIGN_FILES),
            (r"C:\Hardlinked", rules.EXIT_FOLDER_FOREIGN_FILES),
            (r"C:\Tools\..\Tolmaric", rules.EXIT_FOLDER_NOT_USABLE),
        ]
        for folder, code in cases:
            done = run_setup(rig, package, "/D=" + folder)
            expect_equal((done.code, done.out), (code, ""), f"exit code and output of the setup into {folder}")
            expect_nothing_installed(rig, f"the setup into {folder}")
        expect_equal({folder: folder_listing(rig, folder) for folder in watched}, before, "the folders afterwards")
        after = os.stat(rig.host_path(r"C:\Foreign"))
        expect_equal((after.st_uid, after.st_mode), (foreign.st_uid, foreign.st_mode), "C:\\Foreign's owner and mode")
        expect_equal(os.path.exists(rig.host_path(r"C:\LinkedParent\Tolmaric")), False, "a folder through the link")
        expect_equal(os.path.exists(rig.host_path(r"C:\Tolmaric")), False, "C:\\Tolmaric")

        # The folders on the way are created with the descriptor, the install folder is
        # given it once more; Wine keeps only Unix permissions, and the mode it makes of
        # the descriptor depends on the folder above: below these folders, whose mode
        # lets nobody else in, not even Everyone's read and execute is left.
        done = run_setup(rig, package, r"/D=C:\Apps\Radio\Tolmaric")
        expect_equal(done.code, 0, "exit code of the setup into a new path")
        for folder in (r"C:\Apps", r"C:\Apps\Radio", r"C:\Apps\Radio\Tolmaric"):
            expect_equal(folder_security(rig, folder), WINE_CREATED_FOLDER, f"{folder} as Wine keeps its descriptor")


# Folders with the names an install folder may have that the command interpreter and
# the loader read as more than letters: (folder, the folders the setup makes on the way).
ODD_FOLDERS = [
    (r"C:\Apps & Tools\Radio ^ (x64)", [r"C:\Apps & Tools"]),
    ("C:\\a!b,c=d\\T\u00f6lmaric \u00e9", ["C:\\a!b,c=d"]),
]
# Names that the removal could not take: refused before anything is written.
REFUSED_ODD_FOLDERS = [r"C:\Apps;Tools\Tolmaric", r"C:\Tol%PATH%maric"]


def run_setup_line(rig, package, options):
    """A silent run of the package with options that no argument list of Wine's passes
    unchanged (a /D= folder with blanks and other odd characters): the command line is
    handed over as it stands (rigctl run-line). Returns the exit code."""
    line_file = os.path.join(rig.root, "setup-line.txt")
    copied = rig.copy_in(os.path.basename(package), r"C:\Users\Public\Downloads")
    with open(line_file, "w", encoding="utf-8") as line:
        line.write(f'"{copied}" /S {options}')
    started = time.monotonic()
    out = rig.rigctl("run-line", "Z:" + line_file.replace("/", "\\"), "120000", timeout=150)
    match = re.fullmatch(r"exit code (\d+)\s*", out)
    if not match:
        raise RigError(f"rigctl run-line of the setup printed {out!r}")
    print(f"{os.path.basename(package)} /S {options}: exit code {match.group(1)} in {time.monotonic() - started:.1f} s")
    return int(match.group(1))


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_odd_folder_names(bin_dir, template):
    """Every folder name the setup takes is removed completely again by the entry's
    QuietUninstallString: blanks, & ^ ! ( ) , = and letters beyond ASCII, with the
    folders the setup made on the way; a name with a ';' or a '%' (which the loader and
    the command interpreter would read as more than a letter) is refused with 13 before
    anything is written."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        package = os.path.join(bin_dir, SETUP)
        for folder in REFUSED_ODD_FOLDERS:
            expect_equal(run_setup_line(rig, package, "/D=" + folder), rules.EXIT_FOLDER_NOT_USABLE,
                         f"exit code of the setup into {folder}")
            expect_nothing_installed(rig, f"the setup into {folder}")
            expect_equal(os.path.lexists(rig.host_path(folder.split("\\")[0] + "\\" + folder.split("\\")[1])), False,
                         f"{folder} after the refusal")
        for folder, created in ODD_FOLDERS:
            expect_equal(run_setup_line(rig, package, "/D=" + folder), 0, f"exit code of the setup into {folder}")
            expect_installed(rig, rules.VERSION, folder, created=created)
            started = time.monotonic()
            out = run_entry_command(rig, "QuietUninstallString")
            expect_equal(out, console("exit code 0\n"), f"exit code of the removal from {folder}")
            for made in [folder] + created:
                expect_removed(rig, made, started, f"the removal from {folder}")
            wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))


# A move whose old folder lies below one that the setup made (C:\Old), swapped for a link
# to another program's folder before the move.
LINKED_OLD_DIR = r"C:\Old\Tolmaric"


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_move_through_swapped_parent(bin_dir, template):
    """After an install into C:\\Old\\Tolmaric, C:\\Old is renamed away and a link to another
    folder put in its place, which holds files of the product's names in a Tolmaric
    folder. An upgrade with /D= into another folder: the service runs from the new folder,
    and nothing at the link's target is deleted (the guard holds the whole old path before
    deleting; the link is refused), nor in the real old folder."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        expect_equal(run_setup(rig, os.path.join(bin_dir, SETUP), "/D=" + LINKED_OLD_DIR).code, 0,
                     "exit code of the install")
        expect_installed(rig, rules.VERSION, LINKED_OLD_DIR, created=[r"C:\Old"])
        victim = rig.host_path(r"C:\Victim\Tolmaric")
        os.makedirs(victim)
        for name in SETUP_FILES:
            with open(os.path.join(victim, name), "wb") as bait:
                bait.write(b"another program's " + name.encode())
        before = folder_listing(rig, r"C:\Victim\Tolmaric")
        os.rename(rig.host_path(r"C:\Old"), rig.host_path(r"C:\Old.real"))
        os.symlink(rig.host_path(r"C:\Victim"), rig.host_path(r"C:\Old"))

        done = run_setup(rig, make_setup_package(rig, NEXT_VERSION), f"/D={OTHER_DIR}")
        expect_equal((done.code, done.out), (0, ""), "exit code and output of the move")
        expect_installed(rig, NEXT_VERSION, OTHER_DIR, created=[OTHER_PARENT])
        expect_equal(folder_listing(rig, r"C:\Victim\Tolmaric"), before, "the link's target after the move")
        expect_equal(sorted(os.listdir(rig.host_path(r"C:\Old.real\Tolmaric"))), sorted(SETUP_FILES),
                     "the real old folder after the move")
        expect_information(rig)


def hold_uninstaller(rig):
    """Starts rigctl hold on the installed Uninstall.exe, as a program still reading it
    would, so that tries to delete it fail until the process is ended; returns the
    process once it holds."""
    env = dict(rig.env)
    holder = subprocess.Popen(["wine", os.path.join(rig.bin_dir, "rigctl.exe"), "hold", SETUP_UNINSTALLER,
                               str(HOLD_MS)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    line = holder.stdout.readline().decode("utf-8", errors="replace").strip()
    if line != "held":
        holder.kill()
        raise RigError(f"rigctl hold did not hold {SETUP_UNINSTALLER}: {line!r} {holder.stderr.read()!r}")
    return holder


def run_entry_command(rig, value, env_changes=None):
    """rigctl entry run VALUE, its output in a file of the rig's root: a process that the
    uninstaller leaves behind (the hidden command interpreter) keeps the standard
    streams it inherited open, so a pipe would hold the caller until that one ends too.
    env_changes reach the uninstaller and the programs it runs."""
    out_path = os.path.join(rig.root, "entry.out")
    with open(out_path, "wb") as out:
        done = subprocess.run(["wine", os.path.join(rig.bin_dir, "rigctl.exe"), "entry", "run", value, "60000"],
                              env={**rig.env, **(env_changes or {})}, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=90)
    with open(out_path, "rb") as out:
        text = out.read().decode("utf-8", errors="replace")
    if done.returncode != 0:
        raise RigError(f"rigctl entry run {value} failed ({done.returncode}): {text.strip()}")
    return text


def temporary_folder(rig):
    done = rig.run("cmd", "/c", "echo %TEMP%")
    return done.out.strip()


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "planted-program.exe",
          "radioswitchrig.sys")
def setup_uninstall_planted_ping(bin_dir, template):
    """A ping.exe put into the temporary folder (for SYSTEM that is C:\\Windows\\Temp,
    where users may create files) while Uninstall.exe cannot be deleted at once, so that
    the hidden interpreter waits between tries: the entry's QuietUninstallString still
    ends with 0, the planted program never runs, and the folder goes once Uninstall.exe
    is free. A command interpreter working in that folder does run it: the plant works."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        expect_equal(run_setup(rig, os.path.join(bin_dir, SETUP)).code, 0, "exit code of the install")
        expect_installed(rig, rules.VERSION)
        temp = temporary_folder(rig)
        for folder in (temp, r"C:\windows\temp"):
            shutil.copyfile(os.path.join(bin_dir, "planted-program.exe"),
                            os.path.join(rig.host_path(folder), "ping.exe"))

        holder = hold_uninstaller(rig)
        try:
            out = run_entry_command(rig, "QuietUninstallString")
            expect_equal(out, console("exit code 0\n"), "exit code of the QuietUninstallString")
            # The first delete failed: the interpreter waits between tries with a ping.
            wait_until("a ping between two tries", lambda: rig.program_running("ping.exe") or planted_runs(rig),
                       interval=0.05)
        finally:
            holder.kill()
            holder.wait(timeout=30)
        wait_until("the install folder gone", lambda: not os.path.exists(rig.host_path(INSTALL_DIR)), timeout=20)
        expect_nothing_installed(rig, "the uninstall")
        expect_equal(planted_runs(rig), [], "runs of the planted ping.exe")

        with open(rig.host_path(r"C:\plant-check.cmd"), "w") as check:
            check.write(f'@cd /d "{temp}"\r\n@ping -n 1 127.0.0.1 >nul\r\n')
        rig.run("cmd", "/c", r"C:\plant-check.cmd")
        runs = planted_runs(rig)
        if len(runs) != 1 or not runs[0].startswith("program ") or not runs[0].lower().endswith(r"\temp\ping.exe"):
            raise RigError(f"an interpreter working in {temp} did not run the planted ping.exe: {runs!r}")


@scenario(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def setup_uninstall_swapped_folder(bin_dir, template):
    """Once the entry's QuietUninstallString has returned, while Uninstall.exe is still
    held, the install folder is swapped for a link to another folder that holds an
    Uninstall.exe: the hidden interpreter stops at its next try and deletes nothing
    there, neither the file nor the folder."""
    with Rig(bin_dir, template) as rig:
        prepare_for_setup(rig)
        expect_equal(run_setup(rig, os.path.join(bin_dir, SETUP)).code, 0, "exit code of the install")
        expect_installed(rig, rules.VERSION)
        victim = rig.host_path(r"C:\Victim")
        os.makedirs(victim)
        with open(os.path.join(victim, "Uninstall.exe"), "wb") as bait:
            bait.write(b"another program's uninstaller")

        holder = hold_uninstaller(rig)
        try:
            out = run_entry_command(rig, "QuietUninstallString")
            expect_equal(out, console("exit code 0\n"), "exit code of the QuietUninstallString")
            # Between two tries, while the interpreter waits: the swap is two steps (a
            # rename, then a link), and the next try must meet the link.
            wait_until("the interpreter waiting between tries", lambda: rig.program_running("ping.exe"), timeout=30)
            moved = rig.host_path(INSTALL_DIR + ".moved")
            os.rename(rig.host_path(INSTALL_DIR), moved)
            os.symlink(victim, rig.host_path(INSTALL_DIR))
        finally:
            holder.kill()
            holder.wait(timeout=30)
        wait_until("the end of the hidden command interpreter", lambda: not rig.program_running("cmd.exe"),
                   timeout=60)
        expect_equal(os.path.isdir(victim) and folder_listing(rig, r"C:\Victim"),
                     {"Uninstall.exe": b"another program's uninstaller"}, "the link's target after the uninstall")
        expect_equal(os.path.islink(rig.host_path(INSTALL_DIR)), True, "the link in the install folder's place")
        expect_equal(sorted(os.listdir(moved)), ["Uninstall.exe"], "the real install folder, left alone")
        expect_nothing_installed(rig, "the uninstall")


def remove_template(folder):
    """Takes a template down; one left by an interrupted run too."""
    if not os.path.exists(folder):
        return 0
    return subprocess.run([PREFIX_SCRIPT, "down", folder]).returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", help="the Windows build's output folder")
    parser.add_argument("--template", help="a booted prefix to copy (rig/prefix template)")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--make-template", metavar="DIR")
    parser.add_argument("--remove-template", metavar="DIR")
    parser.add_argument("name", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    if args.remove_template:
        return remove_template(args.remove_template)
    if args.make_template:
        if not args.bin or not os.path.isfile(os.path.join(args.bin, "rigctl.exe")):
            print(f"skipped: the rig is not built in {args.bin}")
            return SKIPPED
        remove_template(args.make_template)
        return subprocess.run([PREFIX_SCRIPT, "template", args.make_template]).returncode
    if args.name not in SCENARIOS or not args.bin:
        parser.error(f"give --bin and one of: {', '.join(SCENARIOS)}")
    function, needs = SCENARIOS[args.name]
    missing = [name for name in needs if not os.path.isfile(os.path.join(args.bin, name))]
    if not os.path.isfile(rules_module(args.bin)):
        missing.append(os.path.relpath(rules_module(args.bin), args.bin))
    if missing:
        print(f"skipped: {', '.join(missing)} not built in {args.bin}")
        return SKIPPED
    load_rules(args.bin)
    started = time.monotonic()
    try:
        function(os.path.abspath(args.bin), args.template)
    except RigError as error:
        print(f"FAILED {args.name} after {time.monotonic() - started:.1f} s: {error}")
        return 1
    except Exception as error:  # a fault of the scenario's own code: its trace, then the same line
        traceback.print_exc(file=sys.stdout)
        print(f"FAILED {args.name} after {time.monotonic() - started:.1f} s: {type(error).__name__}: {error}")
        return 1
    print(f"passed {args.name} in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
