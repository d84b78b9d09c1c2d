"""One Wine prefix with the rig set up, seen from a scenario.

A Rig is made with rig/prefix (fresh, or copied from a booted template), runs
Windows programs in it, reads what the system there says (service states,
registry values, the event entries that Wine's event-log trace writes) and is
always taken down again, processes and folder, when the scenario ends.
"""

import dataclasses
import os
import re
import shutil
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREFIX_SCRIPT = os.path.join(REPO, "rig", "prefix")

SERVICE_STATES = {1: "STOPPED", 2: "START_PENDING", 3: "STOP_PENDING", 4: "RUNNING"}
# What Wine's sc (with its error channel on, on standard error) and reg (on standard output)
# say of a service or key that does not exist.
MISSING_SERVICE = "failed to open service 1060"
MISSING_KEY = "reg: Unable to find the specified registry key"
# rig/prefix up: about 4 s from a template, 15 s fresh, twice that with a step tried again.
UP_TIMEOUT_S = 180

# Wine's event-log trace: one line per insertion string, the channel class
# telling the entry's type ("trace" for information entries, "err" for errors).
_EVENT_LINE = re.compile(r'^([0-9a-f]+):(trace|err|warn):eventlog:ReportEventW L"(.*)"$')
_EVENT_TYPES = {"trace": "information", "err": "error", "warn": "warning"}


class RigError(AssertionError):
    """A scenario's expectation that did not hold, or a rig step that failed."""


# Wine's own texts (rig/wine-start-failures, which rig/prefix reads too): "before" ones
# come before a program's own code runs, "wine" ones at any time.
def _wine_texts(path):
    texts = {"before": [], "wine": []}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if line.strip() and not line.startswith("#"):
                tag, pattern = line.rstrip("\n").split(None, 1)
                texts[tag].append(re.compile(pattern))
    return texts


WINE_TEXTS = _wine_texts(os.path.join(REPO, "rig", "wine-start-failures"))
# Lines of standard error that a failure shows.
STDERR_LINES = 20
# Wine's debug channels for the harness's runs of rigctl, sc and reg: Wine's own errors,
# which tell why it could not get a program running (and say what sc cannot open).
HARNESS_WINEDEBUG = "-all,err+all"


@dataclasses.dataclass(frozen=True)
class Event:
    thread: str  # Wine's thread id, as the trace prints it
    type: str  # "information" or "error"
    source: str  # first insertion string
    message: str  # second insertion string


@dataclasses.dataclass(frozen=True)
class Result:
    code: int
    out: str
    err: str


def _text(output):
    if output is None:
        return ""
    return output.decode("utf-8", errors="replace") if isinstance(output, bytes) else output


def wine_did_not_start(result):
    """Whether a failed run of a program that says why whenever it fails (a rig program,
    or one of Wine's own tools asked in a way that makes it answer) was Wine's failure:
    nothing on standard output, and nothing on standard error but Wine's own texts (its
    start-up failures and debug lines). Never asked about a product program."""
    if result.code == 0 or result.out.strip():
        return False
    texts = WINE_TEXTS["before"] + WINE_TEXTS["wine"]
    return all(any(p.search(line) for p in texts) for line in result.err.splitlines() if line.strip())


def wine_never_ran(result):
    """Whether Wine says that a failed run never got to the program's own code: nothing on
    standard output and a line that Wine writes only before that. The one proof that
    counts for a product program, whose silence proves nothing."""
    if result.code == 0 or result.out.strip():
        return False
    return any(p.search(line) for p in WINE_TEXTS["before"] for line in result.err.splitlines())


def describe(command, result):
    """One failed run: the command, its exit code and the last lines of its standard
    error (of its standard output when it wrote nothing to standard error)."""
    text = f"`{' '.join(command)}` exited with {result.code}"
    for name, output in (("standard error", result.err), ("standard output", result.out)):
        lines = output.rstrip().splitlines()
        if lines:
            shown = lines[-STDERR_LINES:]
            return (f"{text}{'' if name == 'standard error' else ' and wrote nothing to standard error'}; "
                    f"the last {len(shown)} of {len(lines)} lines of its {name}:\n" +
                    "\n".join("  | " + line for line in shown))
    return text + " and wrote nothing"


