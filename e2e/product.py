"""What the Wine scenarios know of the product: its rules, as the Windows build generated
them (product_rules.py beside the build's programs), loaded once before any module of
the scenarios is collected (conftest.py)."""

import runpy
import types

rules = types.SimpleNamespace()


def load_rules(path):
    values = runpy.run_path(path)
    rules.__dict__.update({name: value for name, value in values.items() if not name.startswith("__")})


def rules_loaded():
    return bool(rules.__dict__)
