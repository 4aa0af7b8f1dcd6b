#!/usr/bin/env python3
"""The tool's options, once: the build makes from this table the parser's
option list and --help (options.inc), and the bash, zsh and fish
completions; the test of the manual checks its option list against it.

    options.py --out DIR      writes DIR/options.inc, DIR/tolmark.bash,
                              DIR/_tolmark and DIR/tolmark.fish
    options.py --check-man MANPAGE
                              fails when the manual's option list and the
                              table differ
    options.py --names        prints each long option, one a line
"""
import os
import re
import sys

# The sections and field labels that --section and --field accept, in
# report order.
SECTIONS = ["EXEHeader", ".NET", "StringFileInfo", "FixedFileInfo", "SignatureInfo"]
FIELDS = [
    "Header type", "Machine", "Characteristics", "CLR Version", "ProductName", "CompanyName",
    "FileVersion", "ProductVersion", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
    "Comments", "InternalName", "FileDescription", "Subject Name", "Issuer Name", "Time interval",
]
COLOURS = ["auto", "always", "never"]
JOBS = ["1", "2", "4", "8", "16"]


def opt(names, code, help, arg=None, arg_name=None, values=None, optional=False,
        brief=None, group="Output", excludes=()):
    """names: the option's spellings ('-q', '--quiet', ...), the first long one
    the main one; code: the short letter, or the enumerator of a long-only
    option; help: the --help text, as lines; values: what completes its
    argument (a list, 'files' or 'dirs')."""
    return dict(names=names, code=code, help=help, arg=arg, arg_name=arg_name, values=values,
                optional=optional, brief=brief or help[0].rstrip("."), group=group,
                excludes=excludes)


OUTPUTS = ("--json", "--raw", "--escape", "-q", "--quiet", "--silent")
OPTIONS = [
    opt(["--json"], "opt_json", [
        "one JSON array for the run, an element a file: \"path\",",
        "\"sections\" (each with \"name\" and \"fields\", a list of",
        "{\"label\", \"value\"} in report order, with locale-free",
        "forms beside some values), null for a file without a report"],
        brief="one JSON array for the run", excludes=OUTPUTS),
    opt(["--raw"], "opt_raw", [
        "each report exactly as the plugin gives it, as UTF-8,",
        "markup characters kept (U+0004 before a section header,",
        "U+0001 before a label, U+0002 before a value), nothing added"],
        brief="each report exactly as the plugin gives it", excludes=OUTPUTS),
    opt(["--escape"], "opt_escape", [
        "one line per file: the name and the report, a tab between,",
        "every code unit outside printable ASCII written \\uXXXX and a",
        "backslash doubled; '-' for a file without a report"],
        brief="one line per file, name and report escaped", excludes=OUTPUTS),
    opt(["-q", "--quiet", "--silent"], "q", [
        "print nothing; exit 0 at the first file with a report"], excludes=OUTPUTS),
    opt(["--section"], "opt_section", [
        "show only these sections (comma-separated names, such as",
        "EXEHeader,SignatureInfo)"], arg="required", arg_name="LIST", values=SECTIONS,
        brief="show only these sections"),
    opt(["--field"], "opt_field", [
        "show only these fields (comma-separated labels)"], arg="required", arg_name="LIST",
        values=FIELDS, brief="show only these fields"),
    opt(["--color", "--colour"], "opt_color", [
        "colour the readable layout: auto (the default: on a terminal,",
        "unless NO_COLOR is set), always or never"], arg="optional", arg_name="WHEN",
        values=COLOURS, brief="colour the readable layout"),
    opt(["-v", "--verbose"], "v", [
        "say on standard error why a file has no report, and why",
        "each part of a report that is missing is missing"],
        brief="say why a file, or a part of its report, is missing"),
    opt(["-r", "--recursive"], "r", [
        "describe the regular files below each directory named"], group="Input"),
    opt(["-L", "--dereference"], "L", ["with -r, follow symbolic links"], group="Input"),
    opt(["--files-from"], "opt_files_from", [
        "also read file names from LIST, one per line ('-': standard",
        "input)"], arg="required", arg_name="LIST", values="files", group="Input",
        brief="also read file names from a list"),
    opt(["-0", "--null"], "0", [
        "names in lists end with a NUL byte, not a line feed; with",
        "--raw, each report ends with a NUL byte as well"], group="Input",
        brief="names in lists and --raw reports end with a NUL byte"),
    opt(["-j", "--jobs"], "j", [
        "describe N files at a time (default: one per CPU it may use;",
        "1 for one at a time); the output is the same"], arg="required", arg_name="N",
        values=JOBS, group="Input", brief="describe N files at a time"),
    opt(["--verify"], "opt_verify", [
        "verify each file's signatures in place of its report:",
        "integrity, signer, chain and signing time, each signature",
        "and nested signature with a status, and one for the file"], group="Verification",
        brief="verify each file's signatures in place of its report"),
    opt(["--ca-file"], "opt_ca_file", [
        "with --verify: trust the roots in FILE (PEM); repeatable"], arg="required",
        arg_name="FILE", values="files", group="Verification",
        brief="with --verify, trust the roots in this PEM file"),
    opt(["--ca-path"], "opt_ca_path", [
        "with --verify: trust the roots in DIR (hashed names)"], arg="required",
        arg_name="DIR", values="dirs", group="Verification",
        brief="with --verify, trust the roots in this directory"),
    opt(["--strict"], "opt_strict", [
        "with --verify: refuse bytes inside the certificate entry",
        "after the signature, which Windows accepts by default"], group="Verification",
        brief="with --verify, refuse bytes after the signature in its entry"),
    opt(["--all"], "opt_all", [
        "with --verify: a file is valid only when every signature",
        "in it is"], group="Verification",
        brief="with --verify, valid only when every signature is"),
    opt(["-h", "--help"], "h", ["show this help and exit"], group="", brief="show the help"),
    opt(["--version"], "opt_version", ["show the version and exit"], group="",
        brief="show the version"),
]

