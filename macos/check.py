#!/usr/bin/env python3
"""Checks the macOS app that macos/build.sh left, without a Mac.

usage: check.py [BUILD_DIR]     (default build/macos)

Reads back the bundle's Info.plist (its notices' alert style too),
LaunchAgent and icon (the form of each size, and that it stands out from a
dark ground and a white one); the universal binary's architectures,
deployment target and load commands; each slice's ad-hoc code signature,
with every hash recomputed here rather than taken from the signer: the
identifier and flags, every page, and the special slots against the
Info.plist, the empty requirement set and the seal; the seal
(_CodeSignature/CodeResources) against every file it lists and every file it
should list; that the zip holds the app byte for byte; that a call outside
the allow-list of system calls fails the link; and, from the sources, that
every Objective-C message of the front end is on the allow-list of messages
(macos/messages.txt) with Apple's declared types.

What it cannot tell: whether a Mac's own checks (codesign --verify,
Gatekeeper, the kernel when it maps the pages) agree. The formats are Apple's
published ones; the app has not been run on a Mac here.
"""
import hashlib
import pathlib
import plistlib
import struct
import zlib
import subprocess
import sys
import tempfile
import zipfile

from messages import check_messages

NAME = "tonvira-menu"
BUNDLE_ID = "example.tonvira.menu"
ARCHS = ["x86_64", "arm64"]
SOURCE = pathlib.Path(__file__).resolve().parent.parent
SYSTEM_DIRS = ("/usr/lib/", "/System/Library/")

LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_REQUIREMENTS = 0xFADE0C01
CSMAGIC_BLOBWRAPPER = 0xFADE0B01
CSSLOT_CODEDIRECTORY = 0
CSSLOT_REQUIREMENTS = 2
CSSLOT_SIGNATURESLOT = 0x10000
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000
CS_HASHTYPE_SHA256 = 2
CS_EXECSEG_MAIN_BINARY = 0x1
# An empty requirement set: the magic, the blob's length and no entries.
EMPTY_REQUIREMENTS = struct.pack(">III", CSMAGIC_REQUIREMENTS, 12, 0)

# The icon's entries: (pixels, form) of each type. The 16- and 32-pixel
# pictures are pairs of run-length coded 24-bit colour and an 8-bit mask, as
# an app bundle's icon is drawn at those sizes; every other is a PNG file.
ICON_ENTRIES = {"is32": (16, "rgb"), "s8mk": (16, "mask"), "ic11": (32, "png"),
                "il32": (32, "rgb"), "l8mk": (32, "mask"), "ic12": (64, "png"),
                "ic07": (128, "png"), "ic13": (256, "png"), "ic08": (256, "png"),
                "ic14": (512, "png"), "ic09": (512, "png"), "ic10": (1024, "png")}
# What the icon must stand out from, at 3:1 or more, on most of its opaque
# pixels at every size: a dark Dock or window, and a white one.
ICON_GROUNDS = {"#1e1e1e": (0x1E, 0x1E, 0x1E), "white": (0xFF, 0xFF, 0xFF)}
ICON_CONTRAST = 3.0

# The resource rules of an application bundle's seal, as Apple's tools write them.
SEAL_RULES = {
    "^Resources/": True,
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^version.plist$": True,
}
SEAL_RULES2 = {
    ".*\\.dSYM($|/)": {"weight": 11.0},
    "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000.0},
    "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|"
    "Library/(Automator|Spotlight|LoginItems))/": {"nested": True, "weight": 10.0},
    "^.*": True,
    "^Info\\.plist$": {"omit": True, "weight": 20.0},
    "^PkgInfo$": {"omit": True, "weight": 20.0},
    "^Resources/": {"weight": 20.0},
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^[^/]+$": {"nested": True, "weight": 10.0},
    "^embedded\\.provisionprofile$": {"weight": 20.0},
    "^version\\.plist$": {"weight": 20.0},
}


def run(*args, check=True):
    return subprocess.run(args, capture_output=True, text=True, check=check)


def project_version(build):
    cache = (build / "x86_64" / "CMakeCache.txt").read_text()
    return next(line.split("=", 1)[1] for line in cache.splitlines()
                if line.startswith("CMAKE_PROJECT_VERSION:"))


