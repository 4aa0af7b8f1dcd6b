# bash completion for tolmark
_tolmark() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local options='--json --raw --escape --null --quiet --section --field --color --verbose
    --recursive --dereference --files-from --jobs --help --version -0 -q -v -r -L -j -h'
  local IFS=$'\n'
  case $prev in
    --files-from)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    -j | --jobs)
      COMPREPLY=($(compgen -W $'1\n2\n4\n8\n16' -- "$cur"))
      return ;;
    --section)
      COMPREPLY=($(compgen -W $'EXEHeader\n.NET\nStringFileInfo\nFixedFileInfo\nSignatureInfo' -- "$cur"))
      return ;;
    --field)
      COMPREPLY=($(compgen -W $'Header type\nMachine\nCharacteristics\nCLR Version\nProductName\nCompanyName\nFileVersion\nProductVersion\nLegalCopyright\nLegalTrademarks\nOriginalFilename\nComments\nInternalName\nFileDescription\nSubject Name\nIssuer Name\nTime interval' -- "$cur"))
      return ;;
  esac
  case $cur in
    --color=* | --colour=*)
      COMPREPLY=($(compgen -P "${cur%%=*}=" -W $'auto\nalways\nnever' -- "${cur#*=}"))
      return ;;
    -*)
      IFS=$' \t\n'
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
      return ;;
  esac
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _tolmark tolmark
