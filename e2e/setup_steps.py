"""The setup package's steps for the scenarios: a silent run, a package of another
version made as the build makes its own, the uninstall entry as the setup writes it,
what an install leaves and what a failed upgrade must leave, the entry's command run
as Apps & features runs it, and the planted files that the security scenarios use."""

import os
import re
import shutil
import subprocess
import time

from product import rules
from service_steps import (DIFXAPI, EVENT_SOURCE_KEY, INSTALL_DIR, SERVICE, START_ENTRIES, UPGRADE_STOP_ENTRIES,
                           WINE_CREATED_FOLDER, as_reg_shows, expect_registration, folder_security, state_answer_entries,
                           wait_messages)
from winerig import RigError, expect_equal, wait_until


# The test build's package: it ships the rig's stand-in DIFXAPI.dll, and says so.
SETUP = "TolmaricSetup-test.exe"
SETUP_UNINSTALLER = INSTALL_DIR + r"\Uninstall.exe"
UNINSTALL_ENTRY = "HKLM\\" + rules.UNINSTALL_KEY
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
        "DisplayName": ("REG_SZ", rules.PRODUCT_NAME),
        "DisplayVersion": ("REG_SZ", version),
        "Publisher": ("REG_SZ", rules.COMPANY_NAME),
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
    expect_equal(runs[-len(first_run) - len(UPGRADE_STOP_ENTRIES):], UPGRADE_STOP_ENTRIES + first_run,
                 f"the service's last entries after {what}: stopped, then started again")
    # The switch works: the running service reads it and turns the radio.
    radio = "off" if rig.wlan_radios() == ["on"] else "on"
    rig.rigctl("switch", "deliver", "0" if radio == "off" else "1")
    wait_until(f"the radio {radio} after {what}", lambda: rig.wlan_radios() == [radio])


# A folder without a blank: Wine passes /D= to the setup unquoted only then.
OTHER_PARENT = r"C:\Moved"
OTHER_DIR = OTHER_PARENT + r"\Tolmaric"


# Where an upgrade keeps the installed copy until the new one runs.
KEPT_ASIDE_FOLDER = "~TolmaricSetup.previous"


def expect_removed(rig, folder, started, what):
    """After the entry's QuietUninstallString ended with 0: nothing of the product, and
    within the removal's limit not the folder either."""
    expect_nothing_installed(rig, what)
    wait_until(f"{folder} gone after {what}", lambda: not os.path.exists(rig.host_path(folder)),
               timeout=max(0.0, REMOVAL_LIMIT_S - (time.monotonic() - started)))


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


# Windows' order for a DLL that is no KnownDLL: the program's folder before the system's
# copy (Wine prefers its builtin unless told otherwise).
NATIVE_COMCTL32 = {"WINEDLLOVERRIDES": "comctl32=n,b"}
PUBLIC_DOWNLOADS = r"C:\Users\Public\Downloads"


def plant_comctl32(rig, folder):
    """Puts the planted COMCTL32.dll into a folder of the prefix."""
    target = rig.host_path(folder)
    os.makedirs(target, exist_ok=True)
    shutil.copyfile(os.path.join(rig.bin_dir, "planted-comctl32.dll"), os.path.join(target, "COMCTL32.dll"))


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
