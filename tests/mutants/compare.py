#!/usr/bin/env python3
"""Compares the tool's reports of the mutants with the platform's own, explains
what it can by the list of known Wine deviations, and prints the counts.

compare.py --manifest M --files DIR --tool T [--sanitized S]
           [--platform P --dll D --loader L --model O]
           --rules R --out OUT [--ci] [--allowed N] [--allowed-share P]

P, D, T and S hold one line a mutant, in the manifest's order: the report in
escaped form, '-' for none, or '!CRASH<TAB>status<TAB>message' when the
process died on that file (S: when the sanitizer build reported on it). P is
the platform's services asked directly (the DLL without its guard), the
reference; D is the DLL with its guard, which must never take the host down.
L and O hold Wine's loader's answer and our loader model's, "mapped" or
"refused ...". Exit status 1 when a host crash, a tool crash, a sanitizer
report or more than N unexplained differences (default 0), beyond P percent
of the mutants compared, is found, or, with --ci, when a rule explains
nothing.
"""

import argparse
import collections
import difflib
import fnmatch
import mmap
import os
import re
import struct
import sys

ESCAPE = re.compile(r'\\u([0-9a-fA-F]{4})|\\\\')
VALUE = '\x02'
# A value may hold a markup character of its own: a section header is always
# a bracketed name, a label a line feed and 18 characters.
HEADER = re.compile('\x04(?=\n?\\[[A-Za-z.]+\\])')
FIELD = re.compile('\x01(?=\n[^\x01\x02]{18}\x02)')


def unescape(line):
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)) if m.group(1) else '\\', line)


def escape(text):
    out = []
    for c in text:
        if c == '\\':
            out.append('\\\\')
        elif ' ' <= c <= '~':
            out.append(c)
        else:
            out.append('\\u%04x' % ord(c))
    return ''.join(out)


def parse(line):
    """A report as [(section, [(label, value)])]; None for no report."""
    if line == '-':
        return None
    sections = []
    for part in HEADER.split(unescape(line))[1:]:
        head, *fields = FIELD.split(part)
        pairs = []
        for f in fields:
            label, _, value = f.partition(VALUE)
            pairs.append((label.strip(), value))
        sections.append((head.strip(), pairs))
    return sections


def render(report):
    """The report as one line per field, for a diff."""
    if report is None:
        return ['(no report)']
    lines = []
    for head, fields in report:
        lines.append(escape(head))
        lines.extend('%s %s %s' % (escape(head), escape(label), escape(value))
                     for label, value in fields)
    return lines


def short_diff(dll, tool, limit=12):
    lines = [l for l in difflib.unified_diff(render(dll), render(tool), 'dll', 'tool', n=0,
                                              lineterm='')
             if not l.startswith(('---', '+++', '@@'))]
    lines = [('  dll:  ' if l[0] == '-' else '  tool: ') + l[1:] for l in lines]
    return lines[:limit] + (['  ...'] if len(lines) > limit else [])


def shape(dll, tool):
    """What differs, by section: the key by which differences are grouped."""
    if dll is None or tool is None:
        return 'no report from the %s' % ('DLL' if dll is None else 'tool')
    d, t = dict(dll), dict(tool)
    parts = []
    for head in [h for h, _ in dll] + [h for h, _ in tool if h not in d]:
        if head not in t:
            parts.append('%s only in the DLL' % head)
        elif head not in d:
            parts.append('%s only in the tool' % head)
        elif d[head] != t[head]:
            labels = sorted({l for l, v in set(d[head]) ^ set(t[head])})
            parts.append('%s differs (%s)' % (head, ', '.join(l.rstrip(':') for l in labels)))
    order = [h for h, _ in dll] != [h for h, _ in tool] and not parts
    return '; '.join(parts) or ('section order' if order else 'same sections')


# Facts of a mutant file that a rule may ask for.
def mapped(path):
    """The file's bytes, mapped rather than read: a witness may be a sparse
    file of gigabytes. b'' for an empty file; None where it cannot be opened."""
    try:
        with open(path, 'rb') as f:
            if os.fstat(f.fileno()).st_size == 0:
                return b''
            return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    except (OSError, ValueError):
        return None


