#!/usr/bin/env python3
"""Writes the winget manifest of this version for both installers, as the multi-file
manifest of the Windows Package Manager (manifest schema 1.6.0): the version file, the
installer file and the default locale file, into OUT/<PackageIdentifier>/<version>/.

    make_manifests.py --version V --company C --product P --description TEXT
                      --exit-codes EXITCODES.MD --setup-exe EXE --msi MSI --msi-contents JSON
                      --uninstall-key KEY --url URL --out OUT

Everything in it comes from the rules the build has: the version and the names of the
top CMakeLists.txt, the setup package's exit codes from setup/ExitCodes.md (its
ExpectedReturnCodes; msiexec's codes winget knows itself), the ProductCode of the MSI
(msi_contents.json) and the uninstall key of the setup package (the EXE's ProductCode
for winget is that key's name), the installers' SHA-256. URL is where a release puts the
two installers (InstallerUrl: URL/<version>/<file>). scripts/check-winget checks the
result against the manifest's field rules.
"""

import argparse
import hashlib
import json
import os
import re
import sys

MANIFEST_VERSION = "1.6.0"
LOCALE = "en-US"
# What winget tells its user for each of the setup package's own exit codes
# (ExpectedReturnCodes' ReturnResponse): every named code of the Setup column needs one,
# so that a new code cannot reach the manifest unexplained.
RETURN_RESPONSES = {
    "EXIT_NOT_ADMINISTRATOR": "custom",
    "EXIT_NOT_64_BIT": "systemNotSupported",
    "EXIT_FOLDER_NOT_WRITABLE": "custom",
    "EXIT_FOLDER_NOT_USABLE": "invalidParameter",
    "EXIT_SERVICE_DID_NOT_STOP": "packageInUse",
    "EXIT_SERVICE_NOT_REMOVED": "contactSupport",
    "EXIT_FILES_NOT_WRITTEN": "contactSupport",
    "EXIT_INSTALL_FAILED": "contactSupport",
    "EXIT_FOLDER_LINKED": "blockedByPolicy",
    "EXIT_FOLDER_FOREIGN_OWNER": "blockedByPolicy",
    "EXIT_FOLDER_FOREIGN_FILES": "blockedByPolicy",
    "EXIT_FOLDER_NOT_SECURED": "blockedByPolicy",
    "EXIT_FOLDER_OPEN_TO_OTHERS": "blockedByPolicy",
    "EXIT_WINDOWS_INSTALLER_COPY": "alreadyInstalled",
}
# A row of the table: | code | `NAME` | setup text | Uninstall.exe text |
ROW = re.compile(r"^\| (\d+) \| `(EXIT_[A-Z0-9_]+)` \| ([^|]*) \|")


class ManifestError(Exception):
    pass


def setup_exit_codes(table_path):
    """(code, name) of every named row whose Setup column says something."""
    codes = []
    with open(table_path, encoding="utf-8") as table:
        for line in table:
            row = ROW.match(line)
            if row and row.group(3).strip():
                codes.append((int(row.group(1)), row.group(2)))
    if not codes:
        raise ManifestError(f"{table_path}: no exit code of the setup")
    missing = [name for _, name in codes if name not in RETURN_RESPONSES]
    if missing:
        raise ManifestError(f"{table_path}: no ReturnResponse for {', '.join(missing)} (add it to RETURN_RESPONSES)")
    return codes


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest().upper()


