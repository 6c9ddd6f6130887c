#!/usr/bin/env python3
"""Checks the macOS app that macos/build.sh left, without a Mac.

usage: check.py [BUILD_DIR]     (default build/macos)

Reads back the bundle's Info.plist and LaunchAgent, the universal binary's
architectures, deployment target, load commands and the arm64 slice's ad-hoc
code signature (every page hash recomputed), the zip, and that a call outside
the allow-list of system calls fails the link.
"""
import hashlib
import pathlib
import plistlib
import struct
import subprocess
import sys
import tempfile
import zipfile

NAME = "tonvira-menu"
BUNDLE_ID = "example.tonvira.menu"
ARCHS = ["x86_64", "arm64"]
SYSTEM_DIRS = ("/usr/lib/", "/System/Library/")

LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CS_ADHOC = 0x2
CS_HASHTYPE_SHA256 = 2


def run(*args, check=True):
    return subprocess.run(args, capture_output=True, text=True, check=check)


def project_version(build):
    cache = (build / "x86_64" / "CMakeCache.txt").read_text()
    return next(line.split("=", 1)[1] for line in cache.splitlines()
                if line.startswith("CMAKE_PROJECT_VERSION:"))


def check_info(app, version):
    with open(app / "Contents" / "Info.plist", "rb") as f:
        info = plistlib.load(f)
    wanted = {
        "CFBundleIdentifier": BUNDLE_ID,
        "CFBundleName": NAME,
        "CFBundleExecutable": NAME,
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "CFBundlePackageType": "APPL",
        "LSMinimumSystemVersion": "11.0",
        "LSUIElement": True,
    }
    problems = [f"Info.plist {key} is {info.get(key)!r}, want {value!r}"
                for key, value in wanted.items() if info.get(key) != value]
    executable = app / "Contents" / "MacOS" / str(info.get("CFBundleExecutable"))
    if not executable.is_file() or not executable.stat().st_mode & 0o111:
        problems.append(f"no executable {executable}")
    return problems


def check_launch_agent(app):
    with open(app / "Contents" / "Resources" / f"{BUNDLE_ID}.plist", "rb") as f:
        agent = plistlib.load(f)
    wanted = {
        "Label": BUNDLE_ID,
        "ProgramArguments": [f"/Applications/{NAME}.app/Contents/MacOS/{NAME}"],
        "RunAtLoad": True,
        "LimitLoadToSessionType": "Aqua",
        "KeepAlive": {"SuccessfulExit": False},
    }
    return [f"LaunchAgent {key} is {agent.get(key)!r}, want {value!r}"
            for key, value in wanted.items() if agent.get(key) != value]


def load_commands(binary):
    """(command, bytes) of each load command of a thin 64-bit Mach-O file."""
    magic, _, _, _, count, _, _, _ = struct.unpack_from("<IiiIIIII", binary)
    if magic != 0xFEEDFACF:
        raise ValueError("not a 64-bit Mach-O file")
    offset, commands = 32, []
    for _ in range(count):
        command, size = struct.unpack_from("<II", binary, offset)
        commands.append((command, binary[offset:offset + size]))
        offset += size
    return commands


