# bash completion for quillane-replace: its options, and after each the kind
# of word it takes (a folder, a list file, or free text).
_quillane_replace() {
  local current previous
  current="${COMP_WORDS[COMP_CWORD]}"
  previous="${COMP_WORDS[COMP_CWORD-1]}"
  case "$previous" in
    --search | --replace | --mask | --exclude) return 0 ;;
    --files-from | --apply)
      mapfile -t COMPREPLY < <(compgen -f -- "$current")
      return 0
      ;;
  esac
  # "--color=WHEN": bash splits the word at "=" unless COMP_WORDBREAKS lacks it.
  if [[ "$previous" == "=" && "${COMP_WORDS[COMP_CWORD-2]}" == --color ]]; then
    mapfile -t COMPREPLY < <(compgen -W 'auto always never' -- "$current")
  elif [[ "$current" == --color=* ]]; then
    mapfile -t COMPREPLY < <(compgen -P --color= -W 'auto always never' -- "${current#--color=}")
  elif [[ "$current" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--search --replace --dry-run --ignore-case
      --whole-words --regex --preserve-case --mask --exclude --subfolders --no-backup
      --no-undo --undo --list-undo --files-from --null --quiet --diff --json --apply --color
      --color= --help --version' -- "$current")
  else
    mapfile -t COMPREPLY < <(compgen -d -- "$current")
  fi
}
complete -o filenames -F _quillane_replace quillane-replace
