#!/usr/bin/env python3
"""Seals the app bundle and gives each thin executable an ad-hoc code signature.

usage: sign.py APP INPUT OUTPUT [INPUT OUTPUT ...]

First writes APP/Contents/_CodeSignature/CodeResources, the hashes of every
file of the bundle outside Contents/MacOS. Then signs each thin 64-bit Mach-O
INPUT into OUTPUT with the bundle identifier of APP's Info.plist, binding the
Info.plist and CodeResources through the signature's special slots. The
signed slices are then joined with lipo and put into Contents/MacOS; nothing
in the bundle may change afterwards, or the seal breaks.

An ad-hoc signature has no certificate: it is a code directory of hashes
whose own hash identifies the code. The layout is the one of Apple's
published code-signing formats (the embedded signature and code directory
blobs, big-endian, inside __LINKEDIT, found through LC_CODE_SIGNATURE).
"""
import hashlib
import pathlib
import plistlib
import re
import struct
import sys

# Mach-O (little-endian on both architectures).
MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 0x2
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
CPU_TYPE_ARM64 = 0x0100000C
# Section types whose contents take no room in the file.
ZEROFILL_TYPES = {0x1, 0xC, 0x12}

# Code-signing blobs (big-endian).
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_REQUIREMENTS = 0xFADE0C01
CSMAGIC_BLOBWRAPPER = 0xFADE0B01
CSSLOT_CODEDIRECTORY = 0
CSSLOT_REQUIREMENTS = 2
CSSLOT_SIGNATURESLOT = 0x10000
CS_ADHOC = 0x2
CS_HASHTYPE_SHA256 = 2
CS_EXECSEG_MAIN_BINARY = 0x1
# The code directory version with the executable segment fields.
CODEDIRECTORY_VERSION = 0x20400
CODEDIRECTORY_HEADER = 88
PAGE_SHIFT = 12  # hashes of 4096-byte pages, as on both architectures
HASH_SIZE = 32
# The special slots, counted down from the code slots: -1 binds the
# Info.plist, -2 the internal requirements, -3 the sealed resources.
SPECIAL_SLOTS = 3

# No requirements: an ad-hoc signature is checked against its own hash.
EMPTY_REQUIREMENTS = struct.pack(">III", CSMAGIC_REQUIREMENTS, 12, 0)
# Where a signed build keeps its CMS signature, left empty, as ad-hoc signing does.
EMPTY_CMS = struct.pack(">II", CSMAGIC_BLOBWRAPPER, 8)