def signature_problems(binary):
    """Why the embedded ad-hoc signature does not hold for these bytes, if it does not."""
    found = [body for command, body in load_commands(binary) if command == LC_CODE_SIGNATURE]
    if not found:
        return ["no code signature"]
    data_offset, data_size = struct.unpack_from("<II", found[0], 8)
    blob = binary[data_offset:data_offset + data_size]
    magic, _, count = struct.unpack_from(">III", blob)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return [f"signature magic {magic:#x}"]
    for i in range(count):
        _, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if struct.unpack_from(">I", blob, offset)[0] == CSMAGIC_CODEDIRECTORY:
            directory = blob[offset:]
            break
    else:
        return ["the signature has no code directory"]
    (_, _, _, flags, hash_offset, _, _, code_slots, code_limit,
     hash_size, hash_type, _, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", directory)
    problems = []
    if not flags & CS_ADHOC:
        problems.append(f"signature flags {flags:#x} are not ad-hoc")
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
        return problems + [f"hash type {hash_type} of size {hash_size}"]
    if code_limit != data_offset:
        problems.append(f"the signature covers {code_limit} bytes of {data_offset}")
    page = 1 << page_shift
    for slot in range(code_slots):
        content = binary[slot * page:min((slot + 1) * page, code_limit)]
        stored = directory[hash_offset + 32 * slot:hash_offset + 32 * (slot + 1)]
        if hashlib.sha256(content).digest() != stored:
            problems.append(f"page {slot} does not match its hash")
    if code_slots != -(-code_limit // page):
        problems.append(f"{code_slots} page hashes for {code_limit} bytes")
    return problems


def check_binary(app, scratch):
    executable = app / "Contents" / "MacOS" / NAME
    problems = []
    archs = run("llvm-lipo-14", "-archs", str(executable)).stdout.split()
    if archs != ARCHS:
        return [f"architectures {archs}, want {ARCHS}"]
    for arch in ARCHS:
        thin = scratch / f"{NAME}-{arch}"
        run("llvm-lipo-14", str(executable), "-thin", arch, "-output", str(thin))
        headers = run("llvm-objdump-14", "--macho", "--private-headers", str(thin)).stdout
        if "cmd LC_BUILD_VERSION" not in headers or "minos 11.0" not in headers:
            problems.append(f"{arch}: deployment target is not macOS 11.0")
        dylibs = run("llvm-objdump-14", "--macho", "--dylibs-used", str(thin)).stdout
        for line in dylibs.splitlines()[1:]:
            path = line.strip().split(" (")[0]
            if not path.startswith(SYSTEM_DIRS):
                problems.append(f"{arch}: loads {path}, which is not part of macOS")
        for framework in ("AppKit", "Foundation"):
            if f"/{framework}.framework/" not in dylibs:
                problems.append(f"{arch}: does not load {framework}")
        if arch == "arm64":
            problems += [f"arm64: {p}" for p in signature_problems(thin.read_bytes())]
    return problems


def check_zip(build, app):
    executable = (app / "Contents" / "MacOS" / NAME).read_bytes()
    with zipfile.ZipFile(build / f"{NAME}.zip") as archive:
        member = archive.getinfo(f"{NAME}.app/Contents/MacOS/{NAME}")
        problems = []
        if archive.read(member) != executable:
            problems.append("the zip's executable differs from the app's")
        if not (member.external_attr >> 16) & 0o111:
            problems.append("the zip's executable is not executable")
        if f"{NAME}.app/Contents/Info.plist" not in archive.namelist():
            problems.append("the zip has no Info.plist")
    return problems


def check_allow_list(build, scratch):
    """A call into a system library that is not on the list must fail the link."""
    source = scratch / "probe.cpp"
    source.write_text('extern "C" void* objc_getClass(const char*);\n'
                      'extern "C" void* objc_copyClassList(unsigned*);\n'
                      'int main() { return objc_getClass("A") == OUTSIDE; }\n')
    stubs = build / "root" / "sysroot" / "usr" / "lib" / "libobjc.tbd"
    compiler = build / "root" / "bin" / "c++-arm64"
    problems = []
    for outside, should_link in (("nullptr", True), ("objc_copyClassList(nullptr)", False)):
        # Without the C++ library, which Zig would build afresh for these flags.
        linked = run(str(compiler), "-nostdlib++", f"-DOUTSIDE={outside}", str(source), str(stubs),
                     "-o", str(scratch / "probe"), check=False)
        if (linked.returncode == 0) != should_link:
            verb = "failed" if should_link else "succeeded"
            problems.append(f"linking a call of {outside} {verb}: {linked.stderr.strip()}")
    return problems


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/macos")
    app = build / f"{NAME}.app"
    with tempfile.TemporaryDirectory() as scratch:
        checks = {
            "Info.plist": lambda: check_info(app, project_version(build)),
            "LaunchAgent": lambda: check_launch_agent(app),
            "binary": lambda: check_binary(app, pathlib.Path(scratch)),
            "zip": lambda: check_zip(build, app),
            "allow-list": lambda: check_allow_list(build, pathlib.Path(scratch)),
        }
        failed = 0
        for name, check in checks.items():
            problems = check()
            failed += bool(problems)
            print(f"{'ok' if not problems else 'FAILED'}: {name}")
            for problem in problems:
                print(f"  {problem}")
    print(f"macos: {len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
