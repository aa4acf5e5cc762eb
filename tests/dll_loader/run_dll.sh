#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs kalvento.dll through kalvento_dll_host (the PE loader) and checks it.
#
#   run_dll.sh compare RUNNER LEVEL HOST REFERENCE DLL CASES WORK [EMULATOR]
#       `info` and every replay case at each stack offset (0, 4, 8, 12 mod 16; offsets 4 and
#       12 load the DLL away from its preferred base), byte for byte against REFERENCE, this
#       build's kalvento with its built-in filter: exit status, output frames, log, messages.
#       EMULATOR ("|"-separated words) runs REFERENCE as this build's tests run its programs.
#   run_dll.sh planted RUNNER HOST DLL CASES WORK
#       a DLL with a planted stack-alignment fault: it must pass at offset 0 and be caught
#       (killed by the fault) at 4, 8 and 12.
#   run_dll.sh faults RUNNER HOST FIXTURES CASES WORK
#       fixture DLLs (fixtures/convention_fault.c, FIXTURES/fault-N.dll) that break the
#       calling convention or call an import no filter may call: each run must stop at the
#       first frame with a message naming the fault.
#   run_dll.sh damaged RUNNER HOST DLL WORK
#       damaged copies of the DLL: each load must fail with a message naming what is wrong.
#
# RUNNER says how the 32-bit programs run: "native", or "qemu=PATH:CPU" (qemu-i386 with
# -cpu CPU). LEVEL is the kernel level the processor must give the DLL ("any" for native).
# A RUNNER whose qemu is missing reports the test skipped (exit status 77).
set -u
mode=$1 runner=$2
shift 2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

run=()
case $runner in
  native) ;;
  qemu=*)
    target=${runner#qemu=} qemu=${target%%:*} cpu=${target#*:}
    if [ ! -x "$qemu" ]; then
      echo "SKIPPED: qemu-i386 is not installed ($qemu), so the DLL cannot run at a chosen processor level"
      exit 77
    fi
    run=("$qemu" -cpu "$cpu")
    ;;
  *) echo "run_dll.sh: unknown runner '$runner'"; exit 2 ;;
esac

need_file() {
  [ -f "$1" ] && return 0
  echo "FAIL: $1 is missing: build it first ($2)"
  exit 1
}