def certificate_entry(path):
    """(table offset, table size, file size, wRevision, wCertificateType)."""
    data = mapped(path)
    if data is None:
        return None
    if len(data) < 64 or data[:2] != b'MZ':
        return None
    (e_lfanew,) = struct.unpack_from('<i', data, 60)
    opt = e_lfanew + 24
    if e_lfanew < 0 or opt + 2 > len(data):
        return None
    (magic,) = struct.unpack_from('<H', data, opt)
    directory = opt + (112 if magic == 0x20B else 96) + 8 * 4
    if directory + 8 > len(data):
        return None
    offset, size = struct.unpack_from('<II', data, directory)
    revision = kind = None
    if offset and offset + 8 <= len(data):
        revision, kind = struct.unpack_from('<HH', data, offset + 4)
    return offset, size, len(data), revision, kind


def image_kind(path):
    """(Machine, optional header Magic) of a PE image, or None."""
    try:
        with open(path, 'rb') as f:
            head = f.read(4096)
            if len(head) < 64 or head[:2] != b'MZ':
                return None
            (e_lfanew,) = struct.unpack_from('<i', head, 60)
            if e_lfanew < 0:
                return None
            f.seek(e_lfanew)
            nt = f.read(26)
    except OSError:
        return None
    if len(nt) < 26 or nt[:4] != b'PE\0\0':
        return None
    return struct.unpack_from('<H', nt, 4)[0], struct.unpack_from('<H', nt, 24)[0]


def metadata_signature(path):
    """The 4 bytes at the metadata root that the CLI header names, found by
    file offsets; None where the file holds no such root."""
    data = mapped(path)
    if data is None:
        return None
    try:
        (e_lfanew,) = struct.unpack_from('<i', data, 60)
        sections, optional_size = struct.unpack_from('<HxxxxxxxxxxxxH', data, e_lfanew + 6)
        opt = e_lfanew + 24
        (magic,) = struct.unpack_from('<H', data, opt)
        cli_rva, _ = struct.unpack_from('<II', data, opt + (112 if magic == 0x20B else 96) + 8 * 14)
        table = opt + optional_size

        def offset(rva):
            for k in range(sections):
                size, va, raw_size, raw = struct.unpack_from('<IIII', data, table + 40 * k + 8)
                if va <= rva < va + raw_size:
                    return rva - va + raw
            return None
        at = offset(cli_rva)
        (root_rva,) = struct.unpack_from('<I', data, at + 8)
        root = offset(root_rva)
        return data[root:root + 4] if root is not None and root + 4 <= len(data) else None
    except (struct.error, TypeError):
        return None


def optional_header(path):
    """(Magic, NumberOfRvaAndSizes) of a PE image, or None."""
    try:
        with open(path, 'rb') as f:
            data = f.read(1 << 16)
        (e_lfanew,) = struct.unpack_from('<i', data, 60)
        if data[:2] != b'MZ' or e_lfanew < 0 or data[e_lfanew:e_lfanew + 4] != b'PE\0\0':
            return None
        opt = e_lfanew + 24
        (magic,) = struct.unpack_from('<H', data, opt)
        (count,) = struct.unpack_from('<I', data, opt + (108 if magic == 0x20B else 92))
        return magic, count
    except (OSError, struct.error):
        return None


STRICT_TIME = {0x17: re.compile(rb'\d{10}(\d{2})?(Z|[+-]\d{4})?$'),
               0x18: re.compile(rb'\d{14}(\.\d+)?(Z|[+-]\d{4})?$')}


def message_facts(path):
    """What the first certificate entry's message holds, found by walking its
    definite-length elements: the identifiers of the attribute values (the
    second element of a SEQUENCE that starts with an OBJECT IDENTIFIER), and
    whether a UTCTime or GeneralizedTime in it is not of its strict forms."""
    entry = certificate_entry(path)
    data = mapped(path)
    if entry is None or data is None or not entry[0] or entry[0] + 8 > len(data):
        return set(), False
    end = min(len(data), entry[0] + entry[1])
    found = set()
    loose_time = []

    def walk(at, stop, depth):
        kids = []
        while at + 2 <= stop and depth < 40:
            tag, length = data[at], data[at + 1]
            at += 2
            if length & 0x80:
                n = length & 0x7F
                if n == 0 or n > 4 or at + n > stop:
                    return kids
                length = int.from_bytes(data[at:at + n], 'big')
                at += n
            if at + length > stop:
                return kids
            kids.append(tag)
            if tag in STRICT_TIME and not STRICT_TIME[tag].match(bytes(data[at:at + length])):
                loose_time.append(at)
            if tag & 0x20:
                inner = walk(at, at + length, depth + 1)
                if tag == 0x30 and len(inner) == 2 and inner[0] == 0x06:
                    found.add(inner[1])
            at += length
        return kids
    walk(entry[0] + 8, end, 0)
    return found, bool(loose_time)


