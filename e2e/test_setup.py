"""Wine scenarios of the setup package: TolmaricSetup-test.exe /S installs, upgrades
(over a running and a stopped service, with rollback, into another folder, cut short),
and the uninstall entry's command removes the product again, also from folders with
odd names and with a Morvathen.exe that fails, hangs or is slow."""

import os
import time

import pytest

from product import rules
from service_steps import (DIFXAPI, INSTALL_DIR, RIG_INF, SERVICE, SERVICE_EXE, START_ENTRIES, WINE_SECURED_FOLDER,
                           console, expect_information, expect_registration, expect_restarted_by_upgrade, messages,
                           resources, state_answer_entries, version_lines, wait_messages)
from uninstaller_steps import difx_calls, difx_uninstall_call, log_records, uninstaller_run, windows_version
from setup_steps import (KEPT_ASIDE_FOLDER, NEXT_VERSION, OTHER_DIR, OTHER_PARENT, REMOVAL_LIMIT_S, SETUP,
                         SETUP_DESCRIPTION, SETUP_FILES, TEST_REMOVAL_SILENCE_MS, chattr, expect_installed,
                         expect_nothing_installed, expect_old_copy_running, expect_removed, expected_entry,
                         install_first_copy, installed_files, make_setup_package, plugin_folders, prepare_for_setup,
                         run_entry_command, run_setup, run_setup_line, uninstall_entry)
from winerig import expect_equal, wait_until


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll",
                   "radioswitchrig.sys")
def test_setup_install(rig):
    """TolmaricSetup.exe /S on a fresh prefix: exit code 0, nothing printed; the files,
    the service RUNNING on its device, the event source and the uninstall entry; the
    package's own version information."""
    prepare_for_setup(rig)
    done = run_setup(rig, os.path.join(rig.bin_dir, SETUP))
    expect_equal((done.code, done.out), (0, ""), "exit code and output of the silent setup")
    expect_installed(rig, rules.VERSION)
    expect_equal(plugin_folders(rig), [], "plug-in folders left by the setup")
    wait_messages(rig, "service", START_ENTRIES + state_answer_entries(0))
    expect_information(rig)
    expect_equal(resources(rig, os.path.join(rig.bin_dir, SETUP)), version_lines(SETUP_DESCRIPTION, SETUP[:-4]),
                 "version information of TolmaricSetup.exe")


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_setup_upgrade(rig):
    """A package of the next version over the running service: the old process stopped
    with its read cancelled, the files replaced, one service RUNNING on them (registered
    afresh by -install, whose every failure would fail the setup), the entry of the new
    version. Then once more over the stopped service."""
    prepare_for_setup(rig)
    expect_equal(run_setup(rig, os.path.join(rig.bin_dir, SETUP)).code, 0, "exit code of the first install")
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
    expect_restarted_by_upgrade(rig, first_run, "entries of the first run, its stop and the second run")

    done = rig.run("sc", "stop", SERVICE)
    expect_equal(done.code, 0, f"sc stop: {done.out}")
    rig.wait_service(SERVICE, "STOPPED")
    wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))
    done = run_setup(rig, next_package)
    expect_equal(done.code, 0, "exit code of the setup over the stopped service")
    expect_installed(rig, NEXT_VERSION, security=WINE_SECURED_FOLDER)
    expect_information(rig)


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "refusing-tolmaric.exe", "rigctl.exe",
                   "wlanapi-rig.dll", "radioswitchrig.sys")
def test_setup_upgrade_rollback(rig):
    """An upgrade over the running copy that fails after the stop puts the installed copy
    back and starts its service again, and the setup ends with the failure's code: a
    package whose Tolmaric.exe refuses -install (17, also when it ends with exit code 0
    all the same: the service that does not run tells), and a package whose Tolmaric.exe
    cannot replace the installed one, made unchangeable on the host side (16; NSIS itself
    would skip that file and end with 0)."""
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


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "refusing-tolmaric.exe", "rigctl.exe",
                   "wlanapi-rig.dll", "radioswitchrig.sys")
def test_setup_upgrade_other_folder(rig):
    """An upgrade with /D= into another folder: a failing one leaves the old copy running
    in its folder and takes its own files away again; a working one runs the service
    from the new folder and removes the old folder."""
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


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "refusing-tolmaric.exe", "rigctl.exe",
                   "wlanapi-rig.dll", "radioswitchrig.sys")