case $mode in
  compare)
    [ $# = 6 ] || [ $# = 7 ] || { echo "usage: run_dll.sh compare RUNNER LEVEL HOST REFERENCE DLL CASES WORK [EMULATOR]"; exit 2; }
    level=$1 host=$2 reference=$3 dll=$4 cases=$5 work=$6
    # The reference runs the way this build's tests run it (through the build's emulator).
    IFS='|' read -r -a reference_run <<< "${7:-}"
    need_file "$dll" "cmake --preset windows && cmake --build --preset windows"
    rm -rf "$work" && mkdir -p "$work"
    got=$("${run[@]}" "$host" --cpu-level 2>&1)
    echo "processor level under ${runner}: $got"
    if [ "$level" != any ] && [ "$got" != "$level" ]; then
      echo "FAIL: the processor gives the DLL level '$got', expected '$level'"
      exit 1
    fi
    "${reference_run[@]}" "$reference" info > "$work/reference.info" 2> "$work/reference.info.err"
    for name in "$cases"/*.script; do
      name=$(basename "$name" .script)
      input=$cases/$name.in
      [ -f "$input" ] || input=/dev/null
      "${reference_run[@]}" "$reference" replay "$cases/$name.script" --in "$input" --out "$work/$name.reference.out" \
        --log "$work/$name.reference.log" 2> "$work/$name.reference.err"
      echo $? > "$work/$name.reference.status"
    done
    count=0
    for offset in 0 4 8 12; do
      base=preferred
      [ $((offset % 8)) = 4 ] && base=away
      at="stack at $offset mod 16, $base base"
      report=$work/report.$offset
      dll_run=("${run[@]}" "$host" --stack-offset "$offset" --base "$base" --report "$report")
      "${dll_run[@]}" info --plugin "$dll" > "$work/dll.info" 2> "$work/dll.info.err"
      status=$?
      [ $status = 0 ] || fail "info ($at): exit $status: $(head -c 2000 "$work/dll.info.err")"
      cmp -s "$work/reference.info" "$work/dll.info" || fail "info ($at) differs: $(diff "$work/reference.info" "$work/dll.info" | head -20)"
      for name in "$cases"/*.script; do
        name=$(basename "$name" .script)
        input=$cases/$name.in
        [ -f "$input" ] || input=/dev/null
        out=$work/$name.$offset
        "${dll_run[@]}" replay "$cases/$name.script" --in "$input" --out "$out.out" --log "$out.log" --plugin "$dll" \
          2> "$out.err"
        status=$?
        want=$(cat "$work/$name.reference.status")
        [ "$status" = "$want" ] || fail "$name ($at): exit $status, the reference exits $want: $(head -c 2000 "$out.err")"
        for part in out log err; do
          a=$work/$name.reference.$part b=$out.$part
          if [ -e "$a" ] || [ -e "$b" ]; then
            cmp -s "$a" "$b" || fail "$name ($at): $part differs from the reference"
          fi
        done
        count=$((count + 1))
      done
      # One report line a load and one an unload: every load at this offset and placement,
      # at this level, and every one unloaded (TLS callbacks and DllMain detached) in the end.
      loads=$(grep -c '^loaded at' "$report") unloads=$(grep -c "^unloaded after .* at $offset mod 16\$" "$report")
      [ "$loads" -gt 0 ] && [ "$loads" = "$unloads" ] || fail "$at: $loads loads but $unloads unloads: $(cat "$report")"
      grep '^loaded at' "$report" | grep -v "cpu level $got, stack at $offset mod 16\$" | head -1 | grep . &&
        fail "$at: a load at another level or offset"
      same_base='^loaded at \(0x[0-9a-f]*\), preferred base \1, 0 relocations applied'
      if [ $base = away ]; then
        grep -e "$same_base" -e ', 0 relocations applied' "$report" && fail "$at: a load at the preferred base or with no relocation applied"
      else
        grep '^loaded at' "$report" | grep -v -e "$same_base" && fail "$at: a load away from the preferred base"
      fi
    done
    echo "$(head -1 "$work/report.4")"
    echo "$count replays and 4 info runs of $dll at level $got match the reference"
    ;;

  planted)
    [ $# = 4 ] || { echo "usage: run_dll.sh planted RUNNER HOST DLL CASES WORK"; exit 2; }
    host=$1 dll=$2 cases=$3 work=$4
    need_file "$dll" "cmake --preset windows-planted && cmake --build --preset windows-planted"
    rm -rf "$work" && mkdir -p "$work"
    for offset in 0 4 8 12; do
      "${run[@]}" "$host" --stack-offset "$offset" replay "$cases/spine_defaults.script" --in "$cases/spine_defaults.in" \
        --out "$work/out.$offset" --plugin "$dll" 2> "$work/err.$offset"
      status=$?
      if [ $offset = 0 ]; then
        [ $status = 0 ] || fail "at 0 mod 16 the planted fault must stay hidden, but the run exits $status: $(head -c 2000 "$work/err.$offset")"
      else
        # A misaligned movaps/movdqa raises #GP, which Linux (and qemu-i386) deliver as SIGSEGV.
        [ $status = 139 ] || fail "at $offset mod 16 the planted fault was not caught (exit $status, expected 139, SIGSEGV)"
        [ ! -e "$work/out.$offset" ] || fail "at $offset mod 16 a failed run left its output behind"
      fi
    done
    [ $failed = 0 ] && echo "the planted misaligned-stack fault passes at 0 mod 16 and is caught at 4, 8 and 12"
    ;;

  faults)
    [ $# = 4 ] || { echo "usage: run_dll.sh faults RUNNER HOST FIXTURES CASES WORK"; exit 2; }
    host=$1 fixtures=$2 cases=$3 work=$4
    rm -rf "$work" && mkdir -p "$work"
    expected=(
      "1|ebx 0x00000001, was 0x6b610b01"
      "2|esi 0x00000001, was 0x6b610501"
      "3|edi 0x00000001, was 0x6b610d01"
      "4|ebp 0x00000001, was 0x6b610e01"
      "5|esp +8 bytes from where a cdecl callee leaves it"
      "6|the direction flag is set"
      "7|the DLL called KERNEL32.dll!LoadLibraryA, which a filter must never call here"
    )
    for entry in "${expected[@]}"; do
      IFS='|' read -r fault message <<< "$entry"
      dll=$fixtures/fault-$fault.dll
      need_file "$dll" "the kalvento_dll_fixtures target"
      for offset in 0 12; do
        "${run[@]}" "$host" --stack-offset "$offset" replay "$cases/spine_defaults.script" \
          --in "$cases/spine_defaults.in" --out "$work/out.$fault" --plugin "$dll" > /dev/null 2> "$work/err.$fault"
        status=$?
        [ $status = 134 ] || fail "fault $fault at $offset mod 16: exit $status, expected 134 (abort): $(head -c 1000 "$work/err.$fault")"
        grep -qF -- "$message" "$work/err.$fault" || fail "fault $fault at $offset mod 16: the message does not say '$message': $(head -c 1000 "$work/err.$fault")"
        [ ! -e "$work/out.$fault" ] || fail "fault $fault: a failed run left its output behind"
      done
    done
    [ $failed = 0 ] && echo "${#expected[@]} fixture DLLs, each stopped at its fault with its message"
    ;;

  damaged)
    [ $# = 3 ] || { echo "usage: run_dll.sh damaged RUNNER HOST DLL WORK"; exit 2; }
    host=$1 dll=$2 work=$3
    need_file "$dll" "cmake --preset windows && cmake --build --preset windows"
    rm -rf "$work" && mkdir -p "$work"
    pe=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
    optional=$((pe + 24))
    u32() { od -An -tu4 -j"$1" -N4 "$dll" | tr -d ' '; }
    le32() { printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
    # An import name respelled: an import the loader does not provide.
    name_at=$(grep -abo 'GetCurrentThreadId' "$dll" | head -1 | cut -d: -f1)
    # The export's name in the export directory (the first copy in the file; the debugging
    # sections after it hold another).
    export_at=$(grep -abo 'GetFilterTable' "$dll" | head -1 | cut -d: -f1)
    sections=$(($(od -An -tu2 -j$((pe + 6)) -N2 "$dll" | tr -d ' ')))
    table=$((optional + $(od -An -tu2 -j$((pe + 20)) -N2 "$dll" | tr -d ' ')))
    # Each case: NAME, OFFSET, BYTES (printf escapes), and the message the load must give.
    cases=(
      "no-mz|0|NZ|not a PE file (no MZ header)"
      "no-signature|$pe|PX|no PE signature"
      "machine|$((pe + 4))|\\x64\\x86|built for machine 0x8664, not 32-bit x86"
      "not-a-dll|$((pe + 23))|\\x01|an executable, not a DLL"
      "pe32plus|$optional|\\x0b\\x02|not a PE32 image (optional header magic 0x20b)"
      "header-offset|60|\\xff\\xff\\xff\\x7f|the PE header offset 0x7fffffff lies outside the file"
      "image-size|$((optional + 56))|\\x00\\x00\\x00\\x40|image size 0x40000000 is out of range"
      "section-outside|$((table + 12))|$(le32 $(($(u32 $((optional + 56))) + 4096)))|section .text"
      "section-data|$((table + 20))|\\x00\\x00\\x00\\x40|the data of section .text lies outside the file"
      "unknown-import|$name_at|GetCurrentThreadIx|imports KERNEL32.dll!GetCurrentThreadIx, which this loader does not provide"
      "import-directory|$((optional + 104))|\\x00\\x00\\xf0\\x7f|data directory 1"
      "no-entry-point|$export_at|GetFilterTablx|does not export GetFilterTable"
    )
    checked=0
    for entry in "${cases[@]}"; do
      IFS='|' read -r name offset bytes message <<< "$entry"
      copy=$work/$name.dll
      cp "$dll" "$copy"
      printf "$bytes" | dd of="$copy" bs=1 seek="$offset" conv=notrunc status=none
      "${run[@]}" "$host" info --plugin "$copy" > "$work/$name.out" 2> "$work/$name.err"
      status=$?
      [ $status = 1 ] || fail "$name: exit $status, expected 1: $(head -c 1000 "$work/$name.err")"
      grep -qF -- "$message" "$work/$name.err" || fail "$name: the message does not say '$message': $(head -c 1000 "$work/$name.err")"
      [ -s "$work/$name.out" ] && fail "$name: printed a table from a damaged DLL"
      checked=$((checked + 1))
    done
    # A file cut short inside its sections.
    head -c 4096 "$dll" > "$work/short.dll"
    "${run[@]}" "$host" info --plugin "$work/short.dll" > /dev/null 2> "$work/short.err"
    grep -q "lies outside the file" "$work/short.err" || fail "short: $(cat "$work/short.err")"
    [ $failed = 0 ] && echo "$((checked + 1)) damaged copies of the DLL refused, each with its reason"
    ;;
  *)
    echo "run_dll.sh: unknown mode '$mode'"
    exit 2
    ;;
esac
exit $failed
