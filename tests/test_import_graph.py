"""No module of quendix_tools or quendix_cli imports one that imports it back, directly or
through others. Every import counts: at the top, inside functions, under TYPE_CHECKING, and a
package's __init__ importing its own submodules."""

import ast
import sys
from pathlib import Path

import pytest

PYTHON = Path(__file__).resolve().parent.parent / "python"
PACKAGES = ("quendix_tools", "quendix_cli")


def module_files():
    """Every module of the two packages: dotted name -> file."""
    found = {}
    for package in PACKAGES:
        for path in (PYTHON / package).rglob("*.py"):
            parts = list(path.relative_to(PYTHON).with_suffix("").parts)
            if parts[-1] == "__init__":
                parts.pop()
            found[".".join(parts)] = path
    return found


def imported(name, path, modules):
    """The modules of the two packages that ``name`` (in ``path``) imports."""
    is_package = path.name == "__init__.py"
    package = name if is_package else name.rpartition(".")[0]
    targets = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.Import):
            targets.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                anchor = package.split(".")
                anchor = anchor[:len(anchor) - (node.level - 1)]
                base = ".".join(anchor + ([base] if base else []))
            for alias in node.names:
                # `from package import submodule` imports the submodule; `from module import name` the module.
                targets.add(f"{base}.{alias.name}" if f"{base}.{alias.name}" in modules else base)
    edges = set()
    for target in targets:
        # `import a.b.c` of a module: the deepest part that is one of ours.
        while target and target not in modules:
            target = target.rpartition(".")[0]
        if target and target != name:
            edges.add(target)
    return edges


def import_graph():
    modules = module_files()
    return {name: imported(name, path, modules) for name, path in modules.items()}


def find_cycle(graph):
    """One cycle as a list of modules (first == last), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for following in sorted(graph.get(node, ())):
            if state.get(following) == "open":
                return stack[stack.index(following):] + [following]
            if following not in state:
                cycle = visit(following)
                if cycle:
                    return cycle
        state[node] = "done"
        stack.pop()
        return None

    for start in sorted(graph):
        if start not in state:
            cycle = visit(start)
            if cycle:
                return cycle
    return None


def test_the_packages_import_without_cycles():
    graph = import_graph()
    assert "quendix_tools.generation.batch" in graph and "quendix_cli.generate" in graph
    cycle = find_cycle(graph)
    assert cycle is None, "import cycle: " + " -> ".join(cycle)


@pytest.mark.parametrize("source, edges, cycle", [
    ({"p/__init__.py": "from .a import f\n", "p/a.py": "def f():\n    from . import g\n", "p/g.py": ""},
     {"p": {"p.a"}, "p.a": {"p.g"}, "p.g": set()}, None),
    ({"p/__init__.py": "from .a import f\n", "p/a.py": "def f():\n    import p\n"},
     {"p": {"p.a"}, "p.a": {"p"}}, ["p", "p.a", "p"]),
    ({"p/__init__.py": "", "p/q/__init__.py": "", "p/q/b.py": "from ..c import x\n",
      "p/c.py": "from .q import b\n"},
     {"p": set(), "p.q": set(), "p.q.b": {"p.c"}, "p.c": {"p.q.b"}}, ["p.c", "p.q.b", "p.c"]),
])
def test_the_walk_sees_function_level_and_relative_imports(tmp_path, monkeypatch, source, edges, cycle):
    for name, text in source.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    monkeypatch.setattr(sys.modules[__name__], "PYTHON", tmp_path)
    monkeypatch.setattr(sys.modules[__name__], "PACKAGES", ("p",))
    graph = import_graph()
    assert graph == edges
    assert find_cycle(graph) == cycle
