# SPDX-License-Identifier: LGPL-2.1-or-later
# Bash completion of kalvento: commands, options, presets, instruction-set levels, the
# values an option lists as its own, and file names. The commands, each command's options (and which of them take a value), the presets
# and the levels are read from the program's own help (`kalvento help`, `kalvento COMMAND
# --help`), so that a new option or preset needs no change here. Installed as
# share/bash-completion/completions/kalvento; source it to try it from a build folder.

# The words of the help of `kalvento $2` (empty: the list of commands), cached per program
# and command for the shell's life.
declare -gA _kalvento_help_cache 2>/dev/null || declare -A _kalvento_help_cache
_kalvento_help() {
  local key="$1|$2"
  if [[ -z ${_kalvento_help_cache[$key]+x} ]]; then
    if [[ -n $2 ]]; then
      _kalvento_help_cache[$key]=$("$1" "$2" --help 2>/dev/null)
    else
      _kalvento_help_cache[$key]=$("$1" help 2>/dev/null)
    fi
  fi
  printf '%s\n' "${_kalvento_help_cache[$key]}"
}

# The commands: the indented words under "Commands:" in `kalvento help`.
_kalvento_commands() {
  _kalvento_help "$1" "" | awk '/^Commands:|Commands:$/ { on = 1; next } on && /^$/ { exit }
                                on && /^  [a-z]+/ { print $1 }'
}

# Every --option the command's help names.
_kalvento_options() {
  _kalvento_help "$1" "$2" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u
}

# What an option takes, from its first "--name VALUE" in the help: the VALUE's name, its
# own values where the help lists them ("--scene-cuts host|filter|off"), or nothing for a
# switch.
_kalvento_value_of() {
  _kalvento_help "$1" "$2" | grep -E -o -m1 -- "$3[ =]([A-Z][A-Za-z0-9.,_]*|[a-z0-9-]+(\|[a-z0-9-]+)+)" |
    head -n 1 | sed 's/^[^ =]*[ =]//'
}

# The presets: the names at the start of the lines under "Presets" in `kalvento denoise --help`.
_kalvento_presets() {
  _kalvento_help "$1" denoise | awk '/^Presets/ { on = 1; next } on && /^$/ { exit }
                                     on && /^  [a-z]/ { print $1 }'
}

# The --cpu levels, as the help lists them ("...: none, sse2, avx2 or avx512").
_kalvento_levels() {
  _kalvento_help "$1" denoise | grep -A2 -m1 -- '^ *--cpu LEVEL' | tr ',:;' '   ' | tr ' ' '\n' |
    grep -Ex 'none|sse[0-9.]*|avx[0-9a-z]*' | sort -u
}

_kalvento() {
  local cur prev program command i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  program=${COMP_WORDS[0]}
  command -v "$program" >/dev/null 2>&1 || program=kalvento

  # The command: the first word after the program that is not an option.
  command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--version --help" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$(_kalvento_commands "$program")" -- "$cur")
    fi
    return 0
  fi
  if [[ $command == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_kalvento_commands "$program")" -- "$cur")
    return 0
  fi

  # The value of the option before, when it takes one.
  if [[ $prev == -* && $prev != -- ]]; then
    local value
    if [[ $prev == -o ]]; then
      value=FILE
    else
      value=$(_kalvento_value_of "$program" "$command" "$prev")
    fi
    case $value in
      "") ;;  # a switch: complete the next word as usual
      *"|"*)  # the option's own values
        mapfile -t COMPREPLY < <(compgen -W "${value//|/ }" -- "$cur")
        return 0 ;;
      CHAIN)  # passes joined by +: a preset after the last +
        local done=
        [[ $cur == *+* ]] && done=${cur%+*}+
        mapfile -t COMPREPLY < <(compgen -P "$done" -W "$(_kalvento_presets "$program")" -- "${cur##*+}")
        compopt -o nospace 2>/dev/null
        return 0 ;;
      NAME)
        if [[ $prev == --preset ]]; then
          mapfile -t COMPREPLY < <(compgen -W "$(_kalvento_presets "$program")" -- "$cur")
        fi
        return 0 ;;
      LEVEL)
        mapfile -t COMPREPLY < <(compgen -W "$(_kalvento_levels "$program")" -- "$cur")
        return 0 ;;
      N | S | RATE | X,Y,W,H) return 0 ;;  # numbers: nothing to offer
      *)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        compopt -o filenames 2>/dev/null
        return 0 ;;
    esac
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_kalvento_options "$program" "$command") -o" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
  fi
  return 0
}
complete -F _kalvento kalvento
