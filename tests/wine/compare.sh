#!/usr/bin/env bash
# Loads the real Windows artefacts under wine and checks them against the native build:
#   1. kalvento.dll exports exactly GetFilterTable and imports only system DLLs;
#   2. `kalvento.exe info --plugin kalvento.dll` prints what the native program prints;
#   3. every replay case gives the same exit status, output frames and log, byte for byte.
# usage: compare.sh NATIVE_KALVENTO WINDOWS_BUILD_DIR CASES_DIR WORK_DIR
set -u
native=$1 windows=$2 cases=$3 work=$4
dll=$windows/kalvento.dll exe=$windows/kalvento.exe
failed=0
fail() { echo "FAIL: $*"; failed=1; }

command -v wine >/dev/null || { echo "wine is not installed"; exit 1; }
objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)

# 1. The module's export and import tables.
exports=$("$objdump" -p "$dll" | sed -n '/Ordinal\/Name Pointer/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
[ "$exports" = "GetFilterTable" ] || fail "kalvento.dll exports '${exports//$'\n'/ }', expected only GetFilterTable"
imports=$("$objdump" -p "$dll" | awk '/DLL Name:/{print $3}')
for name in $imports; do
  case "${name,,}" in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll) ;;
    *) fail "kalvento.dll imports $name, which a plain Windows machine does not have" ;;
  esac
done
echo "kalvento.dll exports: $exports; imports: $(echo $imports)"

rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
wine "$exe" help >/dev/null 2>&1  # creates the prefix

# 2. The table as the Windows host sees it.
"$native" info > "$work/native.info"
wine "$exe" info --plugin "$dll" > "$work/wine.info" 2> "$work/wine.info.err" || fail "wine info: $(cat "$work/wine.info.err")"
cmp -s "$work/native.info" "$work/wine.info" || fail "info differs: $(diff "$work/native.info" "$work/wine.info")"

# 3. Every replay case.
count=0
for script in "$cases"/*.script; do
  name=$(basename "$script" .script)
  input=$cases/$name.in
  [ -f "$input" ] || input=/dev/null
  "$native" replay "$script" --in "$input" --out "$work/$name.native.out" --log "$work/$name.native.log" 2>/dev/null
  nstatus=$?
  wine "$exe" replay "$script" --in "$input" --out "$work/$name.wine.out" --log "$work/$name.wine.log" \
    --plugin "$dll" 2>/dev/null
  wstatus=$?
  [ "$nstatus" = "$wstatus" ] || fail "$name: exit $wstatus under wine, $nstatus natively"
  for part in out log; do
    a=$work/$name.native.$part b=$work/$name.wine.$part
    if [ -e "$a" ] || [ -e "$b" ]; then
      cmp -s "$a" "$b" || fail "$name: $part differs between the native build and the DLL under wine"
    fi
  done
  count=$((count + 1))
done
echo "replayed $count cases under wine"
[ $failed = 0 ] && echo "the DLL under wine matches the native build"
exit $failed
