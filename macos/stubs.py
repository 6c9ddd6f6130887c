#!/usr/bin/env python3
"""Writes text stubs (.tbd) of the macOS system libraries from an allow-list.

usage: stubs.py LIST SYSROOT

Each library of LIST gets a stub where a Mac keeps it, relative to SYSROOT, and
stubs of libraries no longer listed are removed:
/usr/lib/libobjc.A.dylib as usr/lib/libobjc.tbd, a framework as
System/Library/Frameworks/NAME.framework/NAME.tbd.
"""
import pathlib
import sys

TARGETS = "[ x86_64-macos, arm64-macos ]"


def libraries(text):
    """The (install name, symbols) pairs of an allow-list."""
    result = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("library "):
            result.append((line.split(None, 1)[1], []))
        elif result and " " not in line:
            result[-1][1].append(line)
        else:
            sys.exit(f"stubs.py: line {number}: neither a library nor a symbol: {line}")
    return result


def stub_path(install_name):
    parts = pathlib.PurePosixPath(install_name).parts
    if ".framework" in install_name:
        framework = next(p for p in parts if p.endswith(".framework"))
        name = framework.removesuffix(".framework")
        return pathlib.Path("System/Library/Frameworks", framework, name + ".tbd")
    directory = pathlib.Path(*parts[1:-1])
    return directory / (parts[-1].split(".", 1)[0] + ".tbd")


def stub(install_name, symbols):
    lines = [
        "--- !tapi-tbd",
        "tbd-version: 4",
        f"targets: {TARGETS}",
        f"install-name: '{install_name}'",
    ]
    if symbols:
        names = ", ".join("_" + s for s in sorted(symbols))
        lines += ["exports:", f"  - targets: {TARGETS}", f"    symbols: [ {names} ]"]
    return "\n".join(lines + ["...", ""])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    allowed, sysroot = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    wanted = {sysroot / stub_path(install_name): stub(install_name, symbols)
              for install_name, symbols in libraries(allowed.read_text())}
    # A stub is written only when it changes: the program's links depend on
    # the stubs, and a rewritten one would link both architectures again.
    for old in sysroot.rglob("*.tbd"):
        if old not in wanted:
            old.unlink()
    for path, text in wanted.items():
        if path.is_file() and path.read_text() == text:
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


if __name__ == "__main__":
    main()