# The resource rules Apple's tools write for an application bundle: "rules"
# for the old SHA-1 list "files", "rules2" for "files2". A rule is true or a
# dictionary of optional, omit, nested and weight; the heaviest match decides.
RULES = {
    "^Resources/": True,
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^version.plist$": True,
}
RULES2 = {
    ".*\\.dSYM($|/)": {"weight": 11.0},
    "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000.0},
    "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS"
    "|Library/(Automator|Spotlight|LoginItems))/": {"nested": True, "weight": 10.0},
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


class SignError(Exception):
    pass


def align(value, to):
    return -(-value // to) * to


def matching_rule(rules, path):
    """The heaviest rule whose pattern matches path, as a dictionary; None if none does."""
    best = None
    for pattern, rule in rules.items():
        if re.search(pattern, path):
            rule = {} if rule is True else rule
            if best is None or rule.get("weight", 1.0) > best.get("weight", 1.0):
                best = rule
    return best


def resource_entries(contents, rules):
    """path -> rule of each file under Contents/ that rules seal, in order."""
    entries = {}
    for file in sorted(p for p in contents.rglob("*") if p.is_file() or p.is_symlink()):
        path = file.relative_to(contents).as_posix()
        if path.startswith("_CodeSignature/"):
            continue
        rule = matching_rule(rules, path)
        if rule is None or rule.get("omit"):
            continue
        if rule.get("nested"):
            # The main executable is signed on its own; other code would need
            # its own seal, which this app does not have.
            if path.startswith("MacOS/"):
                continue
            raise SignError(f"{path}: nested code is not sealed by this signer")
        if rule.get("optional") or file.is_symlink():
            raise SignError(f"{path}: optional files and links are not sealed by this signer")
        entries[path] = rule
    return entries


def code_resources(contents):
    """The CodeResources plist of the bundle whose Contents folder is given."""
    files = {path: hashlib.sha1((contents / path).read_bytes()).digest()
             for path in resource_entries(contents, RULES)}
    files2 = {path: {"hash2": hashlib.sha256((contents / path).read_bytes()).digest()}
              for path in resource_entries(contents, RULES2)}
    return plistlib.dumps({"files": files, "files2": files2, "rules": RULES, "rules2": RULES2})


def load_commands(data):
    """(offset, command, size) of each load command of a thin 64-bit Mach-O file."""
    magic, _, _, _, count, size, _, _ = struct.unpack_from("<8I", data)
    if magic != MH_MAGIC_64:
        raise SignError("not a thin 64-bit Mach-O file")
    at, commands = 32, []
    for _ in range(count):
        command, length = struct.unpack_from("<II", data, at)
        commands.append((at, command, length))
        at += length
    if at != 32 + size:
        raise SignError("the load commands do not add up to sizeofcmds")
    return commands


def segment(data, at):
    """name, vmaddr, vmsize, fileoff, filesize and the sections' file offsets of a segment."""
    name = data[at + 8:at + 24].rstrip(b"\0").decode()
    vmaddr, vmsize, fileoff, filesize = struct.unpack_from("<4Q", data, at + 24)
    (nsects,) = struct.unpack_from("<I", data, at + 64)
    offsets = []
    for s in range(nsects):
        section = at + 72 + 80 * s
        size = struct.unpack_from("<Q", data, section + 40)[0]
        offset, _, _, _, flags = struct.unpack_from("<5I", data, section + 48)
        if size and offset and (flags & 0xFF) not in ZEROFILL_TYPES:
            offsets.append(offset)
    return name, vmaddr, vmsize, fileoff, filesize, offsets


def code_directory(identifier, code, text, main, special):
    """The SHA-256 code directory of code (the file up to the signature)."""
    ident = identifier.encode() + b"\0"
    slots = -(-len(code) // (1 << PAGE_SHIFT))
    hash_offset = CODEDIRECTORY_HEADER + len(ident) + SPECIAL_SLOTS * HASH_SIZE
    length = hash_offset + slots * HASH_SIZE
    header = struct.pack(
        ">9I4BI" "II" "IQ" "3Q",
        CSMAGIC_CODEDIRECTORY, length, CODEDIRECTORY_VERSION, CS_ADHOC,
        hash_offset, CODEDIRECTORY_HEADER, SPECIAL_SLOTS, slots, len(code),
        HASH_SIZE, CS_HASHTYPE_SHA256, 0, PAGE_SHIFT, 0,
        0, 0,  # no scatter vector, no team
        0, 0,  # spare, and no 64-bit code limit (the file is far below 4 GiB)
        text[0], text[1], CS_EXECSEG_MAIN_BINARY if main else 0)
    assert len(header) == CODEDIRECTORY_HEADER
    # Special slot -n lies n hashes before slot 0: -3, -2, -1, then the pages.
    hashes = [special[-3], special[-2], special[-1]]
    page = 1 << PAGE_SHIFT
    hashes += [hashlib.sha256(code[i:i + page]).digest() for i in range(0, len(code), page)]
    return header + ident + b"".join(hashes)


def signature_size(identifier, code_limit):
    """The bytes of the signature that sign makes, known before the pages are hashed."""
    slots = -(-code_limit // (1 << PAGE_SHIFT))
    directory = (CODEDIRECTORY_HEADER + len(identifier.encode()) + 1
                 + (SPECIAL_SLOTS + slots) * HASH_SIZE)
    return 12 + 3 * 8 + directory + len(EMPTY_REQUIREMENTS) + len(EMPTY_CMS)


def sign(data, identifier, special):
    """data, a thin Mach-O executable, with its signature replaced or added."""
    data = bytearray(data)
    commands = load_commands(data)
    _, cputype, _, filetype, count, size, _, _ = struct.unpack_from("<8I", data)
    segments = {}
    first_section = len(data)
    for at, command, _ in commands:
        if command == LC_SEGMENT_64:
            name, *rest, offsets = segment(data, at)
            segments[name] = (at, *rest)
            first_section = min([first_section, *offsets])
    if "__TEXT" not in segments or "__LINKEDIT" not in segments:
        raise SignError("no __TEXT or no __LINKEDIT segment")
    link_at, _, link_vmsize, link_fileoff, link_filesize = segments["__LINKEDIT"]
    if max(s[3] + s[4] for s in segments.values()) != link_fileoff + link_filesize:
        raise SignError("__LINKEDIT is not the last segment in the file")
    old = [at for at, command, _ in commands if command == LC_CODE_SIGNATURE]
    if old:
        # The linker's signature: the new one takes its place at the end.
        command_at = old[0]
        data_offset, data_size = struct.unpack_from("<II", data, command_at + 8)
        if data_offset + data_size != len(data):
            raise SignError("the old signature does not end the file")
        del data[data_offset:]
    else:
        # A new load command goes into the padding after the others.
        command_at = 32 + size
        if command_at + 16 > first_section:
            raise SignError("no room for LC_CODE_SIGNATURE; link with more -headerpad")
        if any(data[command_at:command_at + 16]):
            raise SignError("the header padding is not empty")
        struct.pack_into("<II", data, 16, count + 1, size + 16)
        if link_fileoff + link_filesize != len(data):
            raise SignError("the file does not end with __LINKEDIT")
    # The signature starts 16-byte aligned, after the code it covers.
    code_limit = align(len(data), 16)
    data += bytes(code_limit - len(data))
    reserved = align(signature_size(identifier, code_limit), 16)
    struct.pack_into("<4I", data, command_at, LC_CODE_SIGNATURE, 16, code_limit, reserved)
    # __LINKEDIT grows to hold the signature, in memory too, by whole pages.
    page = 0x4000 if cputype == CPU_TYPE_ARM64 else 0x1000
    filesize = code_limit + reserved - link_fileoff
    struct.pack_into("<Q", data, link_at + 32, max(link_vmsize, align(filesize, page)))
    struct.pack_into("<Q", data, link_at + 48, filesize)

    text = segments["__TEXT"]
    directory = code_directory(identifier, bytes(data), (text[3], text[4]),
                               filetype == MH_EXECUTE, special)
    blobs = [(CSSLOT_CODEDIRECTORY, directory), (CSSLOT_REQUIREMENTS, EMPTY_REQUIREMENTS),
             (CSSLOT_SIGNATURESLOT, EMPTY_CMS)]
    offset = 12 + 8 * len(blobs)
    index = b""
    for slot, blob in blobs:
        index += struct.pack(">II", slot, offset)
        offset += len(blob)
    superblob = (struct.pack(">III", CSMAGIC_EMBEDDED_SIGNATURE, offset, len(blobs))
                 + index + b"".join(blob for _, blob in blobs))
    assert len(superblob) <= reserved
    return bytes(data) + superblob + bytes(reserved - len(superblob))


def main():
    if len(sys.argv) < 4 or len(sys.argv) % 2:
        sys.exit(__doc__)
    contents = pathlib.Path(sys.argv[1]) / "Contents"
    info = (contents / "Info.plist").read_bytes()
    identifier = plistlib.loads(info)["CFBundleIdentifier"]
    try:
        resources = code_resources(contents)
        (contents / "_CodeSignature").mkdir(exist_ok=True)
        (contents / "_CodeSignature" / "CodeResources").write_bytes(resources)
        special = {-1: hashlib.sha256(info).digest(),
                   -2: hashlib.sha256(EMPTY_REQUIREMENTS).digest(),
                   -3: hashlib.sha256(resources).digest()}
        for source, target in zip(sys.argv[2::2], sys.argv[3::2]):
            signed = sign(pathlib.Path(source).read_bytes(), identifier, special)
            pathlib.Path(target).write_bytes(signed)
            pathlib.Path(target).chmod(0o755)
    except SignError as error:
        sys.exit(f"sign.py: {error}")


if __name__ == "__main__":
    main()
