"""What the Wine scenarios of every subject share: the product's names and places (from
its rules, as the Windows build generated them), the service's event entries as the
rig's trace shows them, its installation and registration, and how a folder's
descriptor reads back under Wine. A module imports this only once the rules are loaded
(conftest.py does that before any module is collected)."""

import os
import re

from product import rules
from winerig import PREFIX_SCRIPT, RigError, expect_equal, wait_until

SERVICE = rules.SERVICE_NAME
INSTALL_DIR = r"C:\Program Files" + "\\" + rules.DEFAULT_FOLDER_NAME
SERVICE_EXE = INSTALL_DIR + r"\Tolmaric.exe"
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services" + "\\" + SERVICE
EVENT_SOURCE_KEY = r"HKLM\System\CurrentControlSet\Services\EventLog\Application" + "\\" + SERVICE
SERVICE_DESCRIPTION = rules.SERVICE_DESCRIPTION
UNINSTALLER_EXE = INSTALL_DIR + r"\Morvathen.exe"
# The uninstaller's log, in the root of the Windows drive.
LOG_FILE = "C:\\" + rules.LOG_FILE
# What Wine's SetupAPI gives as the INF path of the rig's driver (with its forward slash).
RIG_INF = "C:/windows/inf\\radioswitchrig.inf"
# The DIFXAPI.dll that the package ships beside Morvathen.exe; in the test build the
# rig's stand-in, which records what it was asked (rigctl difx calls).
DIFXAPI = "DIFXAPI.dll"
# A not-ready read waits at most this many sleeps of 1 s for a resume.
NOT_READY_WAIT_S = rules.NOT_READY_WAIT_S
# Install/remove cycles of the running service in the stop scenario.
REMOVE_CYCLES = 5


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


# What an upgrade's stop adds to the old copy's entries before the new copy's start.
UPGRADE_STOP_ENTRIES = ["Vesquin in OnStop", "Cannot read device!"]


def expect_restarted_by_upgrade(rig, first_run, what):
    """The service's entries are the old copy's run, its stop by the upgrade and the new
    copy's run (the same entries as the first), and the stop cancelled one read."""
    second_run = UPGRADE_STOP_ENTRIES + first_run
    wait_until("the entries of the restarted service",
               lambda: len(rig.events(SERVICE)) >= len(first_run + second_run))
    expect_equal([e.message for e in rig.events(SERVICE)], first_run + second_run, what)
    expect_equal(rig.switch_state()["reads-cancelled"], 1, "reads cancelled by the upgrade's stop")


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
    expect_equal((done.code, done.out), (0, console(rules.SERVICE_INSTALLED_LINE + "\n")), "Tolmaric.exe -install")


# What -install registers, as Wine's service manager keeps it.
SERVICE_REGISTRATION = {
    "Type": ("REG_DWORD", "0x10"),
    "Start": ("REG_DWORD", "0x2"),
    "ErrorControl": ("REG_DWORD", "0x0"),
    # Wine's service manager stores the path as REG_SZ (Windows: REG_EXPAND_SZ).
    "ImagePath": ("REG_SZ", f'"{SERVICE_EXE}"'),
    "DependOnService": ("REG_MULTI_SZ", "WlanSvc"),
    "ObjectName": ("REG_SZ", "LocalSystem"),
    "DisplayName": ("REG_SZ", SERVICE),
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


def remove_output(stopping):
    """What -remove prints: with a running service the stop line (any number of dots:
    one per second the service still reports STOP_PENDING) and the stopped line."""
    stop = r"Stopping Tolmaric\.\.*\r\nTolmaric is stopped\.\r\n" if stopping else ""
    return re.compile(rf"^{stop}Tolmaric is removed\.\r\n$")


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


CONFORMANCE_DIR = r"C:\Program Files\Tolmaric Conformance"
CONFORMANCE_EXE = CONFORMANCE_DIR + r"\conformance.exe"
SWITCH_CLASS = "{248801f3-19f5-472c-a8ae-36085db2c0a5}"


def resources(rig, path, *insertion_strings):
    """What rigprobe reads of a program's resources as Windows' tools do: message 0 of
    its message table formatted with the insertion strings, and its version information."""
    done = rig.run(os.path.join(rig.bin_dir, "rigprobe.exe"), "--resources", path, *insertion_strings)
    if done.code != 0:
        raise RigError(f"rigprobe --resources {path} failed ({done.code}): {done.err.strip()}")
    return done.out.replace("\r\n", "\n").splitlines()


def version_lines(description, name):
    return ["version translation: 040904b0", f"version CompanyName: {rules.COMPANY_NAME}", f"version FileDescription: {description}",
            f"version FileVersion: {rules.VERSION}", f"version InternalName: {name}",
            f"version OriginalFilename: {name}.exe", f"version ProductName: {rules.PRODUCT_NAME}",
            f"version ProductVersion: {rules.VERSION}", f"version fixed: {rules.VERSION} {rules.VERSION}"]
