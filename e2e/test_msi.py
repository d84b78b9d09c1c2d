"""Wine scenarios of the Windows Installer package (Tolmaric-test.msi of the Windows build)
with Wine's msiexec, on the rig's stand-in switch device and WLAN adapter:

    python3 -m pytest e2e -k msi_upgrade --bin build/windows/bin

Every msiexec run writes its /l*v log; a scenario that fails keeps those logs in
TOLMARIC_E2E_LOGS/<scenario> (default: build/e2e-logs of this checkout)."""

import os
import re
import shutil
import subprocess
import uuid

import pytest

from product import rules
from service_steps import (DIFXAPI, INSTALL_DIR, RIG_INF, SERVICE, SERVICE_KEY, START_ENTRIES, expect_information,
                           expect_restarted_by_upgrade, state_answer_entries, wait_messages)
from setup_steps import (SETUP, UNINSTALL_ENTRY, expect_installed, expect_nothing_installed, expect_running_copy,
                         installed_files, prepare_for_setup, run_setup)
from uninstaller_steps import difx_calls, difx_uninstall_call, log_records, uninstaller_run, windows_version
from winerig import REPO, RigError, expect_equal, wait_until

LOGS = os.environ.get("TOLMARIC_E2E_LOGS", os.path.join(REPO, "build", "e2e-logs"))

MSI = "Tolmaric-test.msi"
ACTIONS = "TolmaricMsiActions.dll"
MSI_FILES = ["DIFXAPI.dll", "Morvathen.exe", "Tolmaric.exe"]
# Where the scenarios put packages and logs in the prefix.
PACKAGES = "C:\\packages"
MSI_LOGS = "C:\\msi-logs"
# msiexec's exit codes (Windows Installer's: success, fatal error during installation).
ERROR_SUCCESS = 0
ERROR_INSTALL_FAILURE = 1603
OLDER_VERSION = "0.9.0.0"
UNINSTALL_KEYS = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
# What every scenario of the package runs.
needs_msi = pytest.mark.needs(MSI, ACTIONS, "Tolmaric.exe", "Morvathen.exe", DIFXAPI, "refusing-tolmaric.exe",
                              "rigctl.exe", "wlanapi-rig.dll", "radioswitchrig.sys", SETUP)


def product_code(version):
    """The ProductCode of a package of that version, as make_msi.py derives it."""
    upgrade_code = uuid.UUID(rules.MSI_UPGRADE_CODE.strip("{}"))
    return "{" + str(uuid.uuid5(upgrade_code, f"ProductCode {version}")).upper() + "}"


