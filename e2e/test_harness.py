"""The harness's rule for steps that Wine did not get running, without Wine: rig/prefix
and e2e/winerig.py run against stand-ins of wine, wineserver and wineboot that answer
from a plan (exit code, standard output, standard error per call) and record each call
with its WINEDEBUG. (CTest: harness.NAME, label unit.)
"""

import contextlib
import glob
import io
import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

from winerig import PREFIX_SCRIPT, Result, Rig, RigError, wine_did_not_start

# The stand-in: the first plan entry whose "call" begins the call is used up; a call
# that no entry names succeeds silently. Programs of the build are named by file name.
FAKE_WINE = textwrap.dedent("""\
    #!/usr/bin/env python3
    import json, os, sys, time
    state = os.environ["FAKE_WINE_STATE"]
    words = [os.path.basename(sys.argv[0])] + [os.path.basename(a) if a.endswith(".exe") else a
                                              for a in sys.argv[1:]]
    call = " ".join(words)
    with open(os.path.join(state, "calls"), "a") as calls:
        calls.write(json.dumps({"call": call, "winedebug": os.environ.get("WINEDEBUG")}) + "\\n")
    with open(os.path.join(state, "plan.json")) as plan_file:
        plan = json.load(plan_file)
    for index, entry in enumerate(plan):
        if call.startswith(entry["call"]):
            del plan[index]
            with open(os.path.join(state, "plan.json"), "w") as plan_file:
                json.dump(plan, plan_file)
            sys.stdout.write(entry.get("out", ""))
            sys.stderr.write(entry.get("err", ""))
            sys.stdout.flush()
            time.sleep(entry.get("sleep", 0))
            sys.exit(entry.get("code", 0))
    """)

SILENT = {"code": 1}
KERNEL32 = "wine: could not load kernel32.dll, status c0000135\n"
CLIENT_ERROR = "wine client error:0: write: Bad file descriptor\n"
SHARED_DATA = "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n"
RIGCTL_ERROR = "rigctl: the rig's control device cannot be opened (error 2)\n"

# (what the program gave, whether Wine is to blame): the rule that both rig/prefix and
# winerig.py apply to a failed rig program.
CLASSIFICATION = [
    ("silent exit code 1", SILENT, True),
    ("only a start-up failure text", {"code": 1, "err": KERNEL32}, True),
    ("only Wine's own error lines", {"code": 3221225781, "err": "0024:err:module:import_dll Library wlanapi.dll "
                                                                "(which is needed by L\"rigctl.exe\") not found\n"},
     True),
    ("start-up texts with blank lines", {"code": 53, "err": "\n" + CLIENT_ERROR + "\n"}, True),
    ("its own error", {"code": 1, "err": RIGCTL_ERROR}, False),
    ("its own error after Wine's", {"code": 1, "err": CLIENT_ERROR + RIGCTL_ERROR}, False),
    ("standard output only", {"code": 1, "out": "driver running\n"}, False),
    ("a crash", {"code": 5, "err": "wine: Unhandled page fault on read access to 0000000000000000 at address "
                                   "0000000140001234 (thread 0024), starting debugger...\n"}, False),
]


class FakeWine:
    """A folder with the stand-ins on PATH, their plan and their record of calls."""

    def __init__(self, folder):
        self.folder = folder
        self.state = os.path.join(folder, "state")
        tools = os.path.join(folder, "tools")
        os.makedirs(self.state)
        os.makedirs(tools)
        for name in ("wine", "wineserver", "wineboot"):
            path = os.path.join(tools, name)
            with open(path, "w") as tool:
                tool.write(FAKE_WINE)
            os.chmod(path, 0o755)
        self.env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], FAKE_WINE_STATE=self.state)
        for name in ("WINEPREFIX", "WINEDEBUG"):
            self.env.pop(name, None)
        self.plan([])

    def plan(self, entries):
        with open(os.path.join(self.state, "plan.json"), "w") as plan:
            json.dump(entries, plan)
        with open(os.path.join(self.state, "calls"), "w"):
            pass

    def calls(self):
        with open(os.path.join(self.state, "calls")) as calls:
            return [json.loads(line) for line in calls]


@pytest.fixture
def wine(tmp_path):
    return FakeWine(str(tmp_path))


