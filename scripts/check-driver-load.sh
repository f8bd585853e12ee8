#!/usr/bin/env bash
# Loads a driver image in a real PE loader: Wine's. In a fresh 64-bit prefix
# the image is registered as a kernel service and started; Wine's device host
# maps it, resolves its imports against Wine's own kernel and calls its entry
# point. No volume stack exists there, so this proves the shipped file, not
# the engine's behaviour (the host build tests that):
#   - the image is mapped as a native module;
#   - every import resolves (the loader names each one it cannot find);
#   - the loader calls the image's own entry point (load address plus the
#     header's AddressOfEntryPoint), and that routine runs until its first
#     call into the kernel (Wine answers the driver-object extension as a
#     stub, so start-up stops there, logged, as it would on a failed
#     allocation).
# The same run is then made with a copy whose one import is renamed to a
# routine no kernel has: the check must catch it, or it proves nothing.
#   check-driver-load.sh IMAGE WORKDIR
# WORKDIR holds the prefix and the loader's logs; it is removed when both
# runs come out as they must, and kept otherwise.
set -uo pipefail
image=$(readlink -f "${1:?driver image}")
work=${2:?work folder}
# shellcheck source=time-scale.sh
. "$(dirname "$0")/time-scale.sh"

# Drivers load only in a 64-bit prefix, whatever the machine runs otherwise.
loader=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$loader" ] || { echo "check-driver-load: no $loader (scripts/bootstrap.sh installs wine64)" >&2; exit 1; }
fail() { echo "check-driver-load: $*" >&2; echo "check-driver-load: logs kept in $work" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINELOADER=$loader
export WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
# No display: the prefix's desktop process fails to start and says so,
# which a service does not need.
unset DISPLAY
drivers=$WINEPREFIX/drive_c/windows/system32/drivers
quiet() { WINEDEBUG=-all timeout "$(scaled_seconds 120)" "$loader" "$@" >>"$work/setup.log" 2>&1; }

quiet wineboot -i || fail "wineboot failed"
# Relay tracing with an include list that names nothing: only the device
# host's own "Call driver init" lines, not every call of every program.
quiet reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d 'none.none' /f ||
  fail "cannot set the relay filter"

# Starts IMAGE as service NAME; its loader log goes to WORK/NAME.log.
start_service() {  # name, image
  local name=$1 file=$2
  cp "$file" "$drivers/$name.sys" || fail "cannot copy $file"
  quiet sc create "$name" type= kernel start= demand "binPath=" "C:\\windows\\system32\\drivers\\$name.sys" ||
    fail "sc create $name failed"
  # The service manager and its device host take their tracing from the
  # program that starts them, and outlive it: end them, so this start runs
  # a host of its own that logs here.
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  WINEDEBUG=+loaddll,+relay,warn+module timeout "$(scaled_seconds 120)" \
    "$loader" net start "$name" >"$work/$name.log" 2>&1
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
}

# The loader's findings for service NAME in its log; each a line, "ok" last
# when all hold.
judge() {  # name, entry offset
  local name=$1 entry=$2 log=$work/$1.log base init missing
  base=$(sed -n "s/.*Loaded L\".*\\\\$name\\.sys\" at \([0-9A-Fa-f]*\): native.*/\1/p" "$log" | head -1)
  [ -n "$base" ] || { echo "not mapped as a native module"; return; }
  missing=$(grep -i "No implementation for .*$name\.sys" "$log" | sed 's/^[0-9a-f]*://')
  [ -z "$missing" ] || echo "unresolved: $missing"
  init=$(sed -n "s/.*Call driver init \([0-9A-Fa-f]*\) .*Services\\\\\\\\$name\").*/\1/p" "$log" | head -1)
  if [ -z "$init" ]; then
    echo "entry point never called"
  elif [ $((16#$init)) -ne $((16#$base + entry)) ]; then
    echo "called $init, not the image's entry point (base $base + $(printf '%x' "$entry"))"
  fi
  # The entry point's first kernel call is Wine's stub of the driver-object
  # extension; reaching it means the routine ran with its imports bound.
  grep -q "fixme:ntoskrnl:IoAllocateDriverObjectExtension" "$log" ||
    echo "the entry point's first kernel call was not reached"
  [ -n "$missing" ] || echo ok
}

entry=$(x86_64-w64-mingw32-objdump -p "$image" | awk '/^AddressOfEntryPoint/ { print $2 }')
[ -n "$entry" ] || fail "cannot read the entry point of $image"
entry=$((16#$entry))

start_service Varnholt "$image"
verdict=$(judge Varnholt "$entry")
[ "$(tail -1 <<<"$verdict")" = ok ] && [ "$(wc -l <<<"$verdict")" = 1 ] ||
  fail "$(basename "$image"): $verdict"

# The control: one imported name made unknown, same length, same layout.
python3 - "$image" "$work/Broken.sys" <<'EOF' || fail "cannot make the control image"
# Renames KeSetPriorityThread in the image's import table (its hint/name
# entry, reached through the import directory), keeping its length.
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
sections = struct.unpack_from("<H", data, pe + 6)[0]
optional = pe + 24
table = optional + struct.unpack_from("<H", data, pe + 20)[0]
def offset(rva):
    for i in range(sections):
        size, va, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if va <= rva < va + size:
            return raw + rva - va
    sys.exit("rva %x lies in no section" % rva)
descriptor = offset(struct.unpack_from("<I", data, optional + 112 + 8)[0])  # PE32+ directory 1
found = 0
while struct.unpack_from("<I", data, descriptor + 12)[0]:
    thunk = offset(struct.unpack_from("<I", data, descriptor)[0])
    while (entry := struct.unpack_from("<Q", data, thunk)[0]) != 0:
        name = offset(entry) + 2 if not entry >> 63 else None
        if name is not None and data[name:name + 20] == b"KeSetPriorityThread\0":
            data[name + 18] = ord("_")
            found += 1
        thunk += 8
    descriptor += 20
if found != 1:
    sys.exit("the image does not import KeSetPriorityThread once")
open(sys.argv[2], "wb").write(data)
EOF
start_service Broken "$work/Broken.sys"
grep -q "No implementation for ntoskrnl.exe.KeSetPriorityThrea_" "$work/Broken.log" ||
  fail "an unknown import went unnoticed: the check sees nothing"

echo "check-driver-load: $(basename "$image") loads in Wine's loader: mapped native, every import" \
     "bound, entry point called and reached the kernel"
rm -rf "$work"
