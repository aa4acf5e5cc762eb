#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every source, script and CMake file of the project says its licence on its first line
# (its second, after a shebang line): the SPDX identifier, so that a file copied out of the
# tree still carries its terms. Test data (replay cases, fuzz corpora, examples) is not code.
# usage: licence_headers.sh SOURCE_DIR
set -u
cd "$1" || exit 1
expected='LGPL-2.1-or-later'

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list_files() { git ls-files --cached --others --exclude-standard; }
else
  list_files() { find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'; }
fi

failed=0 checked=0
while IFS= read -r file; do
  [ -f "$file" ] || continue  # deleted in the work tree, not yet in the index
  case "$file" in
    build/*|build-*/*|fuzz/corpus/*|tests/replay/*|examples/*) continue ;;
  esac
  first=$(head -n 1 "$file")
  case "$file" in
    *.cpp|*.h|*.hpp|*.c) want="// SPDX-License-Identifier: $expected" ;;
    *.def) want="; SPDX-License-Identifier: $expected" ;;
    *.sh|*.py|*.cmake|*.bash|*CMakeLists.txt) want="# SPDX-License-Identifier: $expected" ;;
    *)
      case "$first" in
        '#!'*) want="# SPDX-License-Identifier: $expected" ;;
        *) continue ;;
      esac ;;
  esac
  line=$first
  case "$first" in '#!'*) line=$(sed -n 2p "$file") ;; esac
  checked=$((checked + 1))
  if [ "$line" != "$want" ]; then
    echo "$file: its first line (after any shebang) should be: $want"
    failed=1
  fi
done < <(list_files | sort -u)

echo "$checked files checked"
exit $failed
