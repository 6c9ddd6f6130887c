#!/usr/bin/env bash
# The Debian package on a clean system: a minimal Debian made with debootstrap
# from this machine's own apt source, the package installed there with
# apt-get (so that its dependencies are really resolved), its terminal modes
# run, and the package purged again without leaving anything behind.
#
#   clean_system_test.sh DEB WORK_DIR
#
# WORK_DIR keeps the freshly bootstrapped system as a tarball and the
# packages apt downloaded, so that later runs need the network only for apt's
# lists; the tarball is made again when the mirror, the release or the
# architecture changes, or after a week. Needs root (or sudo without a
# password) and exits 77 without.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 DEB WORK_DIR" >&2
    exit 2
fi
deb=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        exec sudo -n "$0" "$deb" "$work"
    fi
    echo "SKIP: the clean-system check needs root (debootstrap and chroot)"
    exit 77
fi
for tool in debootstrap chroot dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

started=$SECONDS
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
pass() { echo "ok: $*"; }

# The first Debian mirror among apt's sources that serves this machine's
# release, in either the deb822 or the one-line format.
. /etc/os-release
suite=${VERSION_CODENAME:?this machine names no release}
mirror=$(
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -E 's/#.*//; s/\[[^]]*\]//' "$file" |
            awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v suite="$suite" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " suite " "))
                    { split(uris, u, " "); print u[1] }
                types = uris = suites = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
            key == "types:" { types = $0 } key == "uris:" { uris = $0 }
            key == "suites:" { suites = $0 } key == "enabled:" { enabled = tolower($0) }
            END { flush() }' "$file"
    done | head -n 1
)
[ -n "$mirror" ] || fail "no apt source of this machine serves $suite"
arch=$(dpkg --print-architecture)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
keyring_option=()
[ -f "$keyring" ] && keyring_option=(--keyring="$keyring")
echo "clean system: Debian $suite $arch (minbase) from $mirror"

root=$work/root
cache=$work/cache
mkdir -p "$cache/archives"

# Nothing may stay mounted in the tree that is about to be removed.
release_root() {
    if [ -d "$root" ]; then
        local mount
        for mount in $(awk -v root="$root" 'index($2, root "/") == 1 { print $2 }' /proc/mounts | sort -r); do
            umount -l "$mount" 2>/dev/null || true
        done
        rm -rf --one-file-system "$root"
    fi
}
trap release_root EXIT
release_root

image=$cache/minbase.tar
key="$mirror $suite $arch"
if [ ! -f "$image" ] || [ "$(cat "$cache/minbase.key" 2>/dev/null)" != "$key" ] ||
    [ -n "$(find "$image" -mtime +7)" ]; then
    rm -f "$image" "$cache/minbase.key"
    echo "debootstrap (kept for later runs in $image)"
    mkdir -p "$cache/debs"
    # In two stages, so that dpkg may skip syncing every file to disk while
    # it installs the base system: a crash leaves only a tree that is thrown
    # away. The setting goes again before the system is kept.
    unsafe_io=$root/etc/dpkg/dpkg.cfg.d/clean-system-unsafe-io
    if ! { debootstrap --foreign --variant=minbase --arch="$arch" "${keyring_option[@]}" \
        --cache-dir="$cache/debs" "$suite" "$root" "$mirror" &&
        mkdir -p "$(dirname "$unsafe_io")" && echo force-unsafe-io >"$unsafe_io" &&
        chroot "$root" /debootstrap/debootstrap --second-stage &&
        rm "$unsafe_io"; } >"$work/debootstrap.log" 2>&1 </dev/null; then
        tail -n 20 "$work/debootstrap.log" >&2
        fail "debootstrap failed"
    fi
    tar -C "$root" --numeric-owner -cf "$image.part" .
    mv "$image.part" "$image"
    echo "$key" >"$cache/minbase.key"
else
    mkdir -p "$root"
    tar -C "$root" --numeric-owner -xpf "$image"
fi
pass "a minimal $suite system in $root ($((SECONDS - started)) s)"

cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
if mount -t proc proc "$root/proc" 2>/dev/null; then :; else echo "note: /proc could not be mounted in the clean system"; fi

# Runs a command in the clean system with nothing of this machine's session:
# no bus, no display, no socket variable, no terminal.
inside() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}
# The files of the system, apart from apt's and dpkg's own records and logs.
files_of_system() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
        -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \) \
        -prune -o -print | sort)
}

