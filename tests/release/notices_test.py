#!/usr/bin/env python3
"""THIRD_PARTY_NOTICES.txt, which the zip and the release folder carry: every
file of the toolchain that the linker took into either program (as its link
map shows) is covered by a section of it, that section's notice comes from
the copyright file of the Debian package that installed the file, and the
committed text is what cmake/notices.py makes from those copyright files now.

Environment (set by CTest): OSTREL_BUILD_DIR.
"""

import os
import re
import sys
import unittest

import release_support as rs

sys.path.insert(0, os.path.join(rs.ROOT, "cmake"))
import notices  # noqa: E402

NOTICES = os.path.join(rs.ROOT, "THIRD_PARTY_NOTICES.txt")
MEMBER = re.compile(r"^(/\S+?\.a)\(")  # "Archive member included" lines
OBJECT = re.compile(r"^LOAD (/\S+\.o)$")


def toolchain_inputs(map_path):
    """The absolute paths of what a link map shows the linker took in: the
    objects it loaded and the archives it included members of (an archive
    it searched in vain adds nothing)."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    found = {m.group(1) for m in map(OBJECT.match, lines) if m}
    found |= {m.group(1) for m in map(MEMBER.match, lines) if m}
    return {os.path.normpath(p) for p in found}


def sections(text):
    """{section title: (licence, covered file names)} of a notices file."""
    found = {}
    for block in re.findall(r"^=+\n(.+)\nLicence: (.+)\nCovers: (.+)\nFrom: ", text, re.M):
        found[block[0]] = (block[1], block[2].split())
    return found


class NoticesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(NOTICES, encoding="utf-8") as f:
            cls.text = f.read()
        cls.covered = {}
        for component in notices.COMPONENTS:
            for name in component.files:
                cls.covered.setdefault(name, []).append(component)

    def test_the_committed_notices_are_what_the_copyright_files_say(self):
        self.assertEqual(self.text, notices.document(),
                         "THIRD_PARTY_NOTICES.txt is stale: python3 cmake/notices.py THIRD_PARTY_NOTICES.txt")

    def test_every_toolchain_file_linked_in_has_its_notice(self):
        titles = sections(self.text)
        self.assertEqual(sorted(titles), sorted(c.name for c in notices.COMPONENTS))
        for program in ("native-host", "ostrel-install"):
            inputs = {p for p in toolchain_inputs(os.path.join(rs.BUILD, program + ".map"))
                      if not p.startswith(os.path.realpath(rs.BUILD))}
            self.assertIn("libstdc++.a", {os.path.basename(p) for p in inputs})  # the map was read
            for path in sorted(inputs):
                name = os.path.basename(path)
                with self.subTest(program=program, file=name):
                    self.assertTrue(name in self.covered, "no notice covers %s" % name)
                    owner = rs.package_of(path)
                    for component in self.covered[name]:
                        self.assertIn(name, titles[component.name][1])
                        self.assertEqual(os.path.realpath(notices.copyright_file(component.package)),
                                         os.path.realpath(notices.copyright_file(owner)),
                                         "%s's notice is not from %s, which installed it" % (name, owner))

    def test_each_notice_is_text_of_its_copyright_file(self):
        for component in notices.COMPONENTS:
            with self.subTest(component.name):
                with open(notices.copyright_file(component.package), encoding="utf-8") as f:
                    words = " ".join(f.read().split())
                body = self.text.split(component.name + "\n", 1)[1].split("\n" + "=" * 72 + "\n", 2)[1]
                body = body.split("\n" + "=" * 72 + "\n", 1)[0]
                for line in body.splitlines():
                    line = line.strip()
                    if line and not line.startswith(("Files:", "Copyright:", "License:")):
                        self.assertIn(" ".join(line.split()), words)

    def test_the_notices_name_the_installed_package_versions(self):
        for component in notices.COMPONENTS:
            with self.subTest(component.name):
                self.assertIn("From: Debian package %s %s\n" % (component.package, rs.installed_version(component.package)),
                              self.text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
