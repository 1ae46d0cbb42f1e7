"""The console program's objects call each other one way: a circle of calls between its source files fails here."""
import collections
import subprocess

from conftest import BUILD

CORE_LIBRARY = BUILD / "kelzortcli" / "libkelzortcli_core.a"


def archive_symbols(*nm_args):
    """(member, kind, symbol) for each line of nm over the program's archive ("archive:member:address")."""
    out = subprocess.run(["nm", "-A", *nm_args, str(CORE_LIBRARY)], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        yield fields[0].rsplit(":", 2)[1], fields[-2], fields[-1]


def call_graph():
    definers = collections.defaultdict(set)
    for member, kind, symbol in archive_symbols("--defined-only", "--extern-only"):
        # Weak definitions (inline functions, templates) are emitted by every user; they are no call.
        if kind not in "VvWw":
            definers[symbol].add(member)
    graph = collections.defaultdict(set)
    for member, _, symbol in archive_symbols("--undefined-only"):
        graph[member] |= definers.get(symbol, set()) - {member}
    return graph


def find_circle(graph):
    """One circle of the graph as a list of nodes, first node repeated at the end; None when there is none."""
    state = {}
    for root in sorted(graph):
        if root in state:
            continue
        path = [root]
        state[root] = "open"
        stack = [iter(sorted(graph[root]))]
        while stack:
            node = next(stack[-1], None)
            if node is None:
                state[path.pop()] = "done"
                stack.pop()
            elif state.get(node) == "open":
                return path[path.index(node):] + [node]
            elif node not in state:
                state[node] = "open"
                path.append(node)
                stack.append(iter(sorted(graph.get(node, ()))))
    return None


def test_finder_reports_a_circle():
    assert find_circle({"a": {"b"}, "b": {"c"}, "c": {"a"}}) == ["a", "b", "c", "a"]
    assert find_circle({"a": {"b", "c"}, "b": {"c"}, "c": set()}) is None


def test_program_objects_call_one_way():
    assert CORE_LIBRARY.exists(), f"{CORE_LIBRARY} is not built"
    graph = call_graph()
    assert "run_flow.cpp.o" in graph, "the archive's members were not read"
    circle = find_circle(graph)
    assert circle is None, "objects call each other in a circle: " + " -> ".join(circle)