inside apt-get update -q >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; fail "apt-get update failed"; }
before=$(files_of_system)

name=$(basename "$deb")
cp "$deb" "$root/tmp/$name"
cp "$cache/archives/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
inside apt-get install -y -q --no-install-recommends "/tmp/$name" >>"$work/apt.log" 2>&1 ||
    { tail -n 30 "$work/apt.log" >&2; fail "apt-get install ./$name failed"; }
rm "$root/tmp/$name"
cp "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
pulled=$(sed -n 's/^Setting up \([^: ]*\).*/\1/p' "$work/apt.log" | paste -sd' ')
pass "apt-get install ./$name, which set up: $pulled"

inside dpkg-query -W -f='${Status}\n' tonvira-menu | grep -qx 'install ok installed' ||
    fail "dpkg does not list tonvira-menu as installed"
inside sh -c 'command -v xdg-open' >/dev/null || fail "xdg-open, which opens the web panel, is missing"

# The icon theme tree: the application's icon, which the desktop entry names,
# as an SVG and at every size, and the status pictures as symbolic icons.
icons=(/usr/share/icons/hicolor/scalable/apps/tonvira-menu.svg)
for side in 16 22 24 32 36 48 64 128 256; do
    icons+=("/usr/share/icons/hicolor/${side}x$side/apps/tonvira-menu.png")
done
for status in on viewing paused off down; do
    icons+=("/usr/share/icons/hicolor/scalable/status/tonvira-menu-$status-symbolic.svg")
done
for icon in "${icons[@]}"; do
    [ -s "$root$icon" ] || fail "$icon is not installed"
done
grep -qx 'Icon=tonvira-menu' "$root/usr/share/applications/tonvira-menu.desktop" ||
    fail "the desktop entry does not name the icon tonvira-menu"
pass "the icon theme tree is installed (${#icons[@]} icons) and the desktop entry names it"

expect() {
    local want_status=$1 want_out=$2 want_err=$3
    shift 3
    local out err status=0
    out=$(inside "$@" 2>"$work/stderr") || status=$?
    err=$(cat "$work/stderr")
    [ "$status" -eq "$want_status" ] || fail "$* ended with status $status, want $want_status (stderr: $err)"
    [ "$out" = "$want_out" ] || fail "$* printed:
$out
want:
$want_out"
    [ "$err" = "$want_err" ] || fail "$* wrote on standard error:
$err
want:
$want_err"
    pass "$* (status $status)"
}
expect 0 "tonvira is not running
The tonvira service on this computer does not answer. Restart the computer." "" tonvira-menu --print
expect 0 "menu: tonvira is not running             icon Down
menu: tonvira: On                        icon On
menu: Someone is viewing this screen     icon Viewing
menu: tonvira: Paused                    icon Paused
menu: tonvira: Off                       icon Off
service: tonvira is not running
menu self-check ok" "" tonvira-menu --self-check
expect 0 "SKIP gui-check: no desktop session on this machine (no session bus or display); the status item was not made" \
    "" tonvira-menu --gui-check
expect 1 "" "tonvira-menu: no desktop session; the icon is for the person logged in at the screen" tonvira-menu

inside apt-get purge -y -q --autoremove tonvira-menu >>"$work/apt.log" 2>&1 ||
    { tail -n 30 "$work/apt.log" >&2; fail "apt-get purge failed"; }
if inside dpkg-query -W -f='${Status}\n' tonvira-menu 2>/dev/null | grep -q .; then
    fail "dpkg still knows tonvira-menu: $(inside dpkg-query -W -f='${Status}' tonvira-menu)"
fi
for path in $(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||'); do
    [ -f "$root$path" ] || [ -L "$root$path" ] || continue
    fail "$path is left after the purge"
done
left=$(cd "$root" && find . -xdev -path ./proc -prune -o -iname '*tonvira*' -print)
[ -z "$left" ] || fail "left after the purge: $left"
after=$(files_of_system)
[ "$before" = "$after" ] || fail "the purge left the system different:
$(diff <(echo "$before") <(echo "$after"))"
pass "apt-get purge --autoremove: the package, its dependencies and all their files are gone"

echo "clean system: all passed in $((SECONDS - started)) s"
