"""modbus-ascii-slave-check against panel root file systems made for the test
from Debian's cross C libraries (libc, the loader, libstdc++, libgcc_s) and
our Qt Core 4.8 builds, with the library built for each target.

Each case of CASES names a root, a library and the findings expected: every
FAIL and NOT CHECKED line exactly, and for a root that passes, every check by
name, so that a check that went silent fails too; the last line counts them.

Command line: the program, the libraries, the Qt prefixes and the C
libraries (see ARGS below), then unittest's own arguments.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
WORK = None
PROGRAM = "modbus-ascii-slave-check"
ARMHF, ARMEL = "arm-linux-gnueabihf", "arm-linux-gnueabi"

# A libstdc++ of GCC 4.8, as on older panels: its version nodes only.
OLD_LIBSTDCXX_VERSIONS = ([f"GLIBCXX_3.4.{n}" if n else "GLIBCXX_3.4" for n in range(20)]
                          + [f"CXXABI_1.3.{n}" if n else "CXXABI_1.3" for n in range(8)]
                          + ["CXXABI_ARM_1.3.3"])

# Every check a passing root reports, in order, for a Qt 4 build of the library.
PASSING_CHECKS = [
    "library", "C library", "ELF class", "machine", "float ABI", "CPU architecture",
    "NEEDED libQtCore.so.4", "NEEDED libstdc++.so.6", "NEEDED libgcc_s.so.1", "NEEDED libc.so.6",
    "symbol versions of libgcc_s.so.1", "symbol versions of libc.so.6",
    "symbol versions of libstdc++.so.6", "Qt version", "Qt namespace", "Qt symbols",
]
NATIVE_PASSING_CHECKS = [c for c in PASSING_CHECKS if c not in ("float ABI", "CPU architecture")]


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def copy(source, root, panel_dir, name=None):
    folder = os.path.join(root, panel_dir.lstrip("/"))
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, name or os.path.basename(source))
    shutil.copy(source, target)
    return target


def link(root, panel_path, target):
    path = os.path.join(root, panel_path.lstrip("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path)


def c_libraries(root, cross, libdir, loader_dir="/lib", libstdcxx=None):
    """libc, libm, libgcc_s and libstdc++ of a cross toolchain's folder
    (/usr/arm-linux-gnueabihf/lib), the loader in /lib as the panel's libc
    names it; libstdc++ as the real file and its SONAME link."""
    for name in ("libc.so.6", "libm.so.6", "libgcc_s.so.1"):
        copy(os.path.join(cross, name), root, libdir)
    for name in os.listdir(cross):
        if re.fullmatch(r"ld-linux.*\.so\.[0-9]", name):
            copy(os.path.join(cross, name), root, loader_dir)
    if libstdcxx:
        copy(libstdcxx, root, libdir, "libstdc++.so.6")
    else:
        real = os.path.basename(os.path.realpath(os.path.join(cross, "libstdc++.so.6")))
        copy(os.path.join(cross, real), root, libdir)
        link(root, f"{libdir}/libstdc++.so.6", real)


def qt_core(root, prefix, libdir, absolute_link=False):
    """libQtCore.so.4.8.7 and its SONAME link, as Qt installs it."""
    lib = os.path.join(prefix, "lib")
    real = os.path.basename(os.path.realpath(os.path.join(lib, "libQtCore.so.4")))
    copy(os.path.join(lib, real), root, libdir)
    link(root, f"{libdir}/libQtCore.so.4", f"{libdir}/{real}" if absolute_link else real)


def make_roots():
    roots = {}

    def root(name):
        roots[name] = os.path.join(WORK, "roots", name)
        os.makedirs(roots[name])
        return roots[name]

    armhf_cross, armel_cross = ARGS.armhf_cross, ARGS.armel_cross
    # armhf as Debian lays it out: multiarch folders, the vendor's Qt in a
    # folder of its own named by an ld.so.conf include, an absolute link.
    r = root("armhf")
    c_libraries(r, armhf_cross, f"/lib/{ARMHF}")
    qt_core(r, ARGS.qt4_armhf, "/opt/vendor/qt/lib", absolute_link=True)
    os.makedirs(os.path.join(r, "etc", "ld.so.conf.d"))
    with open(os.path.join(r, "etc", "ld.so.conf"), "w") as f:
        f.write("# the panel's loader configuration\ninclude /etc/ld.so.conf.d/*.conf\n")
    with open(os.path.join(r, "etc", "ld.so.conf.d", "vendor.conf"), "w") as f:
        f.write("/opt/vendor/qt/lib\n")
    # armel as a small image lays it out: everything in /lib and /usr/lib.
    r = root("armel")
    c_libraries(r, armel_cross, "/lib")
    qt_core(r, ARGS.qt4_armel, "/usr/lib")
    # The panel runtime's own folder, which no ld.so.conf names.
    r = root("armel-runtime")
    c_libraries(r, armel_cross, "/lib")
    qt_core(r, ARGS.qt4_armel, "/opt/runtime/lib")
    # Both, multiarch: the loader passes over the other ABI's files, which
    # come first in the search order here (arm-linux-gnueabi sorts first).
    r = root("multiarch")
    c_libraries(r, armel_cross, f"/lib/{ARMEL}")
    c_libraries(r, armhf_cross, f"/lib/{ARMHF}")
    qt_core(r, ARGS.qt4_armel, f"/usr/lib/{ARMEL}")
    qt_core(r, ARGS.qt4_armhf, f"/usr/lib/{ARMHF}")
    # An older Qt 4 release: our 4.8.7 with its version strings made 4.6.3.
    r = root("armhf-qt-4.6")
    c_libraries(r, armhf_cross, f"/lib/{ARMHF}")
    with open(os.path.join(ARGS.qt4_armhf, "lib", "libQtCore.so.4"), "rb") as f:
        data = f.read()
    for old, new in ((b"version 4.8.7", b"version 4.6.3"), (b"\x004.8.7\x00", b"\x004.6.3\x00")):
        assert old in data, old
        data = data.replace(old, new)
    os.makedirs(os.path.join(r, "usr", "lib"))
    with open(os.path.join(r, "usr", "lib", "libQtCore.so.4.6.3"), "wb") as f:
        f.write(data)
    link(r, "/usr/lib/libQtCore.so.4", "libQtCore.so.4.6.3")
    r = root("armhf-without-qt")
    c_libraries(r, armhf_cross, f"/lib/{ARMHF}")
    r = root("armhf-old-libstdcxx")
    c_libraries(r, armhf_cross, f"/lib/{ARMHF}", libstdcxx=old_libstdcxx())
    qt_core(r, ARGS.qt4_armhf, "/usr/lib")
    root("empty")
    # The build machine's own C library with a namespaced Qt Core.
    if ARGS.qt4_namespaced:
        r = root("native-namespaced-qt")
        native = f"/lib/{run('gcc', '-dumpmachine').stdout.strip()}"
        c_libraries(r, native, native, loader_dir="/lib64")
        qt_core(r, ARGS.qt4_namespaced, "/usr/lib")
    return roots


def old_libstdcxx():
    """A stub libstdc++.so.6 for armhf offering only GCC 4.8's versions."""
    folder = os.path.join(WORK, "old-libstdcxx")
    os.makedirs(folder)
    source, script = os.path.join(folder, "stub.c"), os.path.join(folder, "versions.map")
    with open(source, "w") as f, open(script, "w") as m:
        previous = ""
        for i, version in enumerate(OLD_LIBSTDCXX_VERSIONS):
            f.write(f"int stub_{i};\n")
            m.write(f"{version} {{ global: stub_{i}; }} {previous};\n")
            previous = version if version.startswith("GLIBCXX") else previous
    output = os.path.join(folder, "libstdc++.so.6")
    run(f"{ARMHF}-gcc", "-shared", "-nostdlib", "-fPIC", f"-Wl,--version-script={script}",
        "-Wl,-soname,libstdc++.so.6", "-o", output, source)
    return output


