"""Wine scenarios of the service: Tolmaric.exe installed by hand (-install), started by
Wine's service manager on the rig's switch device and WLAN adapters: its registration,
the switch values and airplane mode, the not-ready wait, stop and removal, no device,
its event source, message table and version information; and the rig itself and the
conformance checks built for Windows."""

import os
import time

import pytest

from product import rules
from service_steps import (CONFORMANCE_DIR, CONFORMANCE_EXE, DIFXAPI, EVENT_SOURCE_KEY, NOT_READY_WAIT_S,
                           REMOVE_CYCLES, SERVICE, SERVICE_DESCRIPTION, SERVICE_EXE, SERVICE_KEY, START_ENTRIES,
                           SWITCH_CLASS, UNINSTALLER_EXE, console, copy_uninstaller, expect_information,
                           expect_registration, install_service, messages, prefix_setting, remove_output, resources,
                           service_messages, start_and_wait_for_read, state_answer_entries, update_entry,
                           version_lines, wait_messages)
from winerig import RigError, expect_equal, wait_until


@pytest.mark.wine
@pytest.mark.needs("rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
@pytest.mark.rig("--adapters", "2")
@pytest.mark.parametrize("args", [[], ["--as-service"]], ids=["console", "service"])
def test_rig_probe(rig, args):
    """The rig itself, from a console process and from a service."""
    # The service manager's wait for a started service to report, as rig/prefix sets it.
    control = rig.registry_values(r"HKLM\System\CurrentControlSet\Control")
    expect_equal(control.get("ServicesPipeTimeout"), ("REG_SZ", prefix_setting("SERVICE_START_TIMEOUT_MS")),
                 "the service manager's start wait")
    done = rig.run(os.path.join(rig.bin_dir, "rigprobe.exe"), *args, timeout=90)
    lines = done.out.replace("\r\n", "\n").splitlines()
    if done.code != 0 or "probe passed" not in lines:
        raise RigError(f"rigprobe {' '.join(args)} failed ({done.code}):\n{done.out}{done.err}")
    wlan = [line for line in lines if line.startswith("note wlanapi.dll loaded from")]
    expect_equal(wlan, [r"note wlanapi.dll loaded from C:\windows\system32\wlanapi.dll"],
                 "the wlanapi.dll that rigprobe loaded")


@pytest.mark.wine
@pytest.mark.needs("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_install_and_start(rig):
    """-install registers the service as it should be, and the started service finds
    the device, runs, and turns the radio off because the device answers 2."""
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


@pytest.mark.wine
@pytest.mark.needs("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
@pytest.mark.rig("--adapters", "2")
def test_switch_values(rig):
    """Delivered values turn both adapters off and on by the mapping; airplane mode on
    leaves them alone; another value of the airplane key does not."""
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


@pytest.mark.wine
@pytest.mark.needs("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_not_ready_without_resume(rig):
    """A not-ready read with no resume: the wait runs out, no state request follows,
    and reading goes on."""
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


@pytest.mark.wine
@pytest.mark.needs("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_stop_and_remove(rig):
    """sc stop with a read pending ends the service and its process; -remove then
    deletes it. -remove of a running service stops it first, cycle after cycle."""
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
        expect_equal(done.out, console(rules.SERVICE_INSTALLED_LINE + "\n"), f"-install of cycle {cycle}")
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


@pytest.mark.wine
@pytest.mark.needs("Tolmaric.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
@pytest.mark.rig("--no-interface")
def test_no_device(rig):
    """Without a present switch interface the service stops cleanly at once."""
    install_service(rig)
    expect_equal(rig.wait_service(SERVICE, "STOPPED"), ("STOPPED", 0), "state and exit code")
    wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))
    expect_equal(messages(rig, "service"), ["Vesquin in OnStart", "Cannot open device!"], "entries")
    expect_equal(sorted(service_messages(rig)), ["service"], "threads that wrote entries")
    expect_information(rig)


@pytest.mark.wine
@pytest.mark.needs("conformance.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_conformance(rig):
    """The conformance checks (conformance/) under Wine, in the world their fixture
    expects: the rig's device, a second one whose interface is not present."""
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


@pytest.mark.wine
@pytest.mark.needs("Tolmaric.exe", "Morvathen.exe", DIFXAPI, "rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll",
                   "radioswitchrig.sys")
def test_event_source_and_version(rig):
    """-install registers the event source and the description; the service's own
    message table turns each entry's insertion strings back into the entry's text; both
    programs carry their version information; -remove and the uninstaller take the
    event source away with the service."""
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
    expect_equal(done.out, console(rules.SERVICE_INSTALLED_LINE + "\n"), "-install again")
    expect_equal(rig.registry_values(EVENT_SOURCE_KEY) is not None, True, "the event source after -install")
    # Running with its read pending, so that the uninstaller's stop request is accepted.
    rig.wait_service(SERVICE, "RUNNING")
    rig.rigctl("switch", "wait-read", "20000", timeout=40)
    done = rig.run(UNINSTALLER_EXE, timeout=120)
    expect_equal(done.code, 0, f"exit code of Morvathen.exe (output {done.out!r})")
    expect_equal(rig.service(SERVICE), None, "the service after the uninstaller")
    expect_equal(rig.registry_values(EVENT_SOURCE_KEY), None, "the event source after the uninstaller")
