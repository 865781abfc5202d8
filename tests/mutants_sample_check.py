#!/usr/bin/env python3
"""The sampled mutants' script: the sites it finds in a small file, a sample that a seed makes
again, a mutant that goes back byte for byte, and a judgement kept by content."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import mutants_sample as ms  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "mutant_sites.cpp")


class Sites(unittest.TestCase):
    def test_every_kind_is_found_where_the_code_is_and_nowhere_else(self):
        got = sorted((no, old, new, kind) for no, _, old, new, kind in ms.sites(FIXTURE))
        want = sorted([
            (10, "v.clear();", ";", "reset"),
            (11, "(a < b && c)", "(!(a < b && c))", "negate"),
            (11, "<", ">", "flip"),
            (11, "<", "<=", "strict"),
            (11, "&&", "||", "logic"),
            (12, "return a + b;", "{}", "return"),
            (12, "+", "-", "plus"),
            (13, "(!c)", "(!(!c))", "negate"),
            (14, "count = 0;", ";", "reset"),
            (15, "return std::min(a, b);", "{}", "return"),
            (15, "min", "max", "minmax"),
        ])
        # Not in the comments, the string, the template, the include, the shift, the declaration
        # with its first value, the assertion, the condition with its own declaration (negated,
        # it would not build), nor the function's last return.
        self.assertEqual(got, want)


class Sample(unittest.TestCase):
    def test_a_seed_makes_the_same_sample_and_another_seed_another(self):
        a = ms.sample([FIXTURE], 7, 4)
        self.assertEqual(a, ms.sample([FIXTURE], 7, 4))
        self.assertEqual(len(a), 4)
        self.assertTrue(any(ms.sample([FIXTURE], seed, 4) != a for seed in range(8, 12)))

    def test_each_mutant_changes_its_site_alone_and_goes_back_whole(self):
        text = ms.read(FIXTURE)
        for site in ms.sites(FIXTURE):
            mutant = ms.mutate(text, site)
            changed = [n for n, (x, y) in enumerate(zip(text.split("\n"), mutant.split("\n")), 1) if x != y]
            self.assertEqual(changed, [site[0]], ms.describe("f", site))
            back = (site[0], site[1], site[3], site[2], site[4])
            self.assertEqual(ms.mutate(mutant, back), text)


class Equivalents(unittest.TestCase):
    def test_a_judgement_holds_for_its_code_wherever_the_line_moves(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("# comment\nline/x.cpp | count = 0; | count = 0; -> ; | set again before any read\n")
        kept = ms.equivalents(f.name)
        os.unlink(f.name)
        site = (40, 8, "count = 0;", ";", "reset")
        self.assertEqual(ms.judged(kept, "line/x.cpp", "        count = 0;", site), "set again before any read")

    def test_a_common_line_is_told_by_the_line_before_it(self):
        kept = [["a.cpp", "if (it == end) ~ return;", "return; -> {}", "never reached"]]
        site = (9, 8, "return;", "{}", "return")
        self.assertEqual(ms.judged(kept, "a.cpp", "        return;", site, "    if (it == end)"), "never reached")
        self.assertIsNone(ms.judged(kept, "a.cpp", "        return;", site, "    if (done)"))
        self.assertIsNone(ms.judged(kept, "line/y.cpp", "        count = 0;", site))
        self.assertIsNone(ms.judged(kept, "line/x.cpp", "        count = 1;", site))


if __name__ == "__main__":
    unittest.main()