def sized_delete_library():
    """A library like ours, for armhf against Qt 4.8, that also imports GCC 5's
    sized operator delete (CXXABI_1.3.9), as a build without
    -fno-sized-deallocation does."""
    folder = os.path.join(WORK, "sized-delete")
    os.makedirs(folder)
    source = os.path.join(folder, "library.cpp")
    with open(source, "w") as f:
        f.write("#include <QtCore/QString>\n#include <new>\n"
                "struct Record { int value; };\n"
                "extern \"C\" __attribute__((visibility(\"default\"))) int intf_probe(Record *r)\n"
                "{\n    int n = QString::fromLatin1(\"probe\").size();\n"
                "    ::operator delete(r, sizeof(Record));\n    return n;\n}\n")
    output = os.path.join(folder, "libmodbus_ascii_slave.so.1")
    qt = ARGS.qt4_armhf
    run(f"{ARMHF}-g++", "-std=c++14", "-fsized-deallocation", "-shared", "-fPIC", "-O2",
        "-fvisibility=hidden", f"-I{qt}/include", f"-I{qt}/include/QtCore", "-o", output,
        "-Wl,-soname,libmodbus_ascii_slave.so.1", source, f"-L{qt}/lib", "-lQtCore")
    return output


def truncated(library, size=None):
    """The library cut to `size` bytes (half its size), as an interrupted copy
    leaves it: (its path, its size)."""
    with open(library, "rb") as f:
        data = f.read()
    size = size or len(data) // 2
    path = os.path.join(WORK, f"truncated-{size}", "libmodbus_ascii_slave.so.1")
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write(data[:size])
    return path, size