def run_retried(command, attempt, answered=lambda result: result.code == 0):
    """Runs attempt() -> Result for a harness step; returns the Result once
    answered(result) holds. A step that Wine did not get running is tried once more, and
    says so in a line "rig: retry ..." (followed by what the first run wrote); RigError
    with every failure otherwise."""
    first = attempt()
    if answered(first):
        return first
    if not wine_did_not_start(first):
        raise RigError(f"{describe(command, first)}")
    print(f"rig: retry {' '.join(command)} (Wine's failure, not the program's): {describe(command, first)}", flush=True)
    again = attempt()
    if answered(again):
        return again
    raise RigError(f"`{' '.join(command)}` failed twice:\nfirst {describe(command, first)}\n"
                   f"then {describe(command, again)}")


def _unescape(text):
    """Undoes the escapes of Wine's debugstr_w: \\\\ \\" \\n \\r \\t and \\xxxx."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 == len(text):
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        simple = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}
        if n in simple:
            out.append(simple[n])
            i += 2
        elif re.fullmatch(r"[0-9a-fA-F]{4}", text[i + 1 : i + 5] or ""):
            out.append(chr(int(text[i + 1 : i + 5], 16)))
            i += 5
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse_events(trace):
    """Entries of the trace, in order. Each entry is two lines of one thread (source,
    then message); lines of different threads may interleave."""
    pending = {}
    events = []
    for line in trace.splitlines():
        match = _EVENT_LINE.match(line)
        if not match:
            continue
        thread, cls, text = match.group(1), match.group(2), _unescape(match.group(3))
        if thread in pending:
            source_cls, source = pending.pop(thread)
            if source_cls != cls:
                raise RigError(f"event of thread {thread} changes type between its strings: {line!r}")
            events.append(Event(thread, _EVENT_TYPES[cls], source, text))
        else:
            pending[thread] = (cls, text)
    return events


def wait_until(what, probe, timeout=30.0, interval=0.2):
    """Calls probe() until it returns something true; returns that. RigError after the
    timeout, naming what was awaited and what probe() last gave."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise RigError(f"timed out after {timeout:.0f} s waiting for {what}; last seen: {value!r}")
        time.sleep(interval)


def expect_equal(actual, expected, what):
    """Under pytest, which rewrites this module's assertions (conftest.py), a failure shows
    what differs item by item; elsewhere (the demo, the Wine benchmark) both values."""
    if "pytest" in sys.modules:
        assert actual == expected, what
    elif actual != expected:
        raise RigError(f"{what}:\n  expected {expected!r}\n  actual   {actual!r}")


