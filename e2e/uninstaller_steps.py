"""What the uninstaller's scenarios expect and read: the records of its log file and of
its console, the names it logs for DIFxAPI's errors, and the calls that the stand-in
DIFXAPI.dll records."""

import re

from service_steps import LOG_FILE, console
from winerig import RigError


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