def qt_imports(library):
    """The Qt symbols a library takes, by binutils' nm: its unversioned,
    undefined, non-weak dynamic symbols."""
    out = run("nm", "-D", "--undefined-only", library).stdout
    return sorted(line.split()[1] for line in out.splitlines()
                  if line.split()[0] == "U" and "@" not in line)


def demangled(name):
    """binutils' c++filt's reading of a C++ symbol's name."""
    return run("c++filt", name).stdout.strip()


def case(name, root, library, fails=(), status=None, args=(), passes=None, stderr=None,
         not_checked=()):
    return dict(name=name, root=root, library=library, fails=list(fails), args=list(args),
                status=status if status is not None else (1 if fails else 0),
                passes=passes, stderr=stderr, not_checked=list(not_checked))


def qt_not_checked(soname="libQtCore.so.4"):
    """The Qt checks' lines when ROOT has no Qt Core for them."""
    why = f"no {soname} of the panel's ABI in ROOT (see NEEDED {soname})"
    return [f"NOT CHECKED {what}: {why}"
            for what in (["Qt version"] if soname == "libQtCore.so.4" else [])
            + ["Qt namespace", "Qt symbols"]]


def cases(roots, libraries):
    hf_dirs = f"/lib/{ARMHF}, /lib, /usr/lib"
    table = [
        case("armhf library, armhf root: the vendor's Qt through ld.so.conf", "armhf", "armhf",
             passes=PASSING_CHECKS + ["NEEDED libQtCore.so.4: /opt/vendor/qt/lib/libQtCore.so.4"]),
        case("armel library, armel root", "armel", "armel", passes=PASSING_CHECKS),
        case("armhf library, armel root: the float ABI and the CPU", "armel", "armhf", fails=[
            "FAIL float ABI: the library is hard-float (armhf), the panel's C library soft-float "
            "(armel); use the armel build",
            "FAIL CPU architecture: the library needs ARMv7, the panel's C library is built for "
            "ARMv5TE, so its CPU may be older; use the armel build (ARMv5TE)"]),
        case("armel library, armhf root: the float ABI", "armhf", "armel", fails=[
            "FAIL float ABI: the library is soft-float (armel), the panel's C library hard-float "
            "(armhf); use the armhf build"]),
        case("armhf library, a multiarch root with armel first", "multiarch", "armhf",
             passes=PASSING_CHECKS + [
                 f"C library: /lib/{ARMHF}/libc.so.6 (ELF 32-bit ARM, hard-float (armhf), ARMv7), "
                 "loader /lib/ld-linux-armhf.so.3",
                 f"NEEDED libQtCore.so.4: /usr/lib/{ARMHF}/libQtCore.so.4"]),
        case("a root without libQtCore", "armhf-without-qt", "armhf", fails=[
            f"FAIL NEEDED libQtCore.so.4: not in ROOT's library folders ({hf_dirs}); install it "
            "on the panel, or name its folder with --lib-dir"], not_checked=qt_not_checked()),
        case("an older Qt 4", "armhf-qt-4.6", "armhf", fails=[
            "FAIL Qt version: /usr/lib/libQtCore.so.4 is Qt 4.6.3, the library is built against "
            "Qt 4.8; build the library against the panel's own Qt"]),
        case("the Qt 5 build on a Qt 4 panel", "armhf", "qt5-armhf", fails=[
            f"FAIL NEEDED libQt5Core.so.5: not in ROOT's library folders (/opt/vendor/qt/lib, "
            f"/lib/{ARMHF}, /lib, /usr/lib); the panel's Qt Core is libQtCore.so.4; use the Qt "
            "4.8 build of the library"], not_checked=qt_not_checked("libQt5Core.so.5")),
        case("the runtime's own Qt folder, not named", "armel-runtime", "armel", fails=[
            "FAIL NEEDED libQtCore.so.4: not in ROOT's library folders (/lib, /usr/lib); install "
            "it on the panel, or name its folder with --lib-dir"], not_checked=qt_not_checked()),
        case("the runtime's own Qt folder, named with --lib-dir", "armel-runtime", "armel",
             args=["--lib-dir", "/opt/runtime/lib"],
             passes=PASSING_CHECKS + ["NEEDED libQtCore.so.4: /opt/runtime/lib/libQtCore.so.4"]),
        case("GCC 4.8's libstdc++: the library keeps to its versions", "armhf-old-libstdcxx",
             "armhf", passes=PASSING_CHECKS),
        case("GCC 4.8's libstdc++: a library with sized delete", "armhf-old-libstdcxx",
             "sized-delete", fails=[
                 "FAIL symbol versions of libstdc++.so.6: the library needs CXXABI_1.3.9 (for "
                 f"operator delete(void*, unsigned int)), /lib/{ARMHF}/libstdc++.so.6 offers up to CXXABI_1.3.7; build the "
                 "library with the panel SDK's toolchain, or with one no newer than the panel's"]),
        case("an x86-64 library in an ARM root", "armhf", "native", fails=[
            "FAIL ELF class: the library is 64-bit, the panel's C library 32-bit; use the build "
            "for the panel's target",
            "FAIL machine: the library is built for x86-64, the panel's C library for ARM; use a "
            "build for ARM"], passes=["library", "C library"]),
        case("no C library in ROOT", "empty", "armhf", fails=[
            "FAIL C library: no libc.so.6 in ROOT's library folders (/lib, /usr/lib); give the "
            "panel's root file system as ROOT, or its library folder with --lib-dir",
            "FAIL NEEDED libQtCore.so.4: not in ROOT's library folders (/lib, /usr/lib); install "
            "it on the panel, or name its folder with --lib-dir",
            "FAIL NEEDED libstdc++.so.6: not in ROOT's library folders (/lib, /usr/lib); install "
            "it on the panel, or name its folder with --lib-dir",
            "FAIL NEEDED libgcc_s.so.1: not in ROOT's library folders (/lib, /usr/lib); install "
            "it on the panel, or name its folder with --lib-dir",
            "FAIL NEEDED libc.so.6: not in ROOT's library folders (/lib, /usr/lib); install it "
            "on the panel, or name its folder with --lib-dir"], not_checked=qt_not_checked()),
    ]
    path, size = libraries["truncated"]
    table.append(case("a truncated library", "armhf", path, status=2, stderr=re.escape(
        f"{PROGRAM}: {path}: truncated: {size} bytes of the ") + r"\d+" + re.escape(
        " its ELF headers describe")))
    path, size = libraries["truncated-header"]
    table.append(case("a library cut inside its ELF header", "armhf", path, status=2,
                      stderr=re.escape(f"{PROGRAM}: {path}: truncated: {size} bytes, less than "
                                       "its ELF header")))
    table.append(case("LIBRARY not an ELF file", "armhf", libraries["text"], status=2,
                      stderr=re.escape(f"{PROGRAM}: {libraries['text']}: not an ELF file")))
    table.append(case("LIBRARY not a file", "armhf", os.path.join(WORK, "no-such-library"),
                      status=2, stderr=re.escape(f"{PROGRAM}: {os.path.join(WORK, 'no-such-library')}"
                                                 ": cannot read it: No such file or directory")))
    table.append(case("ROOT not a folder", os.path.join(WORK, "no-such-root"), "armhf",
                      status=2, stderr=re.escape(f"{PROGRAM}: {os.path.join(WORK, 'no-such-root')}:"
                                                 " not a folder (ROOT is the panel's root file "
                                                 "system)")))
    table.append(case("--lib-dir not from /", "armhf", "armhf", args=["--lib-dir", "opt/lib"],
                      status=2, stderr=r"usage: .*--lib-dir opt/lib: give the folder as the "
                      "panel names it, from /"))
    if "native-namespaced-qt" in roots:
        stock = qt_imports(libraries["native"])
        table.append(case("a namespaced Qt, a library built without its namespace",
                          "native-namespaced-qt", "native", fails=[
                              "FAIL Qt namespace: the panel's Qt Core has namespace VendorQt, the "
                              "library expects no namespace; build the library against the "
                              "panel's own Qt headers (a namespaced Qt names its namespace in "
                              "mkspecs/qconfig.pri)",
                              f"FAIL Qt symbols: {len(stock)} of the {len(stock)} symbols the "
                              "library takes from Qt Core are not defined in "
                              f"/usr/lib/libQtCore.so.4: {demangled(stock[0])} and "
                              f"{len(stock) - 1} more; "
                              "build the library against the panel's own Qt headers and library"]))
        if "namespaced" in libraries:
            table.append(case("a namespaced Qt, a library built with its namespace",
                              "native-namespaced-qt", "namespaced",
                              passes=NATIVE_PASSING_CHECKS
                              + ["Qt namespace: namespace VendorQt, as the library expects"]))
    return table