class Rig:
    """A prefix with the rig, for the length of a with-block."""

    def __init__(self, bin_dir, template=None, setup_args=()):
        self.bin_dir = bin_dir
        self.template = template if template and os.path.isdir(os.path.join(template, "prefix")) else None
        self.setup_args = list(setup_args)
        self.root = None
        self.env = None

    # -- life cycle -----------------------------------------------------------------

    def __enter__(self):
        command = [PREFIX_SCRIPT, "up"]
        if self.template:
            command += ["--template", self.template]
        if self.setup_args:
            command += ["--", *self.setup_args]
        env = dict(os.environ, RIG_BIN=self.bin_dir)
        try:
            done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, timeout=UP_TIMEOUT_S)
        except subprocess.TimeoutExpired as timeout:
            # rig/prefix says its root first: what the hanging step started goes too.
            said = _text(timeout.stderr)
            root = re.search(r"^rig: root (.*)$", said, re.MULTILINE)
            if root:
                subprocess.run([PREFIX_SCRIPT, "down", root.group(1)], env=env, capture_output=True, timeout=60)
            raise RigError(f"rig/prefix up did not end within {UP_TIMEOUT_S} s:\n{said}") from None
        root = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else ""
        if done.returncode != 0 or not root:
            if root:
                subprocess.run([PREFIX_SCRIPT, "down", root], env=env, capture_output=True, timeout=60)
            # Its last line says which step failed and how; the lines above show each failure.
            said = done.stderr.rstrip().splitlines()
            headline = said[-1].removeprefix("rig: ") if said else "it said nothing"
            raise RigError(f"rig/prefix up failed ({done.returncode}): {headline}\n{done.stderr}")
        if "rig: retry " in done.stderr:
            print(done.stderr, end="")
        self.root = root
        self.env = dict(os.environ)
        listed = subprocess.run([PREFIX_SCRIPT, "env", root], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        if listed.returncode != 0:
            self.__exit__(None, None, None)
            raise RigError(f"rig/prefix env {root} failed ({listed.returncode}): {listed.stderr.strip()}")
        for line in listed.stdout.splitlines():
            name, _, value = line.partition("=")
            self.env[name] = value
        print(f"rig: prefix {root}")
        return self

    def __exit__(self, *exc):
        done = subprocess.run([PREFIX_SCRIPT, "down", self.root], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        print(done.stderr, end="")
        if done.returncode != 0 and exc[0] is None:
            raise RigError(f"rig/prefix down failed ({done.returncode}): {done.stderr}")
        return False

    # -- paths ----------------------------------------------------------------------

    def host_path(self, windows_path):
        """The Linux path of a C:\\ path of the prefix."""
        if not re.match(r"^[cC]:\\", windows_path):
            raise ValueError(f"not a C:\\ path: {windows_path}")
        return os.path.join(self.root, "prefix", "drive_c", *windows_path[3:].split("\\"))

    def copy_in(self, name, windows_folder):
        """Copies a file of the Windows build into a folder of the prefix; returns its C:\\ path."""
        target = self.host_path(windows_folder)
        os.makedirs(target, exist_ok=True)
        shutil.copy2(os.path.join(self.bin_dir, name), os.path.join(target, name))
        return windows_folder + "\\" + name

    def trace(self):
        with open(os.path.join(self.root, "trace.log"), encoding="utf-8", errors="replace") as trace:
            return trace.read()

    # -- programs -------------------------------------------------------------------

    def run(self, *args, timeout=60, winedebug=None, env_changes=None):
        """Runs a program in the prefix (a C:\\ path, a file of the build, or one of Wine's
        own such as sc or reg) and returns its exit code and output. env_changes sets
        variables for this run ({name: value}; a value of None removes the variable).
        What a program did is never run again: it is tried once more only when Wine says
        that it never got to the program's own code (wine_never_ran), with a line
        "rig: retry ..."; RigError when that happens twice, or when the program does not
        end within the timeout."""
        command = ["wine", *args]
        first = self._run_once(args, timeout, winedebug, env_changes)
        if not wine_never_ran(first):
            return first
        print(f"rig: retry {' '.join(command)} (Wine did not start it): {describe(command, first)}", flush=True)
        again = self._run_once(args, timeout, winedebug, env_changes)
        if wine_never_ran(again):
            raise RigError(f"`{' '.join(command)}` did not start twice:\nfirst {describe(command, first)}\n"
                           f"then {describe(command, again)}")
        return again

    def run_step(self, *args, timeout=60):
        """Runs one of Wine's own tools (reg, sc, ...) as a step of the harness, not of the
        product: tried once more when Wine failed to run it (run_retried); RigError when it
        fails otherwise."""
        return run_retried(["wine", *args], lambda: self._run_once(args, timeout, HARNESS_WINEDEBUG))

    def _run_once(self, args, timeout, winedebug=None, env_changes=None):
        """One run. Wine's err+virtual is always on, so that a process that Wine could not
        set up says so."""
        env = dict(self.env)
        if winedebug:
            env["WINEDEBUG"] = winedebug
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        channels = env.get("WINEDEBUG", "-all")
        if "err+all" not in channels.split(","):
            env["WINEDEBUG"] = channels + ",err+virtual"
        try:
            done = subprocess.run(["wine", *args], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            raise RigError(f"`wine {' '.join(args)}` did not end within {timeout} s; standard output so far: "
                           f"{_text(expired.stdout)!r}, standard error so far: {_text(expired.stderr)!r}") from None
        return Result(done.returncode, _text(done.stdout), _text(done.stderr))

    def rigctl(self, *args, timeout=30):
        """Runs rigctl and returns its standard output. rigctl says why whenever it fails,
        so a run that Wine did not get going is tried once more (run_retried), except
        "entry run", which runs the product's own command: it is run as a product
        program is (run)."""
        rigctl = os.path.join(self.bin_dir, "rigctl.exe")
        command = ["rigctl", *args]
        if args[:2] == ("entry", "run"):
            done = self.run(rigctl, *args, timeout=timeout)
            if done.code != 0:
                raise RigError(describe(command, done))
            return done.out
        return run_retried(command, lambda: self._run_once((rigctl, *args), timeout, HARNESS_WINEDEBUG)).out

    def switch_state(self):
        """rigctl switch show as a dict of name -> value (numbers as int)."""
        state = {}
        for line in self.rigctl("switch", "show").splitlines():
            name, _, value = line.strip().partition(" ")
            state[name] = int(value) if value.isdigit() else value
        return state

    def wlan_radios(self):
        """Software radio state of every adapter's PHY 0, in adapter order."""
        radios = []
        for line in self.rigctl("wlan", "show").splitlines():
            words = line.split()
            if words[:1] == ["adapter"] and words[3:5] == ["phy", "0"]:
                radios.append(words[words.index("software") + 1])
        return radios

    def wlan_calls(self):
        return [line.strip() for line in self.rigctl("wlan", "calls").splitlines() if line.strip()]

    def wlan_counters(self):
        counters = {}
        for line in self.rigctl("wlan", "show").splitlines():
            words = line.split()
            if len(words) == 2 and words[1].isdigit():
                counters[words[0]] = int(words[1])
        return counters

    # -- the system -----------------------------------------------------------------

    def service(self, name):
        """(state name, exit code) from sc query, or None when the service does not exist.
        Wine's sc says nothing when it cannot open the service; with its error channel on
        it says why, so that a failure without that is Wine's and is tried again."""
        def answered(done):
            return (done.code == 0 and "STATE" in done.out) or (done.code != 0 and MISSING_SERVICE in done.err)

        done = run_retried(["sc", "query", name],
                           lambda: self._run_once(("sc", "query", name), 60, HARNESS_WINEDEBUG),
                           answered)
        state = re.search(r"STATE\s*:\s*(\d+)", done.out)
        if not state:
            return None
        exit_code = re.search(r"WIN32_EXIT_CODE\s*:\s*(\d+)", done.out)
        return SERVICE_STATES.get(int(state.group(1)), state.group(1)), int(exit_code.group(1))

    def wait_service(self, name, state, timeout=30):
        """Waits until the service reports the state; returns (state, exit code)."""
        seen = []

        def probe():
            seen[:] = [self.service(name)]
            return seen[0] if seen[0] and seen[0][0] == state else None

        try:
            return wait_until(f"service {name} {state}", probe, timeout)
        except RigError as error:
            # A query that failed raised before it could be seen: the error says what it gave.
            raise RigError(f"{error} (sc query: {seen[0] if seen else None!r})") from None

    def registry_values(self, key):
        """{name: (type, data)} of a key from reg query, or None when the key is missing."""
        def answered(done):
            return done.code == 0 or MISSING_KEY in done.out + done.err

        done = run_retried(["reg", "query", key],
                           lambda: self._run_once(("reg", "query", key), 60, HARNESS_WINEDEBUG), answered)
        if done.code != 0:
            return None
        values = {}
        for line in done.out.splitlines():
            match = re.match(r"^\s{4}(.*?)\s{4}(REG_\w+)\s{4}(.*)$", line)
            if match:
                values[match.group(1)] = (match.group(2), match.group(3))
        return values

    def events(self, source=None):
        return [e for e in parse_events(self.trace()) if source is None or e.source == source]

    def program_running(self, exe_name):
        """True while a process of this prefix runs the program: the file name of its first
        argument (the program as it was started, with or without ".exe") is exe_name. A
        program named only inside another's command line (a command interpreter that is to
        start it) does not count."""
        prefix = self.env["WINEPREFIX"].encode()
        wanted = exe_name.lower().encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    if b"WINEPREFIX=" + prefix not in environ.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    program = cmdline.read().split(b"\0", 1)[0].replace(b"/", b"\\").rsplit(b"\\", 1)[-1]
                if program.lower() in (wanted, wanted.removesuffix(b".exe")):
                    return True
            except OSError:
                continue
        return False