def zero_section_header(path):
    """Whether a section header of the image (NumberOfSections of them, after
    the optional header as SizeOfOptionalHeader places it) is all zeros."""
    data = mapped(path)
    try:
        (e_lfanew,) = struct.unpack_from('<i', data, 60)
        if data[:2] != b'MZ' or e_lfanew < 0 or data[e_lfanew:e_lfanew + 4] != b'PE\0\0':
            return False
        sections, optional_size = struct.unpack_from('<HxxxxxxxxxxxxH', data, e_lfanew + 6)
        table = e_lfanew + 24 + optional_size
        return any(data[table + 40 * k:table + 40 * k + 40] == bytes(40) for k in range(sections))
    except (struct.error, TypeError):
        return False


def fact(name, mutant):
    if name == 'zero-section-header':
        return zero_section_header(mutant['path'])
    if name.startswith('name-value-type:'):
        return int(name.partition(':')[2], 0) in message_facts(mutant['path'])[0]
    if name == 'time-not-strict':
        return message_facts(mutant['path'])[1]
    if name == 'optional-magic-unknown':
        found = optional_header(mutant['path'])
        return found is not None and found[0] not in (0x10B, 0x20B)
    if name == 'cli-directory-not-listed':
        found = optional_header(mutant['path'])
        return found is not None and found[1] < 15
    if name == 'cert-directory-not-listed':
        found = optional_header(mutant['path'])
        return found is not None and found[1] < 5
    if name == 'clr-root-not-bsjb':
        found = metadata_signature(mutant['path'])
        return found is not None and found != b'BSJB'
    if name == 'wine-loader-refuses':
        return mutant['loader'] is not None and not mutant['loader'].startswith('mapped')
    if name == 'wine-refuses-machine':
        # Wine's loader refuses it, and it is no image of this process's
        # machine (an i386 PE32 image).
        kind = image_kind(mutant['path'])
        return (fact('wine-loader-refuses', mutant) and kind is not None and
                kind != (0x14C, 0x10B))
    if name.startswith('model-refuses:'):
        # Wine's loader maps the image and our model refuses it by this check.
        return (mutant['loader'] == 'mapped' and mutant['model'] is not None and
                mutant['model'] == 'refused ' + name.partition(':')[2])
    entry = certificate_entry(mutant['path'])
    if entry is None:
        return False
    offset, size, file_size, revision, kind = entry
    if name == 'cert-revision-not-2.0':
        return revision is not None and revision != 0x0200
    if name == 'cert-type-not-pkcs':
        return kind is not None and kind != 2
    if name == 'cert-table-past-file':
        return offset != 0 and size != 0 and offset + size > file_size
    if name == 'cert-table-from-2-gib':
        return offset >= 0x80000000 and size != 0 and offset + size <= file_size
    raise SystemExit('unknown fact @%s' % name)


# Matchers: each turns a pair into what it would be without the deviation.
def find(report, head):
    return next((i for i, (h, _) in enumerate(report) if h == '[%s]' % head), None)


VERSION_HEADS = ('FixedFileInfo', 'StringFileInfo')


def version_either(dll, tool):
    """The pair with the version resource's sections set aside on both sides."""
    return ([(h, f) for h, f in dll if h.strip('[]') not in VERSION_HEADS],
            [(h, f) for h, f in tool if h.strip('[]') not in VERSION_HEADS])


def dll_adds_empty(dll, tool, *heads):
    """The platform's report is the tool's with SECTIONs added that hold no
    field."""
    if any(find(tool, head) is not None for head in heads):
        return dll, tool
    return [(h, f) for h, f in dll if h.strip('[]') not in heads or f], tool


def dll_adds(dll, tool, *heads):
    if any(find(tool, head) is not None for head in heads):
        return dll, tool
    return [(h, f) for h, f in dll if h.strip('[]') not in heads], tool


def tool_adds(dll, tool, *heads):
    """The tool's report is the platform's with SECTIONs added."""
    if any(find(dll, head) is not None for head in heads):
        return dll, tool
    return dll, [(h, f) for h, f in tool if h.strip('[]') not in heads]