class PanelRoots(unittest.TestCase):
    """The program's findings for each case of the table."""

    @classmethod
    def setUpClass(cls):
        cls.roots = make_roots()
        cls.libraries = {"armhf": ARGS.armhf_library, "armel": ARGS.armel_library,
                         "native": ARGS.native_library, "qt5-armhf": ARGS.qt5_armhf_library, "sized-delete": sized_delete_library(),
                         "truncated": truncated(ARGS.armhf_library),
                         "truncated-header": truncated(ARGS.armhf_library, 30),
                         "text": os.path.join(WORK, "roots", "armhf", "etc", "ld.so.conf")}
        if ARGS.namespaced_library:
            cls.libraries["namespaced"] = ARGS.namespaced_library

    def check(self, c):
        root = self.roots.get(c["root"], c["root"])
        library = self.libraries.get(c["library"], c["library"])
        result = subprocess.run([ARGS.program, *c["args"], root, library],
                                capture_output=True, text=True, timeout=60)
        lines = result.stdout.splitlines()
        report = f"\n{result.stdout}{result.stderr}"
        self.assertEqual(result.returncode, c["status"], report)
        if c["stderr"]:
            self.assertRegex(result.stderr.strip(), re.compile(f"\\A{c['stderr']}\\Z", re.S))
            self.assertEqual(lines, [], report)
            return
        self.assertEqual(result.stderr, "", report)
        *lines, summary = lines
        for line in lines:
            self.assertRegex(line, r"^(PASS|FAIL|NOT CHECKED) [^:]+: ", report)
        self.assertEqual([l for l in lines if l.startswith("FAIL")], c["fails"], report)
        self.assertEqual([l for l in lines if l.startswith("NOT CHECKED")], c["not_checked"],
                         report)
        # Every finding counted once: "16 checks: 14 passed, 2 failed[, 3 not checked]".
        counts = {kind: sum(l.startswith(kind + " ") for l in lines)
                  for kind in ("PASS", "FAIL", "NOT CHECKED")}
        expected = (f"{len(lines)} checks: {counts['PASS']} passed, {counts['FAIL']} failed"
                    + (f", {counts['NOT CHECKED']} not checked" if counts["NOT CHECKED"] else ""))
        self.assertEqual(summary, expected, report)
        if c["passes"] is not None:
            whats = [re.match(r"PASS ([^:]+):", l).group(1) for l in lines if l.startswith("PASS")]
            checks = [p for p in c["passes"] if ":" not in p]
            self.assertEqual(whats, checks, report)
            for expected in (p for p in c["passes"] if ":" in p):
                self.assertIn(f"PASS {expected}", lines, report)

    def test_cases(self):
        table = cases(self.roots, self.libraries)
        for c in table:
            with self.subTest(c["name"]):
                print(f"  case: {c['name']}", file=sys.stderr)
                self.check(c)

    def test_a_truncated_file_in_root_is_named(self):
        root = os.path.join(WORK, "roots", "armhf-truncated-qt")
        shutil.copytree(self.roots["armhf"], root, symlinks=True)
        qt = os.path.join(root, "opt", "vendor", "qt", "lib", "libQtCore.so.4.8.7")
        with open(qt, "r+b") as f:
            f.truncate(4096)
        result = subprocess.run([ARGS.program, root, ARGS.armhf_library],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertRegex(result.stderr, re.escape(
            f"{PROGRAM}: /opt/vendor/qt/lib/libQtCore.so.4 in {root}: truncated: 4096 bytes of "
            "the "))


def main():
    global ARGS, WORK
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="modbus-ascii-slave-check")
    parser.add_argument("--armhf-library", required=True, help="the armhf Qt 4.8 build")
    parser.add_argument("--armel-library", required=True, help="the armel Qt 4.8 build")
    parser.add_argument("--native-library", required=True, help="the native Qt 4.8 build")
    parser.add_argument("--qt5-armhf-library", required=True, help="the armhf Qt 5 build")
    parser.add_argument("--namespaced-library", help="a native build against --qt4-namespaced")
    parser.add_argument("--qt4-armhf", required=True, help="Qt 4.8 prefix for armhf")
    parser.add_argument("--qt4-armel", required=True, help="Qt 4.8 prefix for armel")
    parser.add_argument("--qt4-namespaced", help="a native Qt 4.8 prefix with -qtnamespace VendorQt")
    parser.add_argument("--armhf-cross", default=f"/usr/{ARMHF}/lib")
    parser.add_argument("--armel-cross", default=f"/usr/{ARMEL}/lib")
    ARGS, rest = parser.parse_known_args()
    with tempfile.TemporaryDirectory(prefix="check-roots-") as work:
        WORK = work
        unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
