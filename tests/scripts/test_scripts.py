"""The test command and the Qt 4.8 helper as a user runs them: scripts/test
runs the stages named (by number, name or file), lists them, and hands JOBS
to every stage; scripts/qt4-prefix ends by naming the folder to use.

The stages run here are stand-ins in a scratch folder (MAS_TEST_STAGES), and
the Qt 4.8 bundle is a stand-in whose build script only makes the files a
prefix holds."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS = os.path.join(ROOT, "scripts")


def run(command, env=None, timeout=60):
    full = dict(os.environ)
    for name in ("JOBS", "CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL", "MAS_TEST_STAGES",
                 "QT4_PREFIX", "QT4_ARMHF_PREFIX", "QT4_ARMEL_PREFIX", "QT4_CONFIGURE_EXTRA"):
        full.pop(name, None)
    full.update(env or {})
    result = subprocess.run(command, env=full, capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout, result.stderr


class TestCommand(unittest.TestCase):
    STAGES = ["01-alpha.sh", "10-beta.sh", "22-qt4-gamma.sh"]

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.stages = folder.name
        for name in self.STAGES:
            with open(os.path.join(self.stages, name), "w") as stage:
                stage.write(f'echo "ran {name} $JOBS $CMAKE_BUILD_PARALLEL_LEVEL '
                            '$CTEST_PARALLEL_LEVEL"\n')

    def scripts_test(self, *args, jobs=None):
        env = {"MAS_TEST_STAGES": self.stages}
        if jobs is not None:
            env["JOBS"] = jobs
        return run([os.path.join(SCRIPTS, "test"), *args], env)

    def ran(self, out):
        return re.findall(r"(?m)^ran (\S+)", out)

    def test_the_stages_named_run_in_their_order(self):
        for args, expected in [
            ([], self.STAGES),
            (["22"], ["22-qt4-gamma.sh"]),
            (["qt4-gamma"], ["22-qt4-gamma.sh"]),
            (["10-beta.sh"], ["10-beta.sh"]),
            (["qt4-gamma", "01"], ["01-alpha.sh", "22-qt4-gamma.sh"]),
            (["22", "qt4-gamma"], ["22-qt4-gamma.sh"]),
        ]:
            with self.subTest(args):
                status, out, err = self.scripts_test(*args)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(self.ran(out), expected)

    def test_an_unknown_stage_or_option_runs_nothing(self):
        for args, message in [
            (["99"], "scripts/test: no stage 99 (scripts/test --list lists them)"),
            (["01", "gamma"], "scripts/test: no stage gamma"),
            (["--bogus"], "scripts/test: unknown option --bogus"),
        ]:
            with self.subTest(args):
                status, out, err = self.scripts_test(*args)
                self.assertEqual((status, self.ran(out)), (2, []))
                self.assertIn(message, err)

    def test_list_names_every_stage(self):
        status, out, err = self.scripts_test("--list")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.ran(out), [])
        self.assertEqual([line.split() for line in out.splitlines()],
                         [["01", "alpha", os.path.join(self.stages, "01-alpha.sh")],
                          ["10", "beta", os.path.join(self.stages, "10-beta.sh")],
                          ["22", "qt4-gamma", os.path.join(self.stages, "22-qt4-gamma.sh")]])

    def test_the_projects_own_stages_are_listed(self):
        status, out, err = run([os.path.join(SCRIPTS, "test"), "--list"])
        self.assertEqual(status, 0, err)
        files = sorted(f for f in os.listdir(os.path.join(SCRIPTS, "test.d")) if f.endswith(".sh"))
        self.assertEqual([line.split()[2] for line in out.splitlines()],
                         ["scripts/test.d/" + f for f in files])
        self.assertIn(["22", "qt4-armel", "scripts/test.d/22-qt4-armel.sh"],
                      [line.split() for line in out.splitlines()])

    def test_jobs_reaches_every_stage_for_builds_and_ctest(self):
        every = str(len(os.sched_getaffinity(0)))
        for jobs, expected in [("3", "3"), ("1", "1"), (None, every), ("", every)]:
            with self.subTest(jobs=jobs):
                status, out, err = self.scripts_test("01", jobs=jobs)
                self.assertEqual(status, 0, err)
                self.assertIn(f"ran 01-alpha.sh {expected} {expected} {expected}", out)

    def test_jobs_that_is_no_number_is_refused(self):
        for jobs in ["0", "x", "-2", "2x"]:
            with self.subTest(jobs=jobs):
                status, out, err = self.scripts_test("01", jobs=jobs)
                self.assertEqual((status, self.ran(out)), (2, []))
                self.assertIn(f"JOBS={jobs}: expected a number of jobs, from 1", err)


class Qt4Prefix(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.bundle = os.path.join(folder.name, "bundle")
        self.cache = os.path.join(folder.name, "cache")
        os.makedirs(os.path.join(self.bundle, "patches"))
        for name in ("qt-everywhere-opensource-core-4.8.7.tar.xz", "patches/0001.patch"):
            open(os.path.join(self.bundle, name), "w").close()
        # The real build script's last line names the folder it installed
        # into, which is the temporary one.
        script = os.path.join(self.bundle, "build-qtcore4.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nset -e\nmkdir -p "$2/bin" "$2/lib" "$2/include/QtCore"\n'
                    'echo "jobs $JOBS" > "$2/jobs"\n'
                    'echo "build-qtcore4.sh: $1 QtCore 4.8.7 in $2 after 1 s" >&2\n')
        os.chmod(script, 0o755)

    def prefix(self, jobs="2"):
        return run([os.path.join(SCRIPTS, "qt4-prefix"), "native"],
                   {"QT4_BUNDLE": self.bundle, "QT4_CACHE": self.cache, "JOBS": jobs})

    def test_the_last_line_names_the_folder_to_use(self):
        status, out, err = self.prefix()
        self.assertEqual(status, 0, err)
        prefix = out.strip()
        self.assertEqual(os.path.dirname(prefix), self.cache)
        self.assertTrue(os.path.isfile(os.path.join(prefix, ".complete")))
        self.assertRegex(err, r"\.tmp\.")  # the build's own line, of its temporary folder
        self.assertEqual(err.splitlines()[-1],
                         f"scripts/qt4-prefix: Qt Core 4.8.7 (native) is ready in {prefix}")
        with open(os.path.join(prefix, "jobs")) as f:
            self.assertEqual(f.read(), "jobs 2\n")
        # Built once: a second run prints the folder alone.
        self.assertEqual(self.prefix(), (0, out, ""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