def quoted(text):
    """A YAML scalar in double quotation marks."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def header(kind):
    return f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}.schema.json\n\n"


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def make(args):
    identifier = f"{args.company}.{args.product}"
    folder = os.path.join(args.out, identifier, args.version)
    os.makedirs(folder, exist_ok=True)
    with open(args.msi_contents, encoding="utf-8") as f:
        msi = json.load(f)
    if msi["version"] != args.version:
        raise ManifestError(f"the MSI is of version {msi['version']}, not {args.version}")
    codes = setup_exit_codes(args.exit_codes)
    base = args.url.rstrip("/") + "/" + args.version
    exe_name, msi_name = os.path.basename(args.setup_exe), os.path.basename(args.msi)
    ident = f"PackageIdentifier: {identifier}\nPackageVersion: {quoted(args.version)}\n"
    arp_key = args.uninstall_key.rsplit("\\", 1)[-1]

    write(os.path.join(folder, f"{identifier}.yaml"),
          header("version") + ident + f"DefaultLocale: {LOCALE}\nManifestType: version\n"
          f"ManifestVersion: {MANIFEST_VERSION}\n")

    returns = "".join(f"      - InstallerReturnCode: {code}\n        ReturnResponse: {RETURN_RESPONSES[name]}\n"
                      for code, name in codes)
    installer = (header("installer") + ident +
                 "Platform:\n  - Windows.Desktop\n"
                 "MinimumOSVersion: 6.1.7601.0\n"
                 "Scope: machine\n"
                 "InstallModes:\n  - interactive\n  - silent\n"
                 "UpgradeBehavior: install\n"
                 "Installers:\n"
                 # The setup package: NSIS, /S silent, /D= the folder (last, unquoted).
                 f"  - Architecture: x64\n    InstallerType: nullsoft\n"
                 f"    InstallerUrl: {base}/{exe_name}\n    InstallerSha256: {sha256(args.setup_exe)}\n"
                 f"    InstallerSwitches:\n      Silent: /S\n      SilentWithProgress: /S\n"
                 f"      InstallLocation: /D=<INSTALLPATH>\n"
                 f"    ProductCode: {quoted(arp_key)}\n"
                 f"    ExpectedReturnCodes:\n{returns}"
                 f"    AppsAndFeaturesEntries:\n      - DisplayName: {args.product}\n"
                 f"        Publisher: {args.company}\n        DisplayVersion: {quoted(args.version)}\n"
                 f"        ProductCode: {quoted(arp_key)}\n        InstallerType: nullsoft\n"
                 # The Windows Installer package: msiexec's switches and codes are winget's
                 # own; its folder is fixed (no public property), so no location.
                 f"  - Architecture: x64\n    InstallerType: msi\n"
                 f"    InstallerUrl: {base}/{msi_name}\n    InstallerSha256: {sha256(args.msi)}\n"
                 f"    ProductCode: {quoted(msi['product_code'])}\n"
                 f"    UnsupportedArguments:\n      - location\n"
                 f"    AppsAndFeaturesEntries:\n      - DisplayName: {args.product}\n"
                 f"        Publisher: {args.company}\n        DisplayVersion: {quoted(args.version)}\n"
                 f"        ProductCode: {quoted(msi['product_code'])}\n"
                 f"        UpgradeCode: {quoted(msi['upgrade_code'])}\n        InstallerType: msi\n"
                 f"ManifestType: installer\nManifestVersion: {MANIFEST_VERSION}\n")
    write(os.path.join(folder, f"{identifier}.installer.yaml"), installer)

    write(os.path.join(folder, f"{identifier}.locale.{LOCALE}.yaml"),
          header("defaultLocale") + ident + f"PackageLocale: {LOCALE}\nPublisher: {args.company}\n"
          f"PackageName: {args.product}\nLicense: Proprietary\nShortDescription: {quoted(args.description)}\n"
          f"Moniker: {args.product.lower()}\nManifestType: defaultLocale\nManifestVersion: {MANIFEST_VERSION}\n")
    print(f"winget manifest {identifier} {args.version}: {exe_name} ({len(codes)} expected return codes), "
          f"{msi_name} ({msi['product_code']}) in {folder}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("version", "company", "product", "description", "exit-codes", "setup-exe", "msi", "msi-contents",
                 "uninstall-key", "url", "out"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    try:
        make(args)
    except (ManifestError, OSError, KeyError) as error:
        print(f"make_manifests.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