class PrefixSteps:
    """rig/prefix up from a template, every Wine program a stand-in."""

    def __init__(self, folder, wine):
        self.wine = wine
        self.bin = os.path.join(folder, "bin")
        self.roots = os.path.join(folder, "roots")
        self.template = os.path.join(folder, "template")
        os.makedirs(self.bin)
        os.makedirs(self.roots)
        os.makedirs(os.path.join(self.template, "prefix", "drive_c"))
        open(os.path.join(self.bin, "rigctl.exe"), "w").close()
        open(os.path.join(self.template, ".rig-root"), "w").close()

    def up(self, *plan):
        self.wine.plan(list(plan))
        env = dict(self.wine.env, RIG_BIN=self.bin, RIG_TMP=self.roots)
        done = subprocess.run([PREFIX_SCRIPT, "up", "--template", self.template], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        return done, [call["call"] for call in self.wine.calls()]

    def down(self, root):
        subprocess.run([PREFIX_SCRIPT, "down", root], env=self.wine.env, capture_output=True, timeout=60)

    @staticmethod
    def retries(stderr):
        return [line for line in stderr.splitlines() if line.startswith("rig: retry ")]

    def expect_root_removed(self):
        assert glob.glob(os.path.join(self.roots, "tolmaric-rig.*")) == []


@pytest.fixture
def steps(tmp_path, wine):
    return PrefixSteps(str(tmp_path), wine)


def test_services_that_failed_silently_start_again_from_a_stopped_prefix(steps):
    done, calls = steps.up({"call": "wine cmd", "code": 1})
    assert done.returncode == 0, done.stderr
    root = done.stdout.strip()
    assert steps.retries(done.stderr) == [
        "rig: retry services (Wine's failure, not the program's): `wine cmd /c exit` exited with 1 and wrote "
        "nothing to standard error"]
    assert calls == ["wineserver -p", "wine cmd /c exit", "wineserver -k", "wineserver -p", "wine cmd /c exit",
                     "wine rigctl.exe setup"]
    # The services inherit Wine's errors only on the second try; rigctl always has them.
    assert [(call["call"], call["winedebug"]) for call in steps.wine.calls() if call["call"].startswith("wine ")] == [
        ("wine cmd /c exit", "-all,+eventlog"), ("wine cmd /c exit", "-all,err+all,+eventlog"),
        ("wine rigctl.exe setup", "-all,err+all")]
    with open(os.path.join(root, "timings")) as timings:
        assert [line.split()[0] for line in timings] == ["copy", "services", "setup"]
    steps.down(root)


def test_a_second_failure_shows_both_and_leaves_nothing(steps):
    done, calls = steps.up({"call": "wine cmd", "code": 1},
                           {"call": "wine cmd", "code": 1, "err": "trace:eventlog:x\n" + CLIENT_ERROR})
    assert done.returncode == 1
    assert done.stdout == ""
    assert len(steps.retries(done.stderr)) == 1
    lines = done.stderr.splitlines()
    assert lines[-1] == ("rig: up failed in step services, twice: first `wine cmd /c exit` exited with 1 and wrote "
                         "nothing to standard error; then `wine cmd /c exit` exited with 1, standard error ends: " +
                         CLIENT_ERROR.strip())
    assert "rig: |   (last 2 of 2 lines of its standard error)" in lines
    assert "rig: |   " + CLIENT_ERROR.strip() in lines
    assert calls.count("wine cmd /c exit") == 2
    assert "wine rigctl.exe setup" not in calls
    steps.expect_root_removed()


def test_a_setup_that_says_why_it_failed_is_not_tried_again(steps):
    done, calls = steps.up({"call": "wine rigctl.exe setup", "code": 1, "out": "driver running\n",
                            "err": RIGCTL_ERROR})
    assert done.returncode == 1
    assert steps.retries(done.stderr) == []
    assert calls.count("wine rigctl.exe setup") == 1
    assert "driver running" in done.stderr.splitlines()
    assert done.stderr.splitlines()[-1].endswith(
        "rigctl.exe setup` exited with 1, standard error ends: " + RIGCTL_ERROR.strip()), done.stderr
    steps.expect_root_removed()


def cases(table):
    """A table's rows as parameters, each named after its first column."""
    return [pytest.param(*row, id=re.sub(r"[^A-Za-z0-9]+", "_", row[0]).strip("_")) for row in table]


@pytest.mark.parametrize("what, answer, wine_fault", cases(CLASSIFICATION))
def test_the_prefix_rule_for_rig_programs(steps, what, answer, wine_fault):
    done, calls = steps.up(dict(answer, call="wine rigctl.exe setup"))
    assert calls.count("wine rigctl.exe setup") == (2 if wine_fault else 1), done.stderr
    assert len(steps.retries(done.stderr)) == (1 if wine_fault else 0)
    # Tried again, the setup succeeds.
    assert done.returncode == (0 if wine_fault else 1), done.stderr
    if done.returncode == 0:
        steps.down(done.stdout.strip())
    steps.expect_root_removed()


class HarnessRuns:
    """winerig's Rig running rigctl, sc and reg through the stand-in."""

    def __init__(self, folder, wine):
        self.wine = wine
        self.rig = Rig(folder)
        self.rig.env = dict(wine.env, WINEDEBUG="-all")

    def run_quietly(self, function, *plan):
        """(what function returned or the RigError it raised, what it printed, the calls)."""
        self.wine.plan(list(plan))
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            try:
                value = function()
            except RigError as error:
                value = error
        return value, printed.getvalue(), [(c["call"], c["winedebug"]) for c in self.wine.calls()]


@pytest.fixture
def harness(tmp_path, wine):
    return HarnessRuns(str(tmp_path), wine)


def retry_lines(printed):
    return len([line for line in printed.splitlines() if line.startswith("rig: retry ")])


@pytest.mark.parametrize("what, answer, wine_fault", cases(CLASSIFICATION))
def test_the_harness_rule_for_rig_programs(what, answer, wine_fault):
    result = Result(answer["code"], answer.get("out", ""), answer.get("err", ""))
    assert wine_did_not_start(result) == wine_fault


def test_rigctl_that_wine_did_not_start_is_tried_once_more(harness):
    value, printed, calls = harness.run_quietly(lambda: harness.rig.rigctl("switch", "show"),
                                                {"call": "wine rigctl.exe switch show", "code": 1},
                                                {"call": "wine rigctl.exe switch show", "out": "links 1\n"})
    assert value == "links 1\n"
    assert printed == ("rig: retry rigctl switch show (Wine's failure, not the program's): "
                       "`rigctl switch show` exited with 1 and wrote nothing\n")
    assert calls == [("wine rigctl.exe switch show", "-all,err+all")] * 2


def test_rigctl_that_says_why_it_failed_is_not_tried_again(harness):
    value, printed, calls = harness.run_quietly(lambda: harness.rig.rigctl("switch", "deliver", "0"),
                                                {"call": "wine rigctl.exe", "code": 1, "err": RIGCTL_ERROR})
    assert isinstance(value, RigError)
    assert str(value) == ("`rigctl switch deliver 0` exited with 1; the last 1 of 1 lines of its standard error:\n"
                          "  | " + RIGCTL_ERROR.strip())
    assert (printed, len(calls)) == ("", 1)


def test_a_second_failure_shows_both(harness):
    value, printed, calls = harness.run_quietly(lambda: harness.rig.rigctl("switch", "show"),
                                                {"call": "wine rigctl.exe", "code": 1},
                                                {"call": "wine rigctl.exe", "code": 1, "err": KERNEL32})
    assert isinstance(value, RigError)
    assert str(value) == ("`rigctl switch show` failed twice:\n"
                          "first `rigctl switch show` exited with 1 and wrote nothing\n"
                          "then `rigctl switch show` exited with 1; the last 1 of 1 lines of its standard "
                          "error:\n  | " + KERNEL32.strip())
    assert len(printed.splitlines()) == 1
    assert len(calls) == 2


TOLMARIC = r"C:\Program Files\Tolmaric\Tolmaric.exe"
NEVER_RAN = {"call": "wine C:", "code": 1, "err": SHARED_DATA}


# (what, run, plan, value, retry lines, calls)
@pytest.mark.parametrize("what, run, plan, expected, retries, count", cases([
    ("silent", lambda rig: rig.run(TOLMARIC, "-install"), [{"call": "wine C:", "code": 1}], Result(1, "", ""), 0, 1),
    ("its own error", lambda rig: rig.run(TOLMARIC, "-install"),
     [{"call": "wine C:", "code": 1, "out": "OpenSCManager failed\n", "err": KERNEL32}],
     Result(1, "OpenSCManager failed\n", KERNEL32), 0, 1),
    ("the uninstall entry, silent", lambda rig: rig.rigctl("entry", "run", "QuietUninstallString"),
     [{"call": "wine rigctl.exe", "code": 1}], RigError, 0, 1),
    ("never ran", lambda rig: rig.run(TOLMARIC, "-install"),
     [NEVER_RAN, {"call": "wine C:", "out": "Tolmaric is installed.\r\n"}],
     Result(0, "Tolmaric is installed.\r\n", ""), 1, 2),
    ("ran the second time and failed", lambda rig: rig.run(TOLMARIC, "-install"),
     [NEVER_RAN, {"call": "wine C:", "code": 1}], Result(1, "", ""), 1, 2),
    ("never ran twice", lambda rig: rig.run(TOLMARIC, "-install"), [NEVER_RAN, NEVER_RAN], RigError, 1, 2),
]))
def test_a_product_program_is_tried_again_only_when_wine_says_it_never_ran(harness, what, run, plan, expected,
                                                                          retries, count):
    value, printed, calls = harness.run_quietly(lambda: run(harness.rig), *plan)
    if expected is RigError:
        assert isinstance(value, RigError)
    else:
        assert value == expected
    assert retry_lines(printed) == retries
    assert len(calls) == count
    if what == "never ran twice":
        assert str(value).startswith(f"`wine {TOLMARIC} -install` did not start twice:\nfirst "), str(value)
        assert ("then `wine " + TOLMARIC + " -install` exited with 1; the last 1 of 1 lines of its standard "
                "error:\n  | " + SHARED_DATA.strip()) in str(value)


def test_every_run_shows_what_wine_says_before_a_program_runs(harness):
    _, _, calls = harness.run_quietly(lambda: (harness.rig.run("Tolmaric.exe"),
                                               harness.rig.run("Morvathen.exe", winedebug="-all,fixme+difxapi"),
                                               harness.rig.run("rigprobe.exe", winedebug="-all,err+all")))
    assert [winedebug for _, winedebug in calls] == ["-all,err+virtual", "-all,fixme+difxapi,err+virtual",
                                                     "-all,err+all"]


MISSING_SERVICE = {"call": "wine sc query", "code": 1, "err": "0184:err:sc:query_service failed to open service 1060\n"}
RUNNING = {"call": "wine sc query", "out": "SERVICE_NAME: Tolmaric\n        STATE              : 4  RUNNING\n"
                                           "        WIN32_EXIT_CODE    : 0  (0x0)\n"}
MISSING_KEY = {"call": "wine reg query", "code": 1, "out": "reg: Unable to find the specified registry key\n"}


# (what, call, plan, value, retry lines, calls)
@pytest.mark.parametrize("what, query, plan, expected, retries, count", cases([
    ("service missing", lambda rig: rig.service("Tolmaric"), [MISSING_SERVICE], None, 0, 1),
    ("service running", lambda rig: rig.service("Tolmaric"), [RUNNING], ("RUNNING", 0), 0, 1),
    ("sc not started", lambda rig: rig.service("Tolmaric"), [dict(SILENT, call="wine sc"), RUNNING], ("RUNNING", 0),
     1, 2),
    ("key missing", lambda rig: rig.registry_values(r"HKLM\Software\Nope"), [MISSING_KEY], None, 0, 1),
    ("reg not started", lambda rig: rig.registry_values(r"HKLM\Software\Nope"),
     [{"call": "wine reg", "code": 1, "err": SHARED_DATA}, MISSING_KEY], None, 1, 2),
]))
def test_sc_and_reg_answers(harness, what, query, plan, expected, retries, count):
    value, printed, calls = harness.run_quietly(lambda: query(harness.rig), *plan)
    assert value == expected
    assert retry_lines(printed) == retries
    assert len(calls) == count
    if what.startswith("service"):
        # sc says why it cannot open a service only with its error channel on.
        assert {winedebug for _, winedebug in calls} == {"-all,err+all"}


def test_sc_that_never_answers_fails_with_both_runs(harness):
    value, _, calls = harness.run_quietly(lambda: harness.rig.service("Tolmaric"), dict(SILENT, call="wine sc"),
                                          dict(SILENT, call="wine sc"))
    assert isinstance(value, RigError)
    assert str(value).startswith("`sc query Tolmaric` failed twice:\nfirst "), str(value)
    assert calls == [("wine sc query Tolmaric", "-all,err+all")] * 2


def test_a_query_that_fails_while_a_service_is_awaited_is_the_failure_shown(harness):
    value, _, calls = harness.run_quietly(lambda: harness.rig.wait_service("Tolmaric", "RUNNING", timeout=5),
                                          {"call": "wine sc", "code": 1, "out": "SERVICE_NAME: Tolmaric\n",
                                           "err": SHARED_DATA})
    assert isinstance(value, RigError)
    assert str(value) == ("`sc query Tolmaric` exited with 1; the last 1 of 1 lines of its standard error:\n"
                          "  | " + SHARED_DATA.strip() + " (sc query: None)")
    assert len(calls) == 1


def test_a_run_that_does_not_end_says_so(harness):
    value, _, _ = harness.run_quietly(lambda: harness.rig.run("sc", "query", "Tolmaric", timeout=0.5),
                                      {"call": "wine sc", "out": "partial", "sleep": 5})
    assert isinstance(value, RigError)
    assert str(value) == ("`wine sc query Tolmaric` did not end within 0.5 s; standard output so far: 'partial', "
                          "standard error so far: ''")


def test_a_failing_expectation_shows_its_difference(tmp_path):
    """expect_equal under pytest: the expectation's words and pytest's item-by-item
    difference of the two values, as a scenario's failure shows them."""
    (tmp_path / "conftest.py").write_text(textwrap.dedent(f"""\
        import sys
        import pytest
        sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
        pytest.register_assert_rewrite("winerig")
        """))
    (tmp_path / "test_expectation.py").write_text(textwrap.dedent("""\
        from winerig import expect_equal

        def test_entries():
            expect_equal(["Vesquin in OnStart", "Cannot open device!"], ["Vesquin in OnStart", "Cannot read device!"],
                         "entries of the service thread")
        """))
    done = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-vv", str(tmp_path)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    assert done.returncode == 1, done.stdout
    lines = [line[1:].strip() for line in done.stdout.splitlines() if line.startswith("E ")]
    assert lines[:4] == ["AssertionError: entries of the service thread",
                         "assert ['Vesquin in OnStart', 'Cannot open device!'] == ['Vesquin in OnStart', "
                         "'Cannot read device!']",
                         "At index 1 diff: 'Cannot open device!' != 'Cannot read device!'",
                         "Full diff:"], done.stdout


@pytest.mark.parametrize("name, selected", [
    ("no_device", ["test_service.py::test_no_device"]),
    # Other scenarios' names begin with it: the exact name alone.
    ("setup_uninstall", ["test_setup.py::test_setup_uninstall"]),
    # A parametrised scenario: each of its cases.
    ("rig_probe", ["test_service.py::test_rig_probe[console]", "test_service.py::test_rig_probe[service]"]),
], ids=["no_device", "setup_uninstall", "rig_probe"])
def test_k_with_a_scenario_name_selects_that_scenario(request, name, selected):
    """pytest -k NAME collects the scenario NAME and nothing else, as ctest -R '^wine.NAME$'
    runs it; the modules are collected with the rules this run has."""
    e2e = os.path.dirname(os.path.abspath(__file__))
    rules = [f"{option}={request.config.getoption(option)}" for option in ("--bin", "--fallback-rules")
             if request.config.getoption(option)]
    done = subprocess.run([sys.executable, "-m", "pytest", "-c", os.path.join(e2e, "pytest.ini"), "--rootdir", e2e,
                           "-p", "no:cacheprovider", "-o", "addopts=", "--collect-only", "-q", *rules, "-k", name, e2e],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60, cwd=e2e)
    assert done.returncode == 0, done.stdout
    assert [line for line in done.stdout.splitlines() if "::" in line] == selected
