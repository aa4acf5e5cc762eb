#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The filter's rooms (abi, dsp, modes, filter) keep no mutable state outside an instance:
# no writable global, class static or function-local static. Read-only tables are fine;
# the compiler puts those in read-only sections. Checked on the compiled objects, so that
# nothing written in any way escapes: a symbol in a writable data section (.data, .bss,
# thread-local .tdata/.tbss; not .data.rel.ro, which is read-only after relocation) fails.
# usage: globals.sh OBJECT_DIR   (the folder CMake compiles kalvento_core's objects into)
set -u
dir=$1
rooms="abi dsp modes filter"
failed=0 checked=0
for room in $rooms; do
  [ -d "$dir/$room" ] || continue
  while IFS= read -r object; do
    checked=$((checked + 1))
    source=${object#"$dir/"}
    source=${source%.o}
    while IFS='|' read -r name _ _ _ _ _ section; do
      name=$(echo "$name" | tr -d ' ')
      section=$(echo "$section" | tr -d ' ')
      case $name in DW.ref.*) continue ;; esac  # the exception personality's address, the compiler's own
      case $section in
        .data.rel.ro*) ;;
        .data* | .bss* | .tdata* | .tbss*)
          echo "$source: mutable $(echo "$name" | c++filt) in $section"
          failed=1
          ;;
      esac
    done < <(nm -f sysv --defined-only "$object" 2>/dev/null | grep '|')
  done < <(find "$dir/$room" -name '*.o' | sort)
done
if [ "$checked" -eq 0 ]; then
  echo "no objects under $dir"
  exit 1
fi
echo "$checked objects checked"
exit $failed
