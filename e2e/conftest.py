"""What every module of the Wine scenarios gets from pytest: the Windows build's folder,
the product's rules as that build generated them, the booted template prefix, a prefix
of its own per test with the rig set up, and the markers that say what a test needs.

    python3 -m pytest e2e -k NAME --bin build/windows/bin     one scenario by hand
    ctest --preset host -L wine -R '^wine.NAME$'              the same, as CTest runs it

Markers (e2e/pytest.ini):
    @pytest.mark.wine                   runs programs under Wine (CTest label wine)
    @pytest.mark.needs("rigctl.exe")    files of the Windows build it cannot run without:
                                        skipped (exit code 77 under CTest) when one is missing
    @pytest.mark.rig("--adapters", "2") what `rigctl setup` is given for the test's prefix
"""

import os
import shutil
import subprocess
import sys
import tempfile

import pytest

sys.dont_write_bytecode = True  # keep the checkout free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# The helpers' own assertions show their differences as a test's do.
pytest.register_assert_rewrite("winerig", "product")

import product  # noqa: E402
from winerig import PREFIX_SCRIPT, REPO, Rig  # noqa: E402

DEFAULT_BIN = os.path.join(REPO, "build", "windows", "bin")


def pytest_addoption(parser):
    group = parser.getgroup("tolmaric", "the Wine scenarios")
    group.addoption("--bin", default=os.environ.get("TOLMARIC_WINDOWS_BIN", DEFAULT_BIN),
                    help="the Windows build's output folder (default: build/windows/bin)")
    group.addoption("--rules", default=None,
                    help="the product's rules (default: generated/product_rules.py of the Windows build)")
    group.addoption("--fallback-rules", default=None,
                    help="the rules to collect the modules with while the Windows build has generated none "
                         "(the host build's; its tests are then skipped)")
    group.addoption("--template", default=None,
                    help="a booted prefix to copy (rig/prefix template DIR); without it the session boots one")
    group.addoption("--skipped-exit-code", type=int, default=None,
                    help="exit code of a run whose every test was skipped (CTest's SKIP_RETURN_CODE)")


def bin_dir_of(config):
    return os.path.abspath(config.getoption("--bin"))


def rules_path_of(config):
    given = config.getoption("--rules")
    return os.path.abspath(given) if given else os.path.join(bin_dir_of(config), os.pardir, "generated",
                                                              "product_rules.py")


def pytest_configure(config):
    # The rules before any module is collected: the modules' names and tables are made of
    # them. Without the Windows build's, the host build's let the modules be collected
    # (CTest registers each test at configure time); the rules fixture then skips.
    path = rules_path_of(config)
    fallback = config.getoption("--fallback-rules")
    if os.path.isfile(path):
        product.load_rules(path)
    elif fallback and os.path.isfile(fallback):
        product.load_rules(fallback, built=False)


def pytest_collection_modifyitems(config, items):
    """`-k NAME` with the exact name of a scenario runs that one alone (pytest's -k also
    takes every name that holds NAME, and some names hold others)."""
    keyword = config.getoption("keyword")
    exact = [item for item in items if item.originalname == "test_" + keyword or item.name == "test_" + keyword]
    if exact and len(exact) < len(items):
        config.hook.pytest_deselected(items=[item for item in items if item not in exact])
        items[:] = exact


def pytest_sessionfinish(session, exitstatus):
    code = session.config.getoption("--skipped-exit-code")
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if code is None or reporter is None or exitstatus != pytest.ExitCode.OK:
        return
    ran = sum(len(reporter.stats.get(kind, [])) for kind in ("passed", "failed", "error"))
    if ran == 0 and reporter.stats.get("skipped"):
        session.exitstatus = code


@pytest.fixture(scope="session")
def bin_dir(request):
    return bin_dir_of(request.config)


@pytest.fixture(scope="session")
def rules(request):
    """The product's rules, as the Windows build generated them."""
    if not product.rules_built():
        pytest.skip(f"{rules_path_of(request.config)} not generated (configure the Windows build)")
    return product.rules


@pytest.fixture(scope="session")
def template(request, bin_dir):
    """The booted prefix that every test's prefix is copied from: --template's (CTest's
    wine.template.make boots it), or one this session boots and takes down at its end."""
    given = request.config.getoption("--template")
    if given:
        yield given
        return
    if not os.path.isfile(os.path.join(bin_dir, "rigctl.exe")):
        yield None
        return
    folder = tempfile.mkdtemp(prefix="tolmaric-e2e-template-")
    os.rmdir(folder)
    made = subprocess.run([PREFIX_SCRIPT, "template", folder])
    try:
        yield folder if made.returncode == 0 else None
    finally:
        if os.path.exists(folder):
            subprocess.run([PREFIX_SCRIPT, "down", folder])
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def needed(request, bin_dir, rules):
    """Skips the test when a file its needs marker names is not built."""
    marker = request.node.get_closest_marker("needs")
    missing = [name for name in (marker.args if marker else ()) if not os.path.isfile(os.path.join(bin_dir, name))]
    if missing:
        pytest.skip(f"{', '.join(missing)} not built in {bin_dir}")


@pytest.fixture
def rig(request, needed, bin_dir, template):
    """A prefix of the test's own, with the rig set up as its rig marker says, taken down
    when the test ends, whatever happened."""
    marker = request.node.get_closest_marker("rig")
    with Rig(bin_dir, template, list(marker.args) if marker else []) as prefix:
        yield prefix