HEAD = """Usage: tolmark [OPTION]... FILE...
Describe Windows executables: header type, machine and characteristics, the
managed runtime version, the version resource's strings and numbers, and the
signer certificate of an embedded signature (shown, not verified).
"""
DEFAULT_OUTPUT = [
    "  (default)           each report laid out for reading; with several files each",
    "                      is headed by '======== FILE', the name quoted as a shell",
    "                      would read it where it has to be",
]
TAIL = """
Exit status: 0 when some file had a report, 1 when none had, 2 when a file or
directory could not be read, the output could not be written, or on a usage
error (with -q, 0 whenever a report was found). With --verify: 0 when every
file verified against the given roots, 1 when some file could not be read or
is no PE image, 3 when some file did not verify or is unsigned, 4 when every
file is intact and signed but no roots were given; 2 when the output could not
be written or on a usage error.
"""


def longs(o):
    return [n for n in o["names"] if n.startswith("--")]


def shorts(o):
    return [n for n in o["names"] if not n.startswith("--")]


def help_text():
    lines = HEAD.splitlines()
    group = None
    for o in OPTIONS:
        if o["group"] != group:
            group = o["group"]
            lines.append("")
            if group:
                lines.append(group + ":")
            if group == "Output":
                lines += DEFAULT_OUTPUT
        spelled = ", ".join(shorts(o) + longs(o))
        if o["arg"] == "required":
            spelled += " " + o["arg_name"]
        elif o["arg"] == "optional":
            spelled += "[=" + o["arg_name"] + "]"
        head = "  " + spelled
        first, *rest = o["help"]
        if len(head) <= 20:
            lines.append(head.ljust(22) + first)
        else:
            lines += [head, " " * 22 + first]
        lines += [" " * 22 + r for r in rest]
    return "\n".join(lines) + "\n" + TAIL