class Machine:
    """A rig prefix with the packages and msiexec runs of one scenario."""

    def __init__(self, rig):
        self.rig = rig
        os.makedirs(rig.host_path(PACKAGES))
        os.makedirs(rig.host_path(MSI_LOGS))
        self.runs = 0

    def package(self, version=None, tolmaric="Tolmaric.exe", source=None, label=None):
        """The build's package (no version given), or one of another version, another
        Tolmaric.exe or another WiX source made as the build makes it (unsigned), in the
        prefix."""
        if version is None:
            name = MSI
            shutil.copyfile(os.path.join(self.rig.bin_dir, MSI), self.rig.host_path(PACKAGES + "\\" + name))
            return PACKAGES + "\\" + name
        label = label or f"{version}-{os.path.splitext(tolmaric)[0]}"
        programs = os.path.join(self.rig.root, f"msi-programs-{label}")
        os.makedirs(programs)
        shutil.copy2(os.path.join(self.rig.bin_dir, tolmaric), os.path.join(programs, "Tolmaric.exe"))
        shutil.copy2(os.path.join(self.rig.bin_dir, "Morvathen.exe"), os.path.join(programs, "Morvathen.exe"))
        name = f"Tolmaric-test-{label}.msi"
        done = subprocess.run([*rules.MSI_COMMAND, "--version", version, "--programs", programs,
                               "--difxapi", os.path.join(self.rig.bin_dir, DIFXAPI),
                               "--actions", os.path.join(self.rig.bin_dir, ACTIONS),
                               "--test-build", "--work", os.path.join(self.rig.root, f"msi-work-{label}"),
                               "--output", self.rig.host_path(PACKAGES + "\\" + name),
                               *(["--source", source] if source else [])],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        if done.returncode != 0:
            raise RigError(f"make_msi.py of version {version} failed ({done.returncode}):\n{done.stdout}")
        return PACKAGES + "\\" + name

    def msiexec(self, option, package, what, properties=()):
        """msiexec OPTION PACKAGE /qn [PROPERTY=VALUE...] with its /l*v log; returns the exit
        code and the log."""
        self.runs += 1
        log = f"{MSI_LOGS}\\{self.runs:02d}-{what.replace(' ', '-')}.log"
        # Wine hands a Unix parent only the low 8 bits of an exit code (1603 arrives as 67):
        # a batch file's command interpreter reads the whole code and says it.
        batch = f"{PACKAGES}\\run-{self.runs:02d}.cmd"
        with open(self.rig.host_path(batch), "w", newline="\r\n") as f:
            f.write(f'@msiexec {option} "{package}" /qn /l*v "{log}" {" ".join(properties)}\n'
                    f'@echo exit code %ERRORLEVEL%\n')
        done = self.rig.run("cmd", "/c", batch, timeout=180)
        said = re.search(r"^exit code (-?\d+)\r?$", done.out, re.MULTILINE)
        if not said:
            raise RigError(f"msiexec {option} {package} ({what}) said no exit code: {done.out!r} {done.err!r}")
        code = int(said.group(1))
        print(f"msiexec {option} {package} /qn ({what}): exit code {code}")
        with open(self.rig.host_path(log), "rb") as f:
            data = f.read()
        text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("utf-8", errors="replace")
        return code, text


@pytest.fixture
def machine(request, rig):
    """The test's prefix (the rig fixture, its rig marker saying what rigctl setup gets),
    with its msiexec logs kept when the scenario fails."""
    failed_before = request.session.testsfailed
    # The rig's stand-in of the setup package's entry goes: the package would take it for
    # an installed copy of TolmaricSetup.exe.
    prepare_for_setup(rig)
    yield Machine(rig)
    if request.session.testsfailed > failed_before:
        kept = os.path.join(LOGS, request.node.name)
        shutil.rmtree(kept, ignore_errors=True)
        shutil.copytree(rig.host_path(MSI_LOGS), kept)
        print(f"msiexec logs kept in {kept}")


def log_lines(log):
    """The lines the custom actions wrote into the log, without the engine's prefixes."""
    return [line[line.index("Tolmaric: "):].rstrip() for line in log.splitlines() if "Tolmaric: " in line]


def arp_entries(rig):
    """The engine's uninstall entries of the product: {ProductCode: DisplayVersion}."""
    done = rig.run("reg", "query", UNINSTALL_KEYS)
    entries = {}
    for line in done.out.splitlines():
        name = line.strip().rsplit("\\", 1)[-1]
        if name.startswith("{"):
            values = rig.registry_values(f"{UNINSTALL_KEYS}\\{name}") or {}
            if values.get("DisplayName") == ("REG_SZ", "Tolmaric"):
                entries[name] = values.get("DisplayVersion", (None, None))[1]
    return entries


def expect_msi_copy(rig, version):
    """The package's copy: its three files, the service registered by -install and RUNNING
    with a read pending, its event source, one entry of the engine with the version and
    none of the setup package."""
    expect_equal(sorted(os.listdir(rig.host_path(INSTALL_DIR))), MSI_FILES, "files in the install folder")
    expect_running_copy(rig, INSTALL_DIR)
    expect_equal(arp_entries(rig), {product_code(version): version}, "the engine's uninstall entries")
    expect_equal(rig.registry_values(UNINSTALL_ENTRY), None, "the setup package's entry")


def installed_lines(folder=INSTALL_DIR):
    return [f'Tolmaric: "{folder}\\Tolmaric.exe" -install ended with exit code 0.',
            f'Tolmaric: The service Tolmaric runs from "{folder}\\Tolmaric.exe".']


@pytest.mark.wine
@needs_msi
def test_msi_install(machine):
    """msiexec /i /qn: exit 0, the files, the service RUNNING on its device with its
    entries, one entry of the engine; the log says what the custom action did."""
    rig = machine.rig
    code, log = machine.msiexec("/i", machine.package(), "install")
    expect_equal(code, ERROR_SUCCESS, "exit code of msiexec /i")
    expect_msi_copy(rig, rules.VERSION)
    for name in MSI_FILES:
        with open(os.path.join(rig.bin_dir, name), "rb") as built:
            expect_equal(installed_files(rig)[name] == built.read(), True, f"installed {name} is the one built")
    wait_messages(rig, "service", START_ENTRIES + state_answer_entries(0))
    expect_information(rig)
    expect_equal(log_lines(log), installed_lines(), "the custom actions' lines in the log")


@pytest.mark.wine
@needs_msi
def test_msi_remove(machine):
    """msiexec /x /qn after the install: exit 0, Morvathen.exe's four steps (the rig's driver
    package handed to DIFxAPI, both keys gone, its log), then nothing of the product left:
    no service, event source, entries, files or folder."""
    rig = machine.rig
    package = machine.package()
    expect_equal(machine.msiexec("/i", package, "install")[0], ERROR_SUCCESS, "exit code of msiexec /i")
    rig.wait_service(SERVICE, "RUNNING")
    code, log = machine.msiexec("/x", package, "remove")
    expect_equal(code, ERROR_SUCCESS, "exit code of msiexec /x")
    expect_nothing_installed(rig, "msiexec /x")
    expect_equal(arp_entries(rig), {}, "the engine's uninstall entries after the removal")
    expect_equal(os.path.exists(rig.host_path(INSTALL_DIR)), False, "the install folder after the removal")
    expect_equal(rig.rigctl("keys", "show"), "", "uninstall keys after the removal")
    expect_equal(log_records(rig), uninstaller_run(RIG_INF), "the uninstaller's log")
    expect_equal(difx_calls(rig),
                 ["callback set", difx_uninstall_call(RIG_INF, windows_version(rig)),
                  "callback cleared"], "what the installed Morvathen.exe asked DIFxAPI")
    expect_equal(log_lines(log), [f'Tolmaric: "{INSTALL_DIR}\\Morvathen.exe" ended with exit code 0.',
                                  "Tolmaric: The service Tolmaric is removed and its process has ended."],
                 "the custom actions' lines in the log")
    wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))