def clr_version_to_nul(dll, tool):
    i, j = find(dll, '.NET'), find(tool, '.NET')
    if i is None:
        return dll, tool
    if j is None:
        return dll[:i] + dll[i + 1:], tool
    (label, v), (_, w) = dll[i][1][0], tool[j][1][0]
    # The stated length may cut a character in two, which reads as U+FFFD.
    cut = w[:-1] if w.endswith('\ufffd') else w
    if v != w and v.startswith(cut) and len(v) > len(cut):
        dll = dll[:i] + [(dll[i][0], [(label, w)])] + dll[i + 1:]
    return dll, tool


NAME_LABELS = ('Subject Name:', 'Issuer Name:')
QUOTED = re.compile(r'="([^"]*)"')


def on_names(report, change):
    i = find(report, 'SignatureInfo')
    if i is None:
        return report
    fields = [(l, change(v) if l in NAME_LABELS else v) for l, v in report[i][1]]
    return report[:i] + [(report[i][0], fields)] + report[i + 1:]


def names_quoted(dll, tool):
    def unquote(m):
        inner = m.group(1)
        plain = inner and inner[0] != ' ' and inner[-1] != ' ' and ' ' in inner
        return '=' + inner if plain and not set(inner) & set(',+=<>#;\n') else m.group(0)
    return on_names(dll, lambda v: QUOTED.sub(unquote, v)), tool


def names_bare_oid(dll, tool):
    return dll, on_names(tool, lambda v: re.sub(r'(^|[ ,+])OID\.(\d+(?:\.\d+)+)=', r'\1\2=', v))


EMPTY_VALUE = re.compile(r'((?:^|, | \+ )[^=,+"]+)=(?=, | \+ |$)')


def names_empty_quoted(dll, tool):
    """The platform's empty values written as the tool writes them, quoted."""
    return on_names(dll, lambda v: EMPTY_VALUE.sub(r'\1=""', v)), tool


def names_empty(dll, tool):
    """Names that the platform renders as nothing, where the tool renders
    them, set to the tool's."""
    i, j = find(dll, 'SignatureInfo'), find(tool, 'SignatureInfo')
    if i is None or j is None:
        return dll, tool
    theirs = dict(tool[j][1])
    fields = [(l, theirs.get(l, v) if l in NAME_LABELS and v == '' else v) for l, v in dll[i][1]]
    return dll[:i] + [(dll[i][0], fields)] + dll[i + 1:], tool


def names_tool_empty(dll, tool):
    """Names that the tool renders as nothing, where the platform renders
    them, set to nothing."""
    i, j = find(dll, 'SignatureInfo'), find(tool, 'SignatureInfo')
    if i is None or j is None:
        return dll, tool
    ours = dict(tool[j][1])
    fields = [(l, '' if l in NAME_LABELS and ours.get(l) == '' else v) for l, v in dll[i][1]]
    return dll[:i] + [(dll[i][0], fields)] + dll[i + 1:], tool


# A U+FFFD and the few characters after it up to the end of its value.
CUT_AT_END = re.compile('\ufffd[^\ufffd,+"]{1,3}(?=, | \\+ |"(?:, | \\+ |$)|$)')


def names_utf8_cut(dll, tool):
    """The tool's values with what follows a U+FFFD at their end (at most
    three characters) taken into it, as the platform's conversion takes it."""
    return dll, on_names(tool, lambda v: CUT_AT_END.sub('\ufffd', v))


FIRST_ARCS = re.compile(r'(^|[ ,+])2\.(\d+)((?:\.\d+)*)=')