def c_string(text):
    out = []
    for line in text.splitlines(keepends=True):
        out.append('    "' + line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"')
    return "\n".join(out)


def options_inc():
    codes = [o["code"] for o in OPTIONS if len(o["code"]) > 1]
    out = ["// Made by options.py from the table of options; do not edit.", "",
           "enum option_code {"]
    out += [f"  {c}{' = 256' if i == 0 else ''}," for i, c in enumerate(codes)]
    out += ["};", "", "const option long_options[] = {"]
    kinds = {None: "no_argument", "required": "required_argument", "optional": "optional_argument"}
    for o in OPTIONS:
        value = o["code"] if len(o["code"]) > 1 else f"'{o['code']}'"
        for n in longs(o):
            out.append(f'    {{"{n[2:]}", {kinds[o["arg"]]}, nullptr, {value}}},')
    out += ["    {nullptr, 0, nullptr, 0},", "};", ""]
    short = "".join(o["code"] + (":" if o["arg"] == "required" else "")
                    for o in OPTIONS if len(o["code"]) == 1)
    out += [f'constexpr const char short_options[] = "{short}";', ""]
    out += ["constexpr const char* usage_text =", c_string(help_text()) + ";", ""]
    for name, values in (("known_sections", SECTIONS), ("known_fields", FIELDS)):
        out.append(f"constexpr const char* {name}[] = {{" +
                   ", ".join(f'"{v}"' for v in values) + "};")
    return "\n".join(out) + "\n"


def bash_words(values):
    return " ".join(values)


def completion_bash():
    words = " ".join(n for o in OPTIONS for n in o["names"])
    with_arg = "|".join(n for o in OPTIONS if o["arg"] == "required" for n in o["names"])
    cases = []
    for o in OPTIONS:
        if not o["values"]:
            continue
        pattern = " | ".join(longs(o) + (shorts(o) if o["arg"] == "required" else []))
        v = o["values"]
        if v == "files":
            body = '_tolmark_reply_files "$cur" -f'
        elif v == "dirs":
            body = '_tolmark_reply_files "$cur" -d'
        else:
            lists = o["code"] in ("opt_section", "opt_field")
            body = f"_tolmark_reply_values {'list' if lists else 'one'} \"$cur\" " + \
                " ".join("'" + x + "'" for x in v)
        cases.append(f"    {pattern}) {body}; return ;;")
    return f"""# bash completion for tolmark (made by options.py; do not edit)
# Bash splits words at '=' (COMP_WORDBREAKS): `--color=al` arrives as
# `--color`, `=` and `al`, and only the word after the '=' is replaced.
_tolmark_reply_files() {{
  local IFS=$'\\n'
  COMPREPLY=($(compgen "$2" -- "$1"))
  compopt -o filenames 2>/dev/null || true
}}
# _tolmark_reply_values one|list CUR VALUE...: a value, or with `list` the
# item after the last comma; a value with a blank is quoted as typed back.
_tolmark_reply_values() {{
  local kind=$1 cur=$2 head="" v
  shift 2
  if [ "$kind" = list ] && [[ $cur == *,* ]]; then head=${{cur%,*}}, cur=${{cur##*,}}; fi
  COMPREPLY=()
  for v in "$@"; do
    [[ $v == "$cur"* ]] || continue
    if [[ $v == *' '* ]]; then COMPREPLY+=("$head$(printf '%q' "$v")"); else COMPREPLY+=("$head$v"); fi
  done
  compopt +o filenames 2>/dev/null || true
}}
_tolmark() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev="" option=""
  ((COMP_CWORD > 0)) && prev=${{COMP_WORDS[COMP_CWORD-1]}}
  if [ "$cur" = = ]; then
    option=$prev cur=""
  elif [ "$prev" = = ] && ((COMP_CWORD > 1)); then
    option=${{COMP_WORDS[COMP_CWORD-2]}}
  elif [[ $cur == --*=* ]]; then
    # COMP_WORDBREAKS without '=': the whole word is replaced.
    option=${{cur%%=*}}
    local rest=${{cur#*=}}
    _tolmark_value "$option" "$rest" && {{
      local i
      for i in "${{!COMPREPLY[@]}}"; do COMPREPLY[i]="$option=${{COMPREPLY[i]}}"; done
      return
    }}
  else
    case $prev in
      {with_arg}) option=$prev ;;
    esac
  fi
  if [ -n "$option" ] && _tolmark_value "$option" "$cur"; then return; fi
  case $cur in
    -*)
      COMPREPLY=($(compgen -W "{words}" -- "$cur"))
      compopt +o filenames 2>/dev/null || true
      return ;;
  esac
  _tolmark_reply_files "$cur" -f
}}
# _tolmark_value OPTION CUR: the values of OPTION's argument, if it takes one.
_tolmark_value() {{
  local cur=$2
  case $1 in
{chr(10).join(cases)}
  esac
  return 1
}}
complete -F _tolmark tolmark
"""


def zsh_quote(s):
    return s.replace("\\", "\\\\").replace("'", "'\\''").replace("[", "\\[").replace("]", "\\]") \
        .replace(":", "\\:")


def completion_zsh():
    lines = ["#compdef tolmark", "# zsh completion for tolmark (made by options.py; do not edit)",
             "", "local -a sections fields",
             "sections=(" + " ".join(f"'{s}'" for s in SECTIONS) + ")",
             "fields=(" + " ".join(f"'{f}'" for f in FIELDS) + ")", "",
             "_arguments -s -S \\"]
    for o in OPTIONS:
        names = o["names"]
        if o["code"] in ("h", "opt_version"):
            exclusion = "(- *)"
        elif o["excludes"]:
            exclusion = "(" + " ".join(n for n in o["excludes"] if n not in names) + ")"
        elif len(names) > 1:
            exclusion = "(" + " ".join(names) + ")"
        else:
            exclusion = ""
        repeat = "*" if o["code"] in ("opt_section", "opt_field", "opt_files_from",
                                       "opt_ca_file", "opt_ca_path") else ""
        if repeat:
            exclusion = ""
        v = o["values"]
        if v == "files":
            action = ":" + o["arg_name"].lower() + ":_files"
        elif v == "dirs":
            action = ":" + o["arg_name"].lower() + ":_files -/"
        elif o["code"] == "opt_section":
            action = ":section:_sequence compadd -a sections"
        elif o["code"] == "opt_field":
            action = ":field:_sequence compadd -a fields"
        elif v:
            action = (":" if o["arg"] == "optional" else "") + ":" + o["arg_name"].lower() + \
                ":(" + " ".join(v) + ")"
        else:
            action = ""
        spellings = []
        for n in names:
            if o["arg"] == "required":
                spellings.append(n + ("+" if not n.startswith("--") else "="))
            elif o["arg"] == "optional":
                spellings.append(n + "=-")
            else:
                spellings.append(n)
        text = f"[{zsh_quote(o['brief'])}]"
        if len(spellings) == 1:
            lines.append(f"  '{exclusion}{repeat}{spellings[0]}{text}{action}' \\")
        else:
            lines.append(f"  '{exclusion}'{{" + ",".join(spellings) + f"}}'{text}{action}' \\")
    lines.append("  '*:file:_files'")
    return "\n".join(lines) + "\n"


def completion_fish():
    lines = ["# fish completion for tolmark (made by options.py; do not edit)"]
    for o in OPTIONS:
        parts = ["complete -c tolmark"]
        parts += [f"-s {n[1:]}" for n in shorts(o)]
        parts += [f"-l {n[2:]}" for n in longs(o)]
        v = o["values"]
        if v == "files":
            parts.append("-r -F")
        elif v == "dirs":
            parts.append("-x -a '(__fish_complete_directories)'")
        elif v:
            quoted = " ".join("'" + x.replace("'", "\\'") + "'" if " " in x else x for x in v)
            parts.append(f"-x -a \"{quoted}\"")
        elif o["arg"] == "required":
            parts.append("-x")
        brief = o["brief"][0].upper() + o["brief"][1:]
        parts.append("-d '" + brief.replace("'", "\\'") + "'")
        lines.append(" ".join(parts))
    return "\n".join(lines) + "\n"


def check_man(path):
    """The long options of the manual's OPTIONS and VERIFICATION sections,
    as tagged paragraphs' tags, against the table's."""
    text = open(path, encoding="utf-8").read()
    documented, section, tag_next = set(), None, False
    for line in text.splitlines():
        if line.startswith(".SH "):
            section = line[4:].strip().strip('"')
            continue
        if line.startswith(".TP"):
            tag_next = True
            continue
        if tag_next:
            tag_next = False
            if section in ("OPTIONS", "VERIFICATION"):
                for m in re.finditer(r"\\-\\-([a-z0-9][a-z0-9\\-]*)", line):
                    documented.add("--" + m.group(1).replace("\\-", "-"))
    table = {n for o in OPTIONS for n in longs(o)}
    problems = [f"{n}: in the table, not in the manual" for n in sorted(table - documented)]
    problems += [f"{n}: in the manual, not in the table" for n in sorted(documented - table)]
    for p in problems:
        print(f"{path}: {p}", file=sys.stderr)
    return 1 if problems else 0


def main():
    args = sys.argv[1:]
    if args[:1] == ["--out"] and len(args) == 2:
        out = args[1]
        os.makedirs(out, exist_ok=True)
        for name, text in (("options.inc", options_inc()), ("tolmark.bash", completion_bash()),
                           ("_tolmark", completion_zsh()), ("tolmark.fish", completion_fish())):
            path = os.path.join(out, name)
            old = open(path).read() if os.path.exists(path) else None
            if old != text:
                with open(path, "w") as f:
                    f.write(text)
        return 0
    if args[:1] == ["--check-man"] and len(args) == 2:
        return check_man(args[1])
    if args == ["--names"]:
        print("\n".join(n for o in OPTIONS for n in longs(o)))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