@pytest.mark.wine
@needs_msi
def test_msi_upgrade(machine):
    """An older package's copy, running, replaced by the build's in one msiexec /i: the old
    service stopped with its read cancelled and removed (its driver package left alone),
    the new one installed and RUNNING on the new files, one entry of the engine. (A package
    that differs in the fourth part of its version only is not found by Wine's engine: see
    docs/windows-test-plan.md.)"""
    rig = machine.rig
    expect_equal(machine.msiexec("/i", machine.package(OLDER_VERSION), "older")[0], ERROR_SUCCESS,
                 "exit code of the older package's install")
    expect_msi_copy(rig, OLDER_VERSION)
    first_run = START_ENTRIES + state_answer_entries(0)
    wait_messages(rig, "service", first_run)

    code, log = machine.msiexec("/i", machine.package(), "upgrade")
    expect_equal(code, ERROR_SUCCESS, "exit code of the upgrade")
    expect_msi_copy(rig, rules.VERSION)
    expect_restarted_by_upgrade(rig, first_run, "entries of the old copy's run, its stop and the new copy's run")
    expect_equal(difx_calls(rig), [], "what DIFxAPI was asked during the upgrade")
    expect_equal(log_lines(log), ["Tolmaric: The service Tolmaric is removed and its process has ended.",
                                  *installed_lines()], "the custom actions' lines in the upgrade's log")


@pytest.mark.wine
@needs_msi
@pytest.mark.parametrize("tolmaric, reason", [
    pytest.param("refusing-tolmaric.exe",
                 f'Tolmaric: "{INSTALL_DIR}\\Tolmaric.exe" -install ended with exit code 1.', id="install_refused"),
    pytest.param("Tolmaric.exe",
                 "Tolmaric: The service Tolmaric is STOPPED, not RUNNING (its exit code 0); the Application event log "
                 "has its entries.", id="no_switch_device", marks=pytest.mark.rig("--no-interface")),
])
def test_msi_failing_install(machine, tolmaric, reason):
    """A package whose -install fails (the rig's refusing Tolmaric.exe), and the build's on a
    machine without the switch device (its service stops at once): 1603 with the reason in
    the log, and the install rolled back: no files, no folder, no service, no event source,
    no entry."""
    rig = machine.rig
    package = machine.package() if tolmaric == "Tolmaric.exe" else machine.package(rules.VERSION, tolmaric)
    code, log = machine.msiexec("/i", package, "failing install")
    expect_equal(code, ERROR_INSTALL_FAILURE, "exit code of the failing install")
    lines = log_lines(log)
    expect_equal(reason in lines and "Tolmaric: The service was not installed." in lines, True,
                 f"the reason in the log: {lines}")
    expect_nothing_installed(rig, "the rolled back install")
    expect_equal(arp_entries(rig), {}, "the engine's uninstall entries after the rollback")
    expect_equal(os.path.exists(rig.host_path(INSTALL_DIR)), False, "the install folder after the rollback")
    wait_until("the end of Tolmaric.exe", lambda: not rig.program_running("Tolmaric.exe"))


