"""Wine scenarios of the uninstaller: Morvathen.exe after an install (service, driver
package and keys gone, its log, its console, self-deletion, a second run appending), and
what it asks the stand-in DIFXAPI.dll and logs for every answer that DIFxAPI can give."""

import os
import re

import pytest

from service_steps import (DIFXAPI, INSTALL_DIR, LOG_FILE, RIG_INF, SERVICE, UNINSTALLER_EXE, WINE_CREATED_FOLDER,
                           WINE_SECURED_FOLDER, console, copy_uninstaller, folder_security, start_and_wait_for_read)
from uninstaller_steps import (DIFX_ERROR_NAMES, difx_calls, difx_uninstall_call, driver_records, log_records,
                               uninstaller_console, uninstaller_records, uninstaller_run, windows_version)
from winerig import RigError, expect_equal, wait_until


@pytest.mark.wine
@pytest.mark.needs("Tolmaric.exe", "Morvathen.exe", DIFXAPI, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_uninstall(rig):
    """Morvathen.exe after an install: service gone, driver package uninstalled, keys
    gone, the log in place, the executable deleted; a second run appends."""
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


@pytest.mark.wine
@pytest.mark.needs("Morvathen.exe", DIFXAPI, "rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_difxapi_answers(rig):
    """On a prefix that says Windows 10: GetVersionExW reports Windows 10 to rigprobe, whose
    manifest has the product's compatibility section, and Windows 8 to rigctl, which has
    none; inside Morvathen.exe DIFxAPI is told Windows 10. The stand-in DIFXAPI.dll answers
    each of the device's drivers as the table says: the uninstaller asks for each with no
    flags, and logs each answer and each log event as the host tests have it."""
    done = rig.run("winecfg", "/v", "win10")
    expect_equal(done.code, 0, f"winecfg /v win10: {done.err}")
    version = windows_version(rig)
    expect_equal(version.startswith("10.0."), True, f"the prefix's version {version}")
    done = rig.run(os.path.join(rig.bin_dir, "rigprobe.exe"), "--windows-version")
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
