"""The engine's parts as their includes tie them: the controller and the
user-interface link it drives lie on no circle (the link reaches the
controller only through an interface of its own, and whatever builds both
sits apart from each)."""

import os
import re
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def units(folder):
    """{unit: set of units of the same folder it includes}, a unit being a
    file name without its extension (X.h and X.cpp together)."""
    path = os.path.join(ROOT, folder)
    graph = {}
    for name in os.listdir(path):
        stem, extension = os.path.splitext(name)
        if extension not in (".h", ".cpp"):
            continue
        with open(os.path.join(path, name), encoding="utf-8") as f:
            included = INCLUDE.findall(f.read())
        edges = graph.setdefault(stem, set())
        for target in included:
            if os.path.dirname(target) == folder:
                other = os.path.splitext(os.path.basename(target))[0]
                if other != stem:
                    edges.add(other)
    return graph


def circle_through(graph, start):
    """A circle of the graph that passes through `start`, as a list of
    units from `start` back to it, or None."""
    seen = set()

    def walk(unit, trail):
        for other in sorted(graph.get(unit, ())):
            if other == start:
                return trail + [start]
            if other not in seen:
                seen.add(other)
                found = walk(other, trail + [other])
                if found:
                    return found
        return None

    return walk(start, [start])


class IncludeGraph(unittest.TestCase):
    def test_the_controller_and_its_user_interface_link_lie_on_no_circle(self):
        graph = units("app")
        for unit in ("KeptoraController", "UserInterfaceLink", "PipeEngineLink"):
            with self.subTest(unit=unit):
                self.assertIsNone(circle_through(graph, unit))

    def test_a_circle_is_found_where_there_is_one(self):
        graph = {"a": {"b"}, "b": {"c", "d"}, "c": {"a"}, "d": set()}
        self.assertEqual(circle_through(graph, "a"), ["a", "b", "c", "a"])
        self.assertIsNone(circle_through(graph, "d"))

if __name__ == "__main__":
    unittest.main()
