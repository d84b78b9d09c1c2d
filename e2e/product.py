"""What the Wine scenarios know of the product: its rules, as the Windows build generated
them (product_rules.py beside the build's programs), loaded once before any module of
the scenarios is collected (conftest.py); the host build's copy stands in for them while
there is no Windows build, so that the modules can be collected."""

import runpy
import types

rules = types.SimpleNamespace()
_built = False


def load_rules(path, built=True):
    """Loads the rules of a build; built: whether they are the Windows build's."""
    global _built
    values = runpy.run_path(path)
    rules.__dict__.update({name: value for name, value in values.items() if not name.startswith("__")})
    _built = built


def rules_loaded():
    return bool(rules.__dict__)


def rules_built():
    """Whether the Windows build's own rules are loaded (not a stand-in's)."""
    return _built and rules_loaded()
