#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The filter module may call nothing of the system but the heap and memory copies:
# no I/O, no abort, no assert, no exception throwing. A host's process is never ended
# or written to by the filter, whatever the input.
# usage: plugin_imports.sh MODULE
set -u
module=$1
allowed='^(malloc|free|memcpy|memmove|memset|__gxx_personality_v0)$'
bad=$(nm -u --format=posix "$module" | awk '$2 == "U" {print $1}' | sed 's/@.*//' | grep -Ev "$allowed")
if [ -n "$bad" ]; then
  echo "the filter module imports functions it must not use:"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "the filter module imports only: $(nm -u --format=posix "$module" | awk '$2 == "U" {print $1}' | sed 's/@.*//' | tr '\n' ' ')"