def names_oid_first_octet(dll, tool):
    """The tool's dotted identifiers whose first subidentifier took more than
    one octet, written as the platform reads them: the first octet alone
    (its high bit included) for the first two arcs, the octets after it as
    the next subidentifier."""
    def wine(m):
        value = int(m.group(2)) + 80
        digits = []
        while value:
            digits.insert(0, value & 0x7F)
            value >>= 7
        if len(digits) < 2:
            return m.group(0)
        first, rest = digits[0] | 0x80, 0
        for d in digits[1:]:
            rest = rest << 7 | d
        return '%s%d.%d.%d%s=' % (m.group(1), first // 40, first % 40, rest, m.group(3))
    return dll, on_names(tool, lambda v: FIRST_ARCS.sub(wine, v))


MATCHERS = {
    'dll-adds': dll_adds,
    'dll-adds-empty': dll_adds_empty,
    'tool-adds': tool_adds,
    'version-either': version_either,
    'clr-version-to-nul': clr_version_to_nul,
    'names-quoted': names_quoted,
    'names-bare-oid': names_bare_oid,
    'names-empty-quoted': names_empty_quoted,
    'names-empty': names_empty,
    'names-tool-empty': names_tool_empty,
    'names-utf8-cut': names_utf8_cut,
    'names-oid-first-octet': names_oid_first_octet,
}


def read_rules(path):
    rules = []
    for line in open(path, encoding='utf-8'):
        if line.startswith('#') or not line.strip():
            continue
        fields = line.rstrip('\n').split('\t')
        if len(fields) != 6 or not all(fields):
            raise SystemExit('%s: %s: want rule, applies, matcher, Wine, Windows, evidence'
                             % (path, fields[0]))
        name, applies, matcher, wine, windows, evidence = fields
        words = matcher.split()
        if words[0] not in MATCHERS:
            raise SystemExit('%s: rule %s: unknown matcher %s' % (path, name, words[0]))
        if not evidence.startswith(('documented:', 'reasoned:')):
            raise SystemExit('%s: rule %s: evidence is "documented: WHERE" or "reasoned: WHY"'
                             % (path, name))
        rules.append({'name': name, 'applies': applies.split(','), 'matcher': words,
                      'wine': wine, 'windows': windows, 'evidence': evidence})
    return rules


def applies(rule, mutant):
    for pattern in rule['applies']:
        if pattern.startswith('@'):
            if fact(pattern[1:], mutant):
                return True
        elif fnmatch.fnmatchcase(mutant['name'], pattern):
            return True
    return False


def explain(rules, mutant, dll, tool):
    """The rules that, applied in order, make the pair equal, and the pair as
    they leave it (equal when they explain it all)."""
    if dll is None or tool is None:
        return [], dll, tool
    used = []
    for rule in rules:
        if not applies(rule, mutant):
            continue
        fn, args = MATCHERS[rule['matcher'][0]], rule['matcher'][1:]
        new_dll, new_tool = fn(dll, tool, *args)
        if (new_dll, new_tool) != (dll, tool):
            used.append(rule['name'])
            dll, tool = new_dll, new_tool
        if dll == tool:
            break
    return used, dll, tool


def read_lines(path, count, what):
    if path is None:
        return None
    lines = open(path, encoding='utf-8', errors='replace').read().split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    if len(lines) != count:
        raise SystemExit('%s: %d lines for %d mutants' % (what, len(lines), count))
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--manifest', required=True)
    ap.add_argument('--files', required=True)
    ap.add_argument('--dll')
    ap.add_argument('--platform')
    ap.add_argument('--loader')
    ap.add_argument('--model')
    ap.add_argument('--tool', required=True)
    ap.add_argument('--sanitized')
    ap.add_argument('--rules', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--ci', action='store_true')
    ap.add_argument('--allowed', type=int, default=0)
    ap.add_argument('--allowed-share', type=float, default=0.0,
                    help='percent of the compared mutants that may be unexplained, beyond --allowed')
    ap.add_argument('--show', type=int, default=25)
    ap.add_argument('--unwitnessed', action='append', default=[], metavar='RULE:WHY',
                    help='with --ci, a rule whose witness could not be made here, and why')
    a = ap.parse_args()

    manifest = [l.rstrip('\n').split('\t') for l in open(a.manifest, encoding='utf-8')]
    n = len(manifest)
    tool = read_lines(a.tool, n, 'tool')
    guarded = read_lines(a.dll, n, 'DLL')
    # The reference: the platform's services asked directly; without that
    # run, the guarded DLL stands for it.
    dll = read_lines(a.platform, n, 'platform') if a.platform else guarded
    loader = read_lines(a.loader, n, 'loader')
    model = read_lines(a.model, n, 'loader model')
    sanitized = (tool if a.sanitized == a.tool else
                 read_lines(a.sanitized, n, 'sanitizer build'))
    rules = read_rules(a.rules)

    crashes, tool_crashes, sanitizer, sanitizer_differs = [], [], [], []
    platform_fell = []
    guarded_same = guarded_compared = 0
    loader_agree = 0
    loader_explained = collections.Counter()
    loader_unexplained = []
    identical = no_report = 0
    explained = collections.Counter()
    explained_count = 0
    unexplained = []
    explained_by = []
    for i, (name, tag, source, group, cls, what) in enumerate(manifest):
        path = os.path.join(a.files, name)
        mutant = {'name': name, 'path': path, 'loader': loader[i] if loader else None,
                  'model': model[i] if model else None}
        if loader is not None and model is not None:
            wine_maps, model_maps = loader[i] == 'mapped', model[i] == 'mapped'
            if wine_maps == model_maps:
                loader_agree += 1
            else:
                if wine_maps:
                    wanted = '@model-refuses:' + model[i][len('refused '):]
                else:
                    wanted = '@wine-refuses-machine' if fact('wine-refuses-machine', mutant) else '-'
                why = [r['name'] for r in rules if wanted in r['applies']]
                if why:
                    loader_explained[why[0]] += 1
                else:
                    loader_unexplained.append((name, what, loader[i], model[i]))
        if guarded is not None and guarded[i].startswith('!'):
            crashes.append((name, what, guarded[i]))
        if tool[i].startswith('!') and sanitized is not tool:
            tool_crashes.append((name, what, tool[i]))
        if sanitized is not None:
            if sanitized[i].startswith('!'):
                sanitizer.append((name, what, sanitized[i]))
            elif not tool[i].startswith('!') and sanitized[i] != tool[i]:
                sanitizer_differs.append((name, what))
        if dll is None:
            continue
        if guarded is not dll and not guarded[i].startswith('!') and not tool[i].startswith('!'):
            guarded_compared += 1
            guarded_same += guarded[i] == tool[i]
        if dll[i].startswith('!'):
            if dll is not guarded:
                platform_fell.append((name, what, dll[i]))
            continue
        if tool[i].startswith('!'):
            continue
        if dll[i] == tool[i]:
            identical += 1
            no_report += dll[i] == '-'
            continue
        used, d, t = explain(rules, mutant, parse(dll[i]), parse(tool[i]))
        if d == t:
            explained_count += 1
            explained.update(used)
            explained_by.append('%s\t%s\n' % (name, ','.join(used)))
            continue
        # What is left once the deviations that apply are set aside.
        unexplained.append({'name': name, 'source': source, 'group': group, 'cls': cls,
                            'what': what, 'shape': shape(d, t), 'diff': short_diff(d, t),
                            'partly': used})

    os.makedirs(a.out, exist_ok=True)
    out = []
    say = out.append
    say('mutants                          %6d' % n)
    if dll is not None:
        compared = sum(1 for i in range(n) if not dll[i].startswith('!') and
                       not tool[i].startswith('!'))
        differing = compared - identical
        a.allowed += int(compared * a.allowed_share / 100)
        say('host crashes (guarded DLL)       %6d   (allowed: 0)' % len(crashes))
        if dll is not guarded:
            say("Wine's services fell (unguarded) %6d   (not compared)" % len(platform_fell))
    if sanitized is None or sanitized is not tool:
        say('tool crashes                     %6d   (allowed: 0)' % len(tool_crashes))
    if sanitized is not None:
        say('sanitizer reports                %6d   (allowed: 0)' % len(sanitizer))
        say('sanitizer build differs          %6d' % len(sanitizer_differs))
    else:
        say('sanitizer reports                   not run')
    if dll is not None:
        if dll is not guarded:
            say('guarded DLL identical to the tool %5d of %d' % (guarded_same, guarded_compared))
        say('tool against %-20s%6d' % ('the platform:' if dll is not guarded else 'the DLL:',
                                            compared))
        say('identical                        %6d   %5.1f%%' % (identical, 100.0 * identical / max(compared, 1)))
        say('  of which no report from either %6d' % no_report)
        say('differing                        %6d' % differing)
        say('  explained by a Wine deviation  %6d' % explained_count)
        say('  unexplained                    %6d   %5.2f%%   (allowed: %d)' % (
            len(unexplained), 100.0 * len(unexplained) / max(compared, 1), a.allowed))
        say('identical or explained           %6d   %5.1f%%' % (
            identical + explained_count, 100.0 * (identical + explained_count) / max(compared, 1)))
        say('differences by rule:')
        for rule in rules:
            say('  %-28s   %6d' % (rule['name'], explained[rule['name']]))
    if loader is not None and model is not None:
        say("loader model against Wine's loader:")
        say('  same answer                    %6d' % loader_agree)
        for rule in rules:
            if loader_explained[rule['name']]:
                say('  explained by %-18s %6d' % (rule['name'], loader_explained[rule['name']]))
        say('  unexplained                    %6d' % len(loader_unexplained))
    table = '\n'.join(out)

    detail = []
    for kind, items in (('host crash', crashes), ('tool crash', tool_crashes),
                        ('sanitizer report', sanitizer)):
        for name, what, line in items:
            detail.append('%s: %s\n  mutation: %s\n  %s' % (kind, name, what,
                                                          line[1:].replace('\t', ' ')))
    for name, what in sanitizer_differs:
        detail.append('sanitizer build differs from the tool: %s (%s)' % (name, what))
    for name, what, line in platform_fell:
        detail.append("Wine's services fell: %s\n  mutation: %s\n  %s" % (
            name, what, line[1:].replace('\t', ' ')))
    for name, what, wine, ours in loader_unexplained:
        detail.append("loader model differs from Wine's loader: %s\n  mutation: %s\n"
                      "  Wine: %s; model: %s" % (name, what, wine, ours))

    # The differences by the structure mutated, then by what differs.
    by_group = collections.defaultdict(list)
    for u in unexplained:
        by_group[u['group']].append(u)
    summary = ['unexplained differences by the structure mutated:']
    for group, items in sorted(by_group.items(), key=lambda kv: -len(kv[1])):
        summary.append('%-6s %5d' % (group, len(items)))
        by_cls = collections.Counter(u['cls'] for u in items)
        for cls, count in by_cls.most_common():
            shapes = collections.Counter(u['shape'] for u in items if u['cls'] == cls)
            summary.append('    %-34s %4d   %s' % (cls, count, '; '.join(
                '%s x%d' % (s, c) for s, c in shapes.most_common(3))))
    summary.append('')
    summary.append('one example of each kind of difference (structure, what differs):')
    seen = set()
    for u in sorted(unexplained, key=lambda u: (u['group'], u['cls'])):
        key = (u['group'], u['shape'])
        if key in seen:
            continue
        seen.add(key)
        summary.append('%s: %s\n  %s' % (u['group'], u['name'], u['shape']))
        summary.extend(u['diff'])

    listing = []
    for u in unexplained:
        listing.append('%s\n  source: %s\n  mutation: %s (%s)\n  %s%s' % (
            u['name'], u['source'], u['what'], u['cls'], u['shape'],
            ' (besides %s)' % ', '.join(u['partly']) if u['partly'] else ''))
        listing.extend(u['diff'])

    with open(os.path.join(a.out, 'summary.txt'), 'w', encoding='utf-8') as f:
        f.write('\n'.join([table, ''] + detail + [''] + summary) + '\n')
    with open(os.path.join(a.out, 'unexplained.txt'), 'w', encoding='utf-8') as f:
        f.write('\n'.join(listing) + '\n')
    with open(os.path.join(a.out, 'explained.txt'), 'w', encoding='utf-8') as f:
        f.write(''.join(explained_by))
    with open(os.path.join(a.out, 'unexplained-names.txt'), 'w', encoding='utf-8') as f:
        f.write(''.join(u['name'] + '\n' for u in unexplained))

    print(table)
    for d in detail:
        print(d)
    if unexplained:
        print()
        print('\n'.join(summary))
        print()
        shown = 0
        for u in unexplained[:a.show]:
            print('%s\n  mutation: %s (%s)' % (u['name'], u['what'], u['cls']))
            print('\n'.join(u['diff']))
            shown += 1
        if len(unexplained) > shown:
            print('... %d more in %s' % (len(unexplained) - shown,
                                         os.path.join(a.out, 'unexplained.txt')))
    print('summary: %s' % os.path.join(a.out, 'summary.txt'))

    bad = (len(crashes) + len(tool_crashes) + len(sanitizer) > 0 or
           len(unexplained) + len(loader_unexplained) > a.allowed)
    if a.ci and dll is not None:
        unwitnessed = dict(u.partition(':')[::2] for u in a.unwitnessed)
        for rule in rules:
            if explained[rule['name']] + loader_explained[rule['name']] == 0:
                if rule['name'] in unwitnessed:
                    print('rule %s not witnessed here: %s' % (rule['name'],
                                                               unwitnessed[rule['name']]))
                    continue
                print('FAIL: rule %s explains no difference: remove it, or the CI set no '
                      'longer shows it' % rule['name'])
                bad = True
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