@pytest.mark.wine
@needs_msi
def test_msi_refuses_setup_exe_copy(machine):
    """On a machine where TolmaricSetup.exe installed the product, the package refuses with
    1603 (its launch condition fails on the setup package's entry) and changes nothing: the
    setup package's copy runs on. Wine's engine logs no launch condition's message; the
    package's table holds it (scripts/check-release)."""
    rig = machine.rig
    expect_equal(run_setup(rig, os.path.join(rig.bin_dir, SETUP)).code, 0, "exit code of TolmaricSetup.exe")
    expect_installed(rig, rules.VERSION)
    code, log = machine.msiexec("/i", machine.package(), "refused")
    expect_equal(code, ERROR_INSTALL_FAILURE, "exit code of the package on the setup package's copy")
    expect_equal([re.search(r"LaunchConditions\. Return value (\d+)\.", log).group(1),
                  f"SETUPEXECOPY = {rules.VERSION}" in log], ["0", True],
                 "the failed launch condition and the setup package's version it found, in the log")
    expect_equal(arp_entries(rig), {}, "the engine's uninstall entries after the refusal")
    expect_installed(rig, rules.VERSION)


@pytest.mark.wine
@needs_msi
def test_setup_exe_refuses_msi_copy(machine):
    """On a machine where the package installed the product, TolmaricSetup.exe /S refuses
    with its own exit code and changes nothing: the package's copy runs on, and no entry of
    the setup package appears."""
    rig = machine.rig
    expect_equal(machine.msiexec("/i", machine.package(), "install")[0], ERROR_SUCCESS, "exit code of msiexec /i")
    expect_msi_copy(rig, rules.VERSION)
    files = installed_files(rig)
    done = run_setup(rig, os.path.join(rig.bin_dir, SETUP))
    expect_equal((done.code, done.out), (rules.EXIT_WINDOWS_INSTALLER_COPY, ""),
                 "exit code and output of TolmaricSetup.exe /S on the package's copy")
    expect_equal(installed_files(rig) == files, True, "the package's files after the refusal")
    expect_msi_copy(rig, rules.VERSION)


# A folder below C:\Users\Public, which every user of a Windows machine may write to.
USERS_FOLDER = r"C:\users\Public\Tolmaric"  # as Wine names the profiles folder


@pytest.mark.wine
@needs_msi
def test_msi_folder_not_settable(machine):
    r"""The install folder's property is private: naming another folder on the command line
    (as the folder property, in any case) changes nothing, and the package installs into
    C:\Program Files\Tolmaric. The attack it stops: a package whose folder property is
    public (the guard taken out) installs into the folder named, a users' folder here, and
    the deferred action registers the LocalSystem service from there, where any user could
    swap Tolmaric.exe."""
    rig = machine.rig
    properties = [f'TOLMARICFOLDER="{USERS_FOLDER}"', f'TolmaricFolder="{USERS_FOLDER}"']
    code, _ = machine.msiexec("/i", machine.package(), "folder named", properties)
    expect_equal(code, ERROR_SUCCESS, "exit code of msiexec /i with a folder named")
    expect_msi_copy(rig, rules.VERSION)
    expect_equal(os.path.exists(rig.host_path(USERS_FOLDER)), False, "the folder named on the command line")
    expect_equal(machine.msiexec("/x", machine.package(), "removal")[0], ERROR_SUCCESS, "exit code of msiexec /x")

    with open(os.path.join(REPO, "setup", "msi", "Tolmaric.wxs"), encoding="utf-8") as f:
        public = f.read().replace("TolmaricFolder", "TOLMARICFOLDER")
    source = os.path.join(rig.root, "public-folder.wxs")
    with open(source, "w", encoding="utf-8") as f:
        f.write(public)
    code, _ = machine.msiexec("/i", machine.package(rules.VERSION, source=source, label="public-folder"),
                              "public folder property", properties[:1])
    expect_equal(code, ERROR_SUCCESS, "exit code of the package with a public folder property")
    # Wine writes the profile folder's name in its own case (C:\users).
    image_path = (rig.registry_values(SERVICE_KEY) or {}).get("ImagePath", (None, ""))[1]
    expect_equal(image_path.lower(), f'"{USERS_FOLDER}\\Tolmaric.exe"'.lower(), "the service's program")
    expect_equal(sorted(os.listdir(rig.host_path(USERS_FOLDER))), MSI_FILES, "files in the users' folder")