def read_plist(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def check_info(app, version):
    info = read_plist(app / "Contents" / "Info.plist")
    wanted = {
        "CFBundleIdentifier": BUNDLE_ID,
        "CFBundleName": NAME,
        "CFBundleExecutable": NAME,
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "CFBundlePackageType": "APPL",
        "CFBundleDevelopmentRegion": "en",
        "CFBundleIconFile": f"{NAME}.icns",
        "LSMinimumSystemVersion": "11.0",
        "LSUIElement": True,
        "NSHighResolutionCapable": True,
        "NSUserNotificationAlertStyle": "alert",
    }
    problems = [f"Info.plist {key} is {info.get(key)!r}, want {value!r}"
                for key, value in wanted.items() if info.get(key) != value]
    executable = app / "Contents" / "MacOS" / str(info.get("CFBundleExecutable"))
    if not executable.is_file() or not executable.stat().st_mode & 0o111:
        problems.append(f"no executable {executable}")
    return problems


def check_launch_agent(app):
    agent = read_plist(app / "Contents" / "Resources" / f"{BUNDLE_ID}.plist")
    wanted = {
        "Label": BUNDLE_ID,
        "ProgramArguments": [f"/Applications/{NAME}.app/Contents/MacOS/{NAME}"],
        "RunAtLoad": True,
        "LimitLoadToSessionType": "Aqua",
        "KeepAlive": {"SuccessfulExit": False},
        "ProcessType": "Interactive",
        "AssociatedBundleIdentifiers": [BUNDLE_ID],
    }
    return [f"LaunchAgent {key} is {agent.get(key)!r}, want {value!r}"
            for key, value in wanted.items() if agent.get(key) != value]


def png_pixels(data, side):
    """The RGBA bytes of an RGBA PNG file of side x side pixels, or why there are none."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None, ["no PNG signature"]
    at, chunks = 8, []
    while at < len(data):
        if at + 12 > len(data):
            return None, ["a chunk runs past the end"]
        (length,) = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        (crc,) = struct.unpack_from(">I", data, at + 8 + length)
        if zlib.crc32(kind + body) != crc:
            return None, [f"the CRC of {kind!r} is wrong"]
        chunks.append((kind, body))
        at += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        return None, ["not IHDR first and IEND last"]
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (width, height, depth, colour, interlace) != (side, side, 8, 6, 0):
        return None, [f"{width} x {height}, depth {depth}, colour type {colour}, want {side} x "
                      f"{side} RGBA, 8 bits"]
    try:
        rows = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    except zlib.error as error:
        return None, [f"the image data does not inflate: {error}"]
    stride = 1 + 4 * side
    if len(rows) != side * stride:
        return None, [f"{len(rows)} bytes of rows, want {side * stride}"]
    # The project's pictures are written unfiltered; any other filter is not read here.
    if any(rows[y * stride] for y in range(side)):
        return None, ["rows are filtered, which this check does not undo"]
    return b"".join(rows[y * stride + 1:(y + 1) * stride] for y in range(side)), []


def run_length_decoded(data, count, channels):
    """The channels of a run-length coded entry, each count bytes, or why not:
    a byte n below 128 says that n + 1 bytes follow as they are, one of 128
    or more that the next byte stands n - 125 times. Each channel is coded
    alone, so no run crosses from one into the next."""
    out, at = bytearray(), 0
    while len(out) < count * channels:
        if at + 1 >= len(data):
            return None, [f"the runs end after {len(out)} of {count * channels} bytes"]
        n, start = data[at], len(out)
        if n < 128:
            out += data[at + 1:at + 2 + n]
            at += 2 + n
        else:
            out += bytes([data[at + 1]]) * (n - 125)
            at += 2
        if start // count != (len(out) - 1) // count:
            return None, [f"a run crosses from channel {start // count} into the next"]
    if len(out) != count * channels or at != len(data):
        return None, [f"{len(out)} bytes from {at} of {len(data)} coded, want "
                      f"{count * channels} from all"]
    return bytes(out), []


def luminance(rgb):
    """The relative luminance of an sRGB colour, as the contrast ratio takes it."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    light, dark = max(a, b), min(a, b)
    return (light + 0.05) / (dark + 0.05)


def contrast_share(rgba):
    """Of the opaque pixels, the share that stand out from every ground at the
    contrast wanted; and how many pixels are opaque."""
    grounds = [luminance(rgb) for rgb in ICON_GROUNDS.values()]
    seen, opaque, standing = {}, 0, 0
    for at in range(0, len(rgba), 4):
        if rgba[at + 3] != 255:
            continue
        opaque += 1
        rgb = rgba[at:at + 3]
        if rgb not in seen:
            own = luminance(rgb)
            seen[rgb] = all(contrast(own, ground) >= ICON_CONTRAST for ground in grounds)
        standing += seen[rgb]
    return (standing / opaque if opaque else 0.0), opaque


def check_icon(app, notes):
    """The icon holds each size in the form it is drawn from, and stands out
    from a dark ground and a white one alike."""
    info = read_plist(app / "Contents" / "Info.plist")
    path = app / "Contents" / "Resources" / str(info.get("CFBundleIconFile"))
    if not path.is_file():
        return [f"no icon file {path}"]
    data = path.read_bytes()
    magic, length = struct.unpack_from(">4sI", data)
    if magic != b"icns" or length != len(data):
        return [f"icon head {magic!r}, length {length} of {len(data)} bytes"]
    problems, found, at = [], {}, 8
    while at < len(data):
        kind, size = struct.unpack_from(">4sI", data, at)
        if size < 8 or at + size > len(data):
            return problems + [f"icon entry {kind!r} of {size} bytes runs past the end"]
        found[kind.decode("latin-1")] = data[at + 8:at + size]
        at += size
    if sorted(found) != sorted(ICON_ENTRIES):
        problems.append(f"icon entries {sorted(found)}, want {sorted(ICON_ENTRIES)}")
    pictures = {}  # (type, pixels) -> RGBA bytes
    for kind, (side, form) in ICON_ENTRIES.items():
        if kind not in found:
            continue
        body = found[kind]
        if form == "png":
            rgba, wrong = png_pixels(body, side)
            if rgba is not None:
                pictures[(kind, side)] = rgba
        elif form == "rgb":
            rgb, wrong = run_length_decoded(body, side * side, 3)
            mask_kind = next(k for k, v in ICON_ENTRIES.items() if v == (side, "mask"))
            mask = found.get(mask_kind, b"")
            if rgb is not None and len(mask) == side * side:
                pictures[(f"{kind}+{mask_kind}", side)] = bytes(
                    b for p in range(side * side)
                    for b in (rgb[p], rgb[side * side + p], rgb[2 * side * side + p], mask[p]))
        else:
            wrong = [] if len(body) == side * side else [
                f"{len(body)} bytes of mask, want {side * side}"]
        problems += [f"icon {kind}: {p}" for p in wrong]
    shares = []
    for (kind, side), rgba in pictures.items():
        if not any(rgba[3::4]):
            problems.append(f"icon {kind}: the picture is empty")
            continue
        share, opaque = contrast_share(rgba)
        shares.append(share)
        if share <= 0.5:
            problems.append(f"icon {kind} ({side} px): {share:.0%} of its {opaque} opaque pixels "
                            f"stand out at {ICON_CONTRAST:g}:1 from {' and '.join(ICON_GROUNDS)}")
    if shares and not problems:
        notes.append(f"{len(found)} entries, 16 and 32 px as colour and mask; at every size "
                     f"{min(shares):.0%} or more of the opaque pixels stand out at "
                     f"{ICON_CONTRAST:g}:1 from {' and '.join(ICON_GROUNDS)}")
    return problems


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


def segments(binary):
    """name -> (fileoff, filesize) of each 64-bit segment."""
    found = {}
    for command, body in load_commands(binary):
        if command == LC_SEGMENT_64:
            name = body[8:24].rstrip(b"\0").decode()
            found[name] = struct.unpack_from("<QQ", body, 40)
    return found


def blob_at(blob, offset, magic):
    """The blob of this magic at offset within blob (its own length taken), or None."""
    if offset + 8 > len(blob):
        return None
    found, length = struct.unpack_from(">II", blob, offset)
    if found != magic or offset + length > len(blob):
        return None
    return blob[offset:offset + length]


def signature_problems(binary, special, notes):
    """Why the embedded ad-hoc signature does not hold for these bytes, if it does not.

    special maps each special slot (-1, -2, -3) to the hash it must hold.
    """
    found = [body for command, body in load_commands(binary) if command == LC_CODE_SIGNATURE]
    if not found:
        return ["no code signature"]
    data_offset, data_size = struct.unpack_from("<II", found[0], 8)
    problems = []
    if data_offset + data_size != len(binary):
        problems.append("the signature does not end the file")
    linkedit = segments(binary).get("__LINKEDIT", (0, 0))
    if data_offset < linkedit[0] or data_offset + data_size > linkedit[0] + linkedit[1]:
        problems.append("the signature lies outside __LINKEDIT")
    blob = binary[data_offset:data_offset + data_size]
    superblob = blob_at(blob, 0, CSMAGIC_EMBEDDED_SIGNATURE)
    if superblob is None:
        return problems + ["no embedded signature blob"]
    (count,) = struct.unpack_from(">I", superblob, 8)
    slots = dict(struct.unpack_from(">II", superblob, 12 + 8 * i) for i in range(count))
    if sorted(slots) != [CSSLOT_CODEDIRECTORY, CSSLOT_REQUIREMENTS, CSSLOT_SIGNATURESLOT]:
        problems.append(f"signature slots {sorted(slots)}, want the code directory, "
                        "requirements and the empty CMS signature")
    directory = blob_at(superblob, slots.get(CSSLOT_CODEDIRECTORY, len(superblob)),
                        CSMAGIC_CODEDIRECTORY)
    if directory is None:
        return problems + ["the signature has no code directory"]
    requirements = blob_at(superblob, slots.get(CSSLOT_REQUIREMENTS, len(superblob)),
                           CSMAGIC_REQUIREMENTS)
    if requirements != EMPTY_REQUIREMENTS:
        problems.append(f"requirements {requirements!r}, want the empty set")
    cms = blob_at(superblob, slots.get(CSSLOT_SIGNATURESLOT, len(superblob)), CSMAGIC_BLOBWRAPPER)
    if cms is None or len(cms) != 8:
        problems.append("the CMS signature slot is not an empty blob wrapper")

    (_, _, version, flags, hash_offset, ident_offset, special_slots, code_slots, code_limit,
     hash_size, hash_type, _, page_shift) = struct.unpack_from(">9I4B", directory)
    identifier = directory[ident_offset:directory.index(b"\0", ident_offset)].decode()
    if identifier != BUNDLE_ID:
        problems.append(f"identifier {identifier!r}, want {BUNDLE_ID!r}")
    if flags != CS_ADHOC:
        problems.append(f"flags {flags:#x}, want {CS_ADHOC:#x} (ad-hoc only"
                        f"{', not linker-signed' if flags & CS_LINKER_SIGNED else ''})")
    if version < 0x20400:
        problems.append(f"code directory version {version:#x} has no executable segment")
    else:
        base, limit, segment_flags = struct.unpack_from(">3Q", directory, 64)
        text = segments(binary).get("__TEXT")
        if (base, limit) != text:
            problems.append(f"executable segment {base}+{limit}, want __TEXT {text}")
        if not segment_flags & CS_EXECSEG_MAIN_BINARY:
            problems.append("the executable segment is not marked as the main binary's")
    if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32 or page_shift != 12:
        return problems + [f"hash type {hash_type} of size {hash_size}, pages of 2^{page_shift}; "
                           "want SHA-256 over 4096-byte pages"]
    if code_limit != data_offset:
        problems.append(f"the signature covers {code_limit} bytes of {data_offset}")
    if hash_offset + 32 * code_slots > len(directory) or 32 * special_slots > hash_offset:
        return problems + ["the hash slots lie outside the code directory"]

    names = {-1: "Info.plist", -2: "the empty requirement set", -3: "CodeResources"}
    for slot, wanted in special.items():
        if -slot > special_slots:
            problems.append(f"no special slot {slot} ({names[slot]})")
            continue
        stored = directory[hash_offset + 32 * slot:hash_offset + 32 * (slot + 1)]
        if stored != wanted:
            problems.append(f"special slot {slot} does not hold the hash of {names[slot]}")
    page = 1 << page_shift
    if code_slots != -(-code_limit // page):
        problems.append(f"{code_slots} page hashes for {code_limit} bytes")
    bad = [slot for slot in range(code_slots)
           if hashlib.sha256(binary[slot * page:min((slot + 1) * page, code_limit)]).digest()
           != directory[hash_offset + 32 * slot:hash_offset + 32 * (slot + 1)]]
    if bad:
        problems.append(f"{len(bad)} pages do not match their hashes, the first {bad[0]}")
    notes.append(f"{identifier}, flags {flags:#x}, {code_slots} pages of {page} bytes and "
                 f"special slots -1 (Info.plist), -2 (requirements), -3 (CodeResources) "
                 f"match their SHA-256 hashes; {data_size} bytes of signature")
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
    return problems


def check_signature(app, scratch, arch, notes):
    contents = app / "Contents"
    thin = scratch / f"{NAME}-{arch}-signed"
    run("llvm-lipo-14", str(contents / "MacOS" / NAME), "-thin", arch, "-output", str(thin))
    special = {
        -1: hashlib.sha256((contents / "Info.plist").read_bytes()).digest(),
        -2: hashlib.sha256(EMPTY_REQUIREMENTS).digest(),
        -3: hashlib.sha256((contents / "_CodeSignature" / "CodeResources").read_bytes()).digest(),
    }
    return signature_problems(thin.read_bytes(), special, notes)


def check_seal(app, notes):
    """CodeResources lists every file outside Contents/MacOS with its right hashes."""
    contents = app / "Contents"
    seal = read_plist(contents / "_CodeSignature" / "CodeResources")
    problems = []
    for key, wanted in (("rules", SEAL_RULES), ("rules2", SEAL_RULES2)):
        if seal.get(key) != wanted:
            problems.append(f"{key} are not the standard rules of an application")
    # The Info.plist is bound by its own slot, the executable is signed itself.
    files = sorted(p.relative_to(contents).as_posix() for p in contents.rglob("*") if p.is_file())
    sealed = [f for f in files
              if f != "Info.plist" and not f.startswith(("MacOS/", "_CodeSignature/"))]
    wanted_files = [f for f in sealed if f.startswith("Resources/")]
    for key, wanted in (("files", wanted_files), ("files2", sealed)):
        listed = sorted(seal.get(key, {}))
        if listed != wanted:
            problems.append(f"{key} lists {listed}, want {wanted}")
    for path, value in seal.get("files", {}).items():
        file = contents / path
        if not file.is_file() or value != hashlib.sha1(file.read_bytes()).digest():
            problems.append(f"files: {path} does not match")
    for path, value in seal.get("files2", {}).items():
        file = contents / path
        if not file.is_file() or value.get("hash2") != hashlib.sha256(file.read_bytes()).digest():
            problems.append(f"files2: {path} does not match")
    notes.append(f"{len(sealed)} files sealed: {', '.join(sealed)}")
    return problems


def check_zip(build, app):
    """The zip holds the app as it is, every file and its executable bit."""
    with zipfile.ZipFile(build / f"{NAME}.zip") as archive:
        members = {m.filename: m for m in archive.infolist() if not m.is_dir()}
        files = {f"{NAME}.app/{p.relative_to(app).as_posix()}": p
                 for p in app.rglob("*") if p.is_file()}
        problems = []
        if sorted(members) != sorted(files):
            problems.append(f"the zip holds {sorted(members)}, the app {sorted(files)}")
        for name in sorted(set(members) & set(files)):
            if archive.read(members[name]) != files[name].read_bytes():
                problems.append(f"the zip's {name} differs from the app's")
        executable = members.get(f"{NAME}.app/Contents/MacOS/{NAME}")
        if executable is None or not (executable.external_attr >> 16) & 0o111:
            problems.append("the zip's executable is not executable")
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
        scratch = pathlib.Path(scratch)
        checks = {
            "Info.plist": lambda notes: check_info(app, project_version(build)),
            "LaunchAgent": lambda notes: check_launch_agent(app),
            "icon": lambda notes: check_icon(app, notes),
            "binary": lambda notes: check_binary(app, scratch),
            **{f"signature {arch}": (lambda notes, arch=arch:
                                     check_signature(app, scratch, arch, notes))
               for arch in ARCHS},
            "seal": lambda notes: check_seal(app, notes),
            "zip": lambda notes: check_zip(build, app),
            "allow-list": lambda notes: check_allow_list(build, scratch),
            "messages": lambda notes: check_messages(SOURCE, notes),
        }
        failed = 0
        for name, check in checks.items():
            notes = []
            try:
                problems = check(notes)
            except (OSError, ValueError, KeyError, struct.error) as error:
                problems = [f"cannot be read: {error}"]
            failed += bool(problems)
            print(f"{'ok' if not problems else 'FAILED'}: {name}"
                  + (f": {notes[0]}" if notes and not problems else ""))
            for problem in problems:
                print(f"  {problem}")
    print(f"macos: {len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
