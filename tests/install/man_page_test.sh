#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The manual page keeps up with the program: every option that a command's --help names
# appears in that command's section of the page (".SS kalvento COMMAND"), and the page
# renders without a warning from man.
# usage: man_page_test.sh PROGRAM MANPAGE
set -u
program=$1 page=$2
failed=0

# The page as text to search: font escapes gone, \- as a plain hyphen.
plain=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$page")

commands=$("$program" help | awk '/Commands:$/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]+/ { print $1 }')
[ -n "$commands" ] || { echo "kalvento help lists no commands"; exit 1; }
for command in $commands; do
  section=$(printf '%s\n' "$plain" | awk -v c="$command" '
    $1 == ".SS" && $2 == "kalvento" && $3 == c { on = 1; next }
    on && ($1 == ".SS" || $1 == ".SH") { exit }
    on { print }')
  if [ -z "$section" ]; then
    echo "$page has no section '.SS kalvento $command'"
    failed=1
    continue
  fi
  help=$("$program" "$command" --help) || { echo "kalvento $command --help failed"; failed=1; continue; }
  # The options it lists: those of its usage lines (the first paragraph) and of the lines
  # that begin with an option (the tables of options and settings); not the prose or the
  # examples, which may name another program's options.
  listed=$(printf '%s\n' "$help" | awk 'NR == 1, /^$/ { print; next } /^ +--?[a-zA-Z]/ { print $1 }')
  options=$( { printf '%s\n' "$listed" | grep -oE -- '--[a-z][a-z0-9-]*'
               printf '%s\n' "$listed" | grep -oE -- '(^|[[ ])-[a-zA-Z]( |$)' | tr -d '[ '; } | sort -u)
  for option in $options; do
    if ! printf '%s\n' "$section" | grep -qE -- "(^|[^a-z0-9-])${option}([^a-z0-9-]|$)"; then
      echo "kalvento $command --help lists $option, which its section of $page does not"
      failed=1
    fi
  done
done

if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man warns about $page:"
    echo "$warnings"
    failed=1
  fi
else
  echo "SKIPPED: rendering the page (no man here); the options were checked"
  [ $failed = 0 ] && exit 77
fi
[ $failed = 0 ] && echo "every option of every command's help is in $page"
exit $failed