def test_setup_upgrade_cut_short(rig):
    """An upgrade ended right after the old registration's removal (its -install ends the
    setup, as a power loss would) leaves the installed copy kept aside and no service.
    The package again repairs it: exit code 0, the service runs, and nothing is kept
    aside any more; then the entry's QuietUninstallString ends with 0 and leaves nothing
    of the product, the install folder included."""
    files, _ = install_first_copy(rig)
    ending = make_setup_package(rig, NEXT_VERSION, "refusing-tolmaric.exe")
    # What Wine reports as the exit code of a process that another one ended varies; the
    # state it left tells.
    run_setup(rig, ending, env_changes={"RIG_REFUSAL_END_SETUP": "1"})
    expect_equal(rig.service(SERVICE), None, "the service after the upgrade that was ended")
    kept = {name: data for name, data in installed_files(rig, INSTALL_DIR + "\\" + KEPT_ASIDE_FOLDER).items()}
    expect_equal(kept == {name: data for name, data in files.items()}, True,
                 "the installed copy kept aside by the upgrade that was ended")

    done = run_setup(rig, os.path.join(rig.bin_dir, SETUP))
    expect_equal((done.code, done.out), (0, ""), "exit code and output of the setup after the upgrade that was ended")
    expect_installed(rig, rules.VERSION, security=WINE_SECURED_FOLDER)
    wait_until("the service's read", lambda: rig.switch_state()["open-handles"] == 1)

    started = time.monotonic()
    out = run_entry_command(rig, "QuietUninstallString")
    expect_equal(out, console("exit code 0\n"), "exit code of the QuietUninstallString")
    expect_removed(rig, INSTALL_DIR, started, "the removal")
    wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_setup_uninstall(rig):
    """The entry's QuietUninstallString run as Apps & features runs it, after a silent
    install: exit code 0 once Morvathen.exe has done its four steps, and within 15 s no
    service, no event source, no uninstall keys and no install folder; the log is left."""
    prepare_for_setup(rig)
    expect_equal(run_setup(rig, os.path.join(rig.bin_dir, SETUP)).code, 0, "exit code of the install")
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


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "misbehaving-morvathen.exe", "rigctl.exe",
                   "wlanapi-rig.dll", "radioswitchrig.sys")
def test_setup_uninstall_misbehaving_removal(rig):
    """The QuietUninstallString of a package whose Morvathen.exe misbehaves (the rig's,
    told how by RIG_MORVATHEN) and whose Uninstall.exe lets it print nothing for 3 s: one
    that fails ends the removal with 22, one that falls silent is ended after that time
    and the removal ends with 21, each before anything is deleted; one that prints every
    half second for five seconds is waited for, and the removal ends with 0 and nothing
    left. No run leaves a plug-in folder, the file that took Morvathen.exe's output
    among it."""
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


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
@pytest.mark.rig("--no-interface")
def test_setup_install_without_device(rig):
    """Without a present switch interface the service that -install starts stops at once,
    so the silent setup ends with 17: installed means running. It leaves the files and
    the entry, and the entry's QuietUninstallString removes the copy (0)."""
    prepare_for_setup(rig)
    done = run_setup(rig, os.path.join(rig.bin_dir, SETUP))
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


# Folders with the names an install folder may have that the command interpreter and
# the loader read as more than letters: (folder, the folders the setup makes on the way).
ODD_FOLDERS = {
    "ampersand_caret_brackets": (r"C:\Apps & Tools\Radio ^ (x64)", [r"C:\Apps & Tools"]),
    "bang_comma_equals_accents": ("C:\\a!b,c=d\\T\u00f6lmaric \u00e9", ["C:\\a!b,c=d"]),
}
# Names that the removal could not take: refused before anything is written.
REFUSED_ODD_FOLDERS = {"semicolon": r"C:\Apps;Tools\Tolmaric", "percent": r"C:\Tol%PATH%maric"}


@pytest.mark.wine
@pytest.mark.needs(SETUP, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
@pytest.mark.parametrize("folder", REFUSED_ODD_FOLDERS.values(), ids=REFUSED_ODD_FOLDERS.keys())
def test_setup_odd_folder_names_refused(rig, folder):
    """A name with a ';' or a '%' (which the loader and the command interpreter would
    read as more than a letter) is refused with 13 before anything is written."""
    prepare_for_setup(rig)
    expect_equal(run_setup_line(rig, os.path.join(rig.bin_dir, SETUP), "/D=" + folder),
                 rules.EXIT_FOLDER_NOT_USABLE, f"exit code of the setup into {folder}")
    expect_nothing_installed(rig, f"the setup into {folder}")
    expect_equal(os.path.lexists(rig.host_path(folder.split("\\")[0] + "\\" + folder.split("\\")[1])), False,
                 f"{folder} after the refusal")


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
@pytest.mark.parametrize("folder, created", ODD_FOLDERS.values(), ids=ODD_FOLDERS.keys())
def test_setup_odd_folder_names(rig, folder, created):
    """Every folder name the setup takes is removed completely again by the entry's
    QuietUninstallString: blanks, & ^ ! ( ) , = and letters beyond ASCII, with the
    folders the setup made on the way."""
    prepare_for_setup(rig)
    expect_equal(run_setup_line(rig, os.path.join(rig.bin_dir, SETUP), "/D=" + folder), 0,
                 f"exit code of the setup into {folder}")
    expect_installed(rig, rules.VERSION, folder, created=created)
    started = time.monotonic()
    out = run_entry_command(rig, "QuietUninstallString")
    expect_equal(out, console("exit code 0\n"), f"exit code of the removal from {folder}")
    for made in [folder] + created:
        expect_removed(rig, made, started, f"the removal from {folder}")
    wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))
