#!/usr/bin/env python3
"""Makes the Windows Installer package Tolmaric.msi from the same programs as the setup
package, with Debian's wixl (msitools) and Tolmaric.wxs:

    make_msi.py --version V --company C --product P --upgrade-code GUID
                --setup-exe-key KEY --programs DIR --difxapi DLL --actions DLL
                --work DIR --output MSI [--test-build] [--sign-file SCRIPT]
                [--wixl PATH] [--msibuild PATH] [--source WXS]

DIR holds Tolmaric.exe and Morvathen.exe, DLL the DIFXAPI.dll installed beside them and
the custom actions' DLL (TolmaricMsiActions.dll, carried in the Binary table). KEY is the
uninstall key below HKEY_LOCAL_MACHINE that TolmaricSetup.exe writes: a machine with it is
refused. WXS (default: Tolmaric.wxs beside this script) lets the Wine scenarios build a
changed package. The ProductCode is derived from the UpgradeCode and the version (a new one for
every version, the same one for two builds of a version); the UpgradeCode is fixed.

wixl writes every custom action it is given with Execute="rollback" as an immediate one
(type 2113 for a DLL action without impersonation that ignores its result): msibuild then
sets the rollback actions' types (3393: DLL in the Binary table, result ignored, rollback,
deferred, no impersonation) in the CustomAction table, and the Upgrade row that finds the
copy to replace includes its upper version (see UPGRADE_ATTRIBUTES). WORK receives msi_contents.json,
what the package was made from (scripts/check-release reads it).

Used by setup/CMakeLists.txt for the build's package and by the Wine scenarios for the
packages they make (another version, another Tolmaric.exe): product_rules.MSI_COMMAND.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import uuid

sys.dont_write_bytecode = True

MSI_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(MSI_DIR, "Tolmaric.wxs")
# The rollback actions and the type they must have (msidbCustomActionTypeDll 1 +
# Continue 64 + Rollback 256 + InScript 1024 + NoImpersonate 2048).
ROLLBACK_ACTIONS = ("RestoreService", "UndoInstallService")
ROLLBACK_TYPE = 3393
# The engine compares only the first three parts of a version: 1.0.0.1 and 1.0.0.0 are the
# same to it, and the product's versions have four. The row that finds the copy to
# replace includes its upper bound (msidbUpgradeAttributesMigrateFeatures 1 +
# VersionMaxInclusive 512), so that a package of the next fourth part replaces the
# installed one instead of landing beside it.
UPGRADE_ATTRIBUTES = 513
DESCRIPTION = "Radio switch service"
TEST_DESCRIPTION = "Radio switch service (test build with the rig's stand-in DIFXAPI.dll, not for release)"


class MsiError(Exception):
    pass


def product_code(upgrade_code, version):
    return str(uuid.uuid5(uuid.UUID(upgrade_code), f"ProductCode {version}")).upper()


def run(command, what, cwd=None):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=cwd)
    if done.returncode != 0:
        raise MsiError(f"{what} failed ({done.returncode}):\n{done.stdout}")
    return done.stdout


def make(args):
    if not re.fullmatch(r"\d+\.\d+\.\d+(\.\d+)?", args.version):
        raise MsiError(f"version {args.version} is not three or four numbers")
    os.makedirs(args.work, exist_ok=True)
    programs = {name: os.path.join(args.programs, name) for name in ("Tolmaric.exe", "Morvathen.exe")}
    for path in (*programs.values(), args.difxapi, args.actions):
        if not os.path.isfile(path):
            raise MsiError(f"{path} is missing")
    # wixl takes files by their names relative to where it runs: one folder holds what
    # the package carries, under the names it carries them (the actions' DLL as the build
    # made and signed it).
    staged = os.path.join(args.work, "files")
    shutil.rmtree(staged, ignore_errors=True)
    os.makedirs(staged)
    for name, path in {**programs, "DIFXAPI.dll": args.difxapi, "TolmaricMsiActions.dll": args.actions}.items():
        shutil.copyfile(path, os.path.join(staged, name))
    actions = os.path.join(staged, "TolmaricMsiActions.dll")
    code = product_code(args.upgrade_code, args.version)
    defines = {
        "Version": args.version,
        "ProductCode": code,
        "UpgradeCode": args.upgrade_code.upper(),
        "ProductName": args.product,
        "Manufacturer": args.company,
        "Description": TEST_DESCRIPTION if args.test_build else DESCRIPTION,
        "SetupExeUninstallKey": args.setup_exe_key,
        "SetupExeCopyMessage": (f"{args.product} is installed on this machine by TolmaricSetup.exe. Remove that copy "
                                f"(its uninstall entry in Apps & features) before installing this package."),
    }
    unsigned = os.path.join(args.work, "unsigned.msi")
    if os.path.exists(unsigned):
        os.remove(unsigned)
    run([args.wixl, "-a", "x64", "-o", unsigned, *[item for name, value in defines.items() for item in ("-D", f"{name}={value}")],
         args.source], "wixl", cwd=staged)
    run([args.msibuild, unsigned, "-q",
         f"UPDATE `CustomAction` SET `Type` = {ROLLBACK_TYPE} WHERE "
         + " OR ".join(f"`Action` = '{name}'" for name in ROLLBACK_ACTIONS)], "msibuild")
    # Attributes is a key of the Upgrade table, which no UPDATE changes: the table is
    # written out, that row changed, and the table imported again in place of wixl's.
    table = run([args.msiinfo, "export", unsigned, "Upgrade"], "msiinfo export Upgrade").splitlines(keepends=True)
    rows = [line.split("\t") for line in table[3:]]
    found = [row for row in rows if row[-1].strip() == "WIX_UPGRADE_DETECTED" and row[4] == "1"]
    if len(found) != 1:
        raise MsiError(f"wixl's Upgrade table has no one row that finds the copy to replace: {rows}")
    found[0][4] = str(UPGRADE_ATTRIBUTES)
    upgrade_idt = os.path.join(args.work, "Upgrade.idt")
    with open(upgrade_idt, "w", encoding="utf-8", newline="") as out:
        out.write("".join(table[:3]) + "".join("\t".join(row) for row in rows))
    run([args.msibuild, unsigned, "-i", upgrade_idt], "msibuild -i Upgrade.idt")
    if args.sign_file:
        run([args.sign_file, unsigned], "signing the package")
    os.replace(unsigned, args.output)
    contents = {
        "msi": os.path.abspath(args.output),
        "version": args.version,
        "product_code": "{" + code + "}",
        "upgrade_code": "{" + args.upgrade_code.upper() + "}",
        "test_build": args.test_build,
        "signed": bool(args.sign_file),
        "installs": {name: os.path.join(staged, name) for name in (*programs, "DIFXAPI.dll")},
        "actions": actions,
    }
    with open(os.path.join(args.work, "msi_contents.json"), "w", encoding="utf-8") as out:
        json.dump(contents, out, indent=2)
        out.write("\n")
    print(f"{os.path.basename(args.output)}: version {args.version}, ProductCode {{{code}}}, "
          f"{'signed' if args.sign_file else 'unsigned'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("version", "company", "product", "upgrade-code", "setup-exe-key", "programs", "difxapi", "actions",
                 "work", "output"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--test-build", action="store_true")
    parser.add_argument("--sign-file")
    parser.add_argument("--wixl", default="wixl")
    parser.add_argument("--msibuild", default="msibuild")
    parser.add_argument("--msiinfo", default="msiinfo")
    parser.add_argument("--source", default=SOURCE, help="the package's WiX source (default: Tolmaric.wxs)")
    args = parser.parse_args()
    for name in ("programs", "difxapi", "actions", "work", "output", "source"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    try:
        make(args)
    except MsiError as error:
        print(f"make_msi.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
