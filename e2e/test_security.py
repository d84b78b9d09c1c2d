"""Wine scenarios of what a user with a standard account could plant, swap or link: the
uninstaller's log folder as a link, install folders refused for what others could
change in them or on their path, DLLs and programs planted beside the programs or in
the temporary folder, the install folder or a parent swapped for a link while the setup
or the removal runs. Each shows that the product does not take the bait, and that the
bait itself works."""

import os
import re
import shutil

import pytest

from product import rules
from service_steps import (DIFXAPI, INSTALL_DIR, RIG_INF, SERVICE, SERVICE_EXE, START_ENTRIES, UNINSTALLER_EXE,
                           WINE_CREATED_FOLDER, WINE_SECURED_FOLDER, console, copy_uninstaller, expect_information,
                           folder_security, remove_output, state_answer_entries, wait_messages)
from uninstaller_steps import uninstaller_console, uninstaller_run
from setup_steps import (NATIVE_COMCTL32, NEXT_VERSION, OTHER_DIR, OTHER_PARENT, PUBLIC_DOWNLOADS, REMOVAL_LIMIT_S,
                         SETUP, SETUP_FILES, expect_installed, expect_nothing_installed, folder_listing,
                         hold_uninstaller, make_setup_package, plant_comctl32, plant_wlanapi, planted_runs,
                         prepare_for_setup, run_entry_command, run_setup, temporary_folder)
from winerig import RigError, expect_equal, wait_until


