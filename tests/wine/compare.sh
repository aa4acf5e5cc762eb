#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Loads the real Windows artefacts under wine and checks them against the native build:
#   1. kalvento.exe and kalvento.dll are PE files for the expected processor, and the DLL
#      exports exactly GetFilterTable and imports only system DLLs;
#   2. `kalvento.exe info --plugin kalvento.dll` prints what the native program prints;
#   3. every replay case gives the same exit status, output frames and log, byte for byte.
# usage: compare.sh [--win64] [--skip-run REASON] NATIVE_KALVENTO WINDOWS_BUILD_DIR CASES_DIR WORK_DIR
#   --win64          the build is for 64-bit Windows (x86-64), run under 64-bit wine;
#                    without it, 32-bit Windows (i686) under 32-bit wine
#   --skip-run WHY   this machine cannot run that wine: check 1 only, then report the rest
#                    as skipped with WHY (exit status 77, which the test counts as skipped);
#                    without it, a wine that fails to start with "Exec format error" is
#                    reported the same way
set -u
arch=win32 skip=
while [ $# -gt 0 ]; do
  case $1 in
    --win64) arch=win64; shift ;;
    --skip-run) skip=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# = 4 ] || { echo "usage: compare.sh [--win64] [--skip-run REASON] NATIVE_KALVENTO WINDOWS_BUILD_DIR CASES_DIR WORK_DIR"; exit 2; }
native=$1 windows=$2 cases=$3 work=$4
dll=$windows/kalvento.dll exe=$windows/kalvento.exe
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if [ $arch = win64 ]; then
  what="the 64-bit Windows build" format=pei-x86-64 prefix=x86_64-w64-mingw32
  # Debian keeps the 64-bit loader in wine's library folder, not on PATH.
  wine=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; })
else
  what="the 32-bit Windows build" format=pei-i386 prefix=i686-w64-mingw32
  wine=$(command -v wine)
fi
objdump=$(command -v $prefix-objdump || command -v objdump)

# 1. The files' format, and the module's export and import tables.
for file in "$exe" "$dll"; do
  [ -f "$file" ] || { fail "$file is missing"; continue; }
  got=$("$objdump" -f "$file" 2>/dev/null | sed -n 's/.*file format //p')
  [ "$got" = "$format" ] || fail "$file is ${got:-not a file $objdump reads}, expected $format"
done
exports=$("$objdump" -p "$dll" | sed -n '/Ordinal\/Name Pointer/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
[ "$exports" = "GetFilterTable" ] || fail "kalvento.dll exports '${exports//$'\n'/ }', expected only GetFilterTable"
imports=$("$objdump" -p "$dll" | awk '/DLL Name:/{print $3}')
for name in $imports; do
  case "${name,,}" in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll) ;;
    *) fail "kalvento.dll imports $name, which a plain Windows machine does not have" ;;
  esac
done
echo "$what: kalvento.exe and kalvento.dll checked for $format; kalvento.dll exports: $exports; imports: $(echo $imports)"
if [ -n "$skip" ]; then
  [ $failed = 0 ] || exit 1
  echo "SKIPPED: $what under wine: $skip"
  exit 77
fi
[ -n "$wine" ] || { echo "wine for $arch is not installed"; exit 1; }

rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=$arch
# Creates the prefix. A kernel that cannot run 32-bit x86 programs cannot start 32-bit
# wine at all: said so, that is a skip (as with --skip-run), not a failure of the build.
if ! started=$("$wine" "$exe" help 2>&1 >/dev/null) && [[ $started == *"Exec format error"* ]]; then
  [ $failed = 0 ] || exit 1
  echo "SKIPPED: $what under wine: this machine cannot run it (${started##*: })"
  exit 77
fi

# 2. The table as the Windows host sees it.
"$native" info > "$work/native.info"
"$wine" "$exe" info --plugin "$dll" > "$work/wine.info" 2> "$work/wine.info.err" || fail "wine info: $(cat "$work/wine.info.err")"
cmp -s "$work/native.info" "$work/wine.info" || fail "info differs: $(diff "$work/native.info" "$work/wine.info")"

# 3. Every replay case.
count=0
for script in "$cases"/*.script; do
  name=$(basename "$script" .script)
  input=$cases/$name.in
  [ -f "$input" ] || input=/dev/null
  "$native" replay "$script" --in "$input" --out "$work/$name.native.out" --log "$work/$name.native.log" 2>/dev/null
  nstatus=$?
  "$wine" "$exe" replay "$script" --in "$input" --out "$work/$name.wine.out" --log "$work/$name.wine.log" \
    --plugin "$dll" 2>/dev/null
  wstatus=$?
  [ "$nstatus" = "$wstatus" ] || fail "$name: exit $wstatus under wine, $nstatus natively"
  for part in out log; do
    a=$work/$name.native.$part b=$work/$name.wine.$part
    if [ -e "$a" ] || [ -e "$b" ]; then
      cmp -s "$a" "$b" || fail "$name: $part differs between the native build and $what under wine"
    fi
  done
  count=$((count + 1))
done
echo "replayed $count cases under wine"
[ $failed = 0 ] && echo "$what under wine matches the native build"
exit $failed
