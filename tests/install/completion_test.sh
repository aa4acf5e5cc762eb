#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Bash completion of kalvento, driven as bash drives it (COMP_WORDS, COMP_CWORD), against
# the program it asks for its commands, options, presets and levels.
# usage: completion_test.sh PROGRAM_FOLDER COMPLETION_SCRIPT WORK_DIR
set -u
folder=$1 script=$2 work=$3
rm -rf "$work" && mkdir -p "$work/clips" && cd "$work" || exit 1
touch clips/noisy.y4m clips/notes.txt
export PATH="$folder:$PATH"
# shellcheck disable=SC1090
source "$script" || { echo "cannot source $script"; exit 1; }

# words typed (the last is the one being completed) | what the offers must include | what they must not
cases=(
  "kalvento |denoise compare sample info replay version help|"
  "kalvento de|denoise|compare"
  "kalvento denoise clips/noisy.y4m --preset |light default strong adaptive motion transform|--quiet"
  "kalvento denoise --preset=x --preset m|motion|light"
  "kalvento denoise --pre|--preset --preview --preview-frame --preview-crop|--threads"
  "kalvento denoise -o out.mkv --cpu |none sse2 avx2 avx512|"
  "kalvento replay --|--in --out --log --plugin --threads --cpu|--preset"
  "kalvento compare --plot-ref clips/n|clips/noisy.y4m clips/notes.txt|"
  "kalvento denoise clips/noisy.y4m -o clips/no|clips/noisy.y4m|"
  "kalvento denoise --threads ||--quiet clips/noisy.y4m"
  "kalvento denoise --auto-keyframe cli|clips|"
  "kalvento help s|sample|denoise"
  "kalvento denoise clips/noisy.y4m --scene-cuts |host filter off|clips/noisy.y4m"
  "kalvento denoise --scene-cuts f|filter|host"
  "kalvento denoise --passes |motion transform light|clips/noisy.y4m"
  "kalvento denoise --passes motion+tr|motion+transform|transform"
)
failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r line want unwanted <<<"$entry"
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kalvento
  offered=" ${COMPREPLY[*]} "
  for word in $want; do
    [[ $offered == *" $word "* ]] || { echo "'$line': $word not offered (offered:$offered)"; failed=1; }
  done
  for word in $unwanted; do
    [[ $offered != *" $word "* ]] || { echo "'$line': $word offered, which does not belong there"; failed=1; }
  done
done
[ $failed = 0 ] && echo "${#cases[@]} completions as expected"
exit $failed