@pytest.mark.wine
@pytest.mark.needs("Morvathen.exe", DIFXAPI, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_uninstall_linked_log_folder(rig):
    """C:\\Ulvo planted as a link to another folder: Morvathen.exe says so in one line,
    writes nothing there and does the rest of its work. (Wine opens through a Unix
    symbolic link even when asked for the link itself; its name still shows it.)"""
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


# (options, exit code, folder that must not exist afterwards)
REFUSALS = {
    "default_folder_a_file": ((), rules.EXIT_FOLDER_NOT_WRITABLE, None),
    "relative": (("/D=Tolmaric",), rules.EXIT_FOLDER_NOT_USABLE, None),
    # Wine quotes an argument with a blank: the program sees "/D=C:\...".
    "quoted": ((r"/D=C:\Program Files\Elsewhere",), rules.EXIT_FOLDER_NOT_USABLE, r"C:\Program Files\Elsewhere"),
    "percent": ((r"/D=C:\Tol%PATH%maric",), rules.EXIT_FOLDER_NOT_USABLE, r"C:\Tol%PATH%maric"),
}


@pytest.mark.wine
@pytest.mark.needs(SETUP, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
@pytest.mark.parametrize("options, code, folder", REFUSALS.values(), ids=REFUSALS.keys())
def test_setup_refusals(rig, options, code, folder):
    """The silent setup refuses, with its exit code and nothing installed: an install
    folder that cannot be created (a file stands in its place), a /D= folder that NSIS
    itself would drop for the default (a relative one, one in quotation marks) and one
    whose path holds a '%'."""
    prepare_for_setup(rig)
    with open(rig.host_path(INSTALL_DIR), "wb") as blocker:
        blocker.write(b"not a folder")
    done = run_setup(rig, os.path.join(rig.bin_dir, SETUP), *options)
    expect_equal((done.code, done.out), (code, ""), f"exit code and output of the setup with {options}")
    expect_nothing_installed(rig, f"the setup with {options}")
    if folder:
        expect_equal(os.path.exists(rig.host_path(folder)), False, f"{folder} after the setup")
    with open(rig.host_path(INSTALL_DIR), "rb") as blocker:
        expect_equal(blocker.read(), b"not a folder", "the file in the install folder's place")


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "rigprobe.exe", "wlanapi-rig.dll",
                   "planted-wlanapi.dll", "radioswitchrig.sys")
def test_setup_planted_wlanapi(rig):
    """A wlanapi.dll put into the install folder, one that records every process that
    loads it: before the setup, the setup refuses the folder (32) and writes nothing;
    after the install (Wine lets anybody write there; Windows would let only
    administrators), neither -remove and -install of the installed program nor the
    service the service manager starts again loads it, and the service still follows
    the switch with the system folder's library. A program that imports wlanapi.dll and
    runs from that folder does load it: the plant works."""
    prepare_for_setup(rig)
    package = os.path.join(rig.bin_dir, SETUP)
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
    expect_equal((done.code, done.out), (0, console(rules.SERVICE_INSTALLED_LINE + "\n")),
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


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "planted-comctl32.dll",
                   "BenchMinimalSetup.exe", "radioswitchrig.sys")
def test_setup_planted_comctl32(rig):
    """A COMCTL32.dll that records every process that loads it, with Windows' order
    imitated (WINEDLLOVERRIDES=comctl32=n,b): beside the package in a public folder, the
    package started from there installs (0) without loading it; in the install folder,
    the entry's QuietUninstallString removes everything (0) without loading it. Both NSIS
    stubs take COMCTL32.dll through their manifest's Common-Controls 6 dependency. An
    NSIS package without that dependency, started from the same folder, does load it:
    the plant works."""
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


# The folders the refusal scenarios plant, and that no refused setup may change.
WATCHED_FOLDERS = [r"C:\Target", r"C:\ParentTarget", r"C:\Foreign", r"C:\Tools\Tolmaric", r"C:\Victim",
                   r"C:\Hardlinked", r"C:\ForeignParent", r"C:\OpenParent"]


@pytest.fixture
def planted_folders(rig):
    """Folders that users could change, each the install folder or a folder on its path
    in one of the refusals: links, folders of another account, a folder open to
    Everyone, a folder with a user's file, one with a second name of another file."""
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
    return {folder: folder_listing(rig, folder) for folder in WATCHED_FOLDERS}


# The install folder given with /D=: the exit code of its refusal.
FOLDER_REFUSALS = {
    "linked": (r"C:\Linked", rules.EXIT_FOLDER_LINKED),
    "linked_parent": (r"C:\LinkedParent\Tolmaric", rules.EXIT_FOLDER_LINKED),
    "foreign": (r"C:\Foreign", rules.EXIT_FOLDER_FOREIGN_OWNER),
    "foreign_parent": (r"C:\ForeignParent\Tolmaric", rules.EXIT_FOLDER_FOREIGN_OWNER),
    "open_parent": (r"C:\OpenParent\Tolmaric", rules.EXIT_FOLDER_OPEN_TO_OTHERS),
    "foreign_file": (r"C:\Tools\Tolmaric", rules.EXIT_FOLDER_FOREIGN_FILES),
    "hard_link": (r"C:\Hardlinked", rules.EXIT_FOLDER_FOREIGN_FILES),
    "dot_dot": (r"C:\Tools\..\Tolmaric", rules.EXIT_FOLDER_NOT_USABLE),
}


@pytest.mark.wine
@pytest.mark.needs(SETUP, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
@pytest.mark.parametrize("folder, code", FOLDER_REFUSALS.values(), ids=FOLDER_REFUSALS.keys())
def test_setup_folder_refusals(rig, planted_folders, folder, code):
    """The silent setup refuses an install folder that users could change, with its exit
    code and nothing written or changed: the folder a link (30), a folder on its path a
    link (30), the folder or a folder on its path owned by another account (31; a folder
    of another Unix user, which Wine reports as owned by S-1-5-7), a folder on its path
    that gives Everyone full control (34; Unix mode 777), the folder holding a file that is
    not the product's (32), a product-named file that is a second name of a file
    elsewhere (32), and a path with a ".." step (13)."""
    prepare_for_setup(rig)
    foreign = os.stat(rig.host_path(r"C:\Foreign"))
    done = run_setup(rig, os.path.join(rig.bin_dir, SETUP), "/D=" + folder)
    expect_equal((done.code, done.out), (code, ""), f"exit code and output of the setup into {folder}")
    expect_nothing_installed(rig, f"the setup into {folder}")
    expect_equal({folder: folder_listing(rig, folder) for folder in WATCHED_FOLDERS}, planted_folders,
                 "the folders afterwards")
    after = os.stat(rig.host_path(r"C:\Foreign"))
    expect_equal((after.st_uid, after.st_mode), (foreign.st_uid, foreign.st_mode), "C:\\Foreign's owner and mode")
    expect_equal(os.path.exists(rig.host_path(r"C:\LinkedParent\Tolmaric")), False, "a folder through the link")
    expect_equal(os.path.exists(rig.host_path(r"C:\Tolmaric")), False, "C:\\Tolmaric")


@pytest.mark.wine
@pytest.mark.needs(SETUP, "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_setup_new_path_descriptor(rig):
    """A folder of its own on a new path gets the descriptor, as Wine keeps it, and so do
    the folders the setup creates on the way."""
    prepare_for_setup(rig)
    # The folders on the way are created with the descriptor, the install folder is
    # given it once more; Wine keeps only Unix permissions, and the mode it makes of
    # the descriptor depends on the folder above: below these folders, whose mode
    # lets nobody else in, not even Everyone's read and execute is left.
    done = run_setup(rig, os.path.join(rig.bin_dir, SETUP), r"/D=C:\Apps\Radio\Tolmaric")
    expect_equal(done.code, 0, "exit code of the setup into a new path")
    for folder in (r"C:\Apps", r"C:\Apps\Radio", r"C:\Apps\Radio\Tolmaric"):
        expect_equal(folder_security(rig, folder), WINE_CREATED_FOLDER, f"{folder} as Wine keeps its descriptor")


# A move whose old folder lies below one that the setup made (C:\Old), swapped for a link
# to another program's folder before the move.
LINKED_OLD_DIR = r"C:\Old\Tolmaric"


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "rigctl.exe", "wlanapi-rig.dll",
                   "radioswitchrig.sys")
def test_setup_move_through_swapped_parent(rig):
    """After an install into C:\\Old\\Tolmaric, C:\\Old is renamed away and a link to another
    folder put in its place, which holds files of the product's names in a Tolmaric
    folder. An upgrade with /D= into another folder: the service runs from the new folder,
    and nothing at the link's target is deleted (the guard holds the whole old path before
    deleting; the link is refused), nor in the real old folder."""
    prepare_for_setup(rig)
    expect_equal(run_setup(rig, os.path.join(rig.bin_dir, SETUP), "/D=" + LINKED_OLD_DIR).code, 0,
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


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "planted-program.exe",
                   "radioswitchrig.sys")
def test_setup_uninstall_planted_ping(rig):
    """A ping.exe put into the temporary folder (for SYSTEM that is C:\\Windows\\Temp,
    where users may create files) while Uninstall.exe cannot be deleted at once, so that
    the hidden interpreter waits between tries: the entry's QuietUninstallString still
    ends with 0, the planted program never runs, and the folder goes once Uninstall.exe
    is free. A command interpreter working in that folder does run it: the plant works."""
    prepare_for_setup(rig)
    expect_equal(run_setup(rig, os.path.join(rig.bin_dir, SETUP)).code, 0, "exit code of the install")
    expect_installed(rig, rules.VERSION)
    temp = temporary_folder(rig)
    for folder in (temp, r"C:\windows\temp"):
        shutil.copyfile(os.path.join(rig.bin_dir, "planted-program.exe"),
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


@pytest.mark.wine
@pytest.mark.needs(SETUP, "Tolmaric.exe", "Morvathen.exe", "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys")
def test_setup_uninstall_swapped_folder(rig):
    """Once the entry's QuietUninstallString has returned, while Uninstall.exe is still
    held, the install folder is swapped for a link to another folder that holds an
    Uninstall.exe: the hidden interpreter stops at its next try and deletes nothing
    there, neither the file nor the folder."""
    prepare_for_setup(rig)
    expect_equal(run_setup(rig, os.path.join(rig.bin_dir, SETUP)).code, 0, "exit code of the install")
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
