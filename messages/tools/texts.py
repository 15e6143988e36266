#!/usr/bin/env python3
"""Checks the catalog's text tables and turns them into C++.

Every locale keeps its texts in one data file, messages/data/<code>.txt (UTF-8,
LF line ends, no byte-order mark):

    # a comment line
    [group 1]                      (only in en_US.txt: the group of the keys below)
    key<TAB>"text"

Inside the quotes: \\n line feed, \\t tab, \\\\ backslash, \\" double quote and
\\u{XXXX} any other character by its code point. Invisible characters (no-break
space, non-breaking hyphen, zero-width and directional marks) must be written
as \\u{...} so that a reader sees them. en_US.txt is the reference: it defines
the keys and their group. Every other locale file either holds no record at all
(the locale is not translated yet and shows the English texts) or one record
for every English key. Deviations from the English text that a locale is
allowed are listed in messages/data/rules/<code>.txt, one per line:

    <check> <key or *> [argument]

with the checks tab, char (argument U+XXXX or Mn), edges, markup, entities,
script, letters, marker and fixed. Quoted rows that a locale must reproduce
exactly may be listed in messages/data/samples/<code>.txt, in the record format
of the data files (a record "key<TAB>prefix "text"" checks the beginning only).

Usage:
    texts.py check --english EN.txt [--rules-dir DIR] [--samples-dir DIR] LOCALE.txt...
    texts.py generate --english EN.txt --locale LOCALE.txt --code CODE --output OUT.cpp
                      [--rules-dir DIR] [--samples-dir DIR]

Both fail with exit status 1 and one line per problem on standard error.
"""

import argparse
import os
import re
import sys
import unicodedata

GROUP_SIZES = {1: 300, 2: 137, 3: 292}

# Characters that cannot be seen in an editor; a data file writes them as \u{...}.
INVISIBLE = {0x00A0, 0x2011, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
             0x2060, 0x2061, 0x2062, 0x2063, 0x2064, 0x2066, 0x2067, 0x2068, 0x2069, 0xFEFF}

# Web texts that the pages put inside single-quoted script strings; the four
# confirmations also stand inside a double-quoted click handler.
SCRIPT_STRINGS = ['web_ac_cancel_confirm', 'web_install_cancel_confirm', 'web_iup_cancel_confirm',
                  'web_uc_cancel_confirm', 'web_components_dropdown_to_install', 'web_components_dropdown_delete',
                  'web_components_dropdown_leave_installed', 'web_components_dropdown_do_not_install',
                  'web_components_uninstall_not_supported', 'web_components_to_be_installed',
                  'web_components_to_be_removed', 'web_components_group_hint_selected', 'web_show_only_installed']

# What the callers fill in the English texts: the "%s" totals per group and the
# numbered sequences of the command help.
ENGLISH_PERCENT_S = {1: (35, 50), 2: (1, 1), 3: (136, 191)}
ENGLISH_POSITIONAL = {
    'usage_cmd_install_tail': '%2% %1% %2% %3%',
    'usage_cmd_list_tail': '%1% %1% %1% %2% %1% %2% %2% %3%',
    'usage_cmd_update_tail': '%1% %1% %1%',
    'usage_cmd_upgrade_tail': '%2% %1% %2% %2% %3% %1%',
    'usage_product': '%1%',
    'usage_selector': '%1% %2% %3%',
}

RECORD = re.compile(r'^([A-Za-z0-9_]+)\t(prefix )?"(.*)"$')
PLACEHOLDER = re.compile(r'%(s|[0-9]+%)')
TAG = re.compile(r'</?[A-Za-z][^<>]*>')
ENTITY = re.compile(r'&(#[0-9]+|#x[0-9A-Fa-f]+|[A-Za-z]+);')
NAMED_FIELD = re.compile(r'#\{[^}]*\}')
LEGEND = re.compile(r'^\(([A-Z])\) ')


class Problems:
    def __init__(self):
        self.lines = []

    def add(self, where, text):
        self.lines.append('%s: %s' % (where, text))

    def __bool__(self):
        return bool(self.lines)


def unescape(body, where, problems):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':
            problems.add(where, 'unescaped double quote inside the text')
            return None
        if c != '\\':
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(body):
            problems.add(where, 'backslash at the end of the text')
            return None
        n = body[i + 1]
        if n in 'nt\\"':
            out.append({'n': '\n', 't': '\t', '\\': '\\', '"': '"'}[n])
            i += 2
        elif n == 'u':
            m = re.match(r'u\{([0-9A-Fa-f]{1,6})\}', body[i + 1:])
            if not m:
                problems.add(where, 'malformed \\u{...} escape')
                return None
            code = int(m.group(1), 16)
            if code == 0 or code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
                problems.add(where, 'escape \\u{%s} is not a valid character' % m.group(1))
                return None
            out.append(chr(code))
            i += 1 + len(m.group(0))
        else:
            problems.add(where, 'unknown escape \\%s' % n)
            return None
    return ''.join(out)


def read_records(path, problems, allow_groups, allow_prefix=False):
    """Returns [(key, text, group, is_prefix, line)] in file order."""
    name = os.path.basename(path)
    try:
        raw = open(path, 'rb').read()
    except OSError as e:
        problems.add(name, 'cannot read: %s' % e.strerror)
        return []
    if raw.startswith(b'\xef\xbb\xbf'):
        problems.add(name, 'starts with a byte-order mark')
    if b'\r' in raw:
        problems.add(name, 'holds a carriage return')
    if b'\0' in raw:
        problems.add(name, 'holds a NUL byte')
    try:
        content = raw.decode('utf-8')
    except UnicodeDecodeError as e:
        problems.add(name, 'invalid UTF-8 at byte %d' % e.start)
        return []
    records = []
    group = None
    for number, line in enumerate(content.split('\n'), 1):
        where = '%s:%d' % (name, number)
        if line == '' or line.startswith('#'):
            continue
        m = re.match(r'^\[group ([123])\]$', line)
        if m:
            if not allow_groups:
                problems.add(where, 'group sections belong to en_US.txt only')
            group = int(m.group(1))
            continue
        m = RECORD.match(line)
        if not m:
            problems.add(where, 'not a record of the form key<TAB>"text"')
            continue
        if m.group(2) and not allow_prefix:
            problems.add(where, 'not a record of the form key<TAB>"text"')
            continue
        body = m.group(3)
        for ch in body:
            if ord(ch) in INVISIBLE:
                problems.add(where, 'invisible character U+%04X written raw; write it as \\u{%04X}'
                             % (ord(ch), ord(ch)))
                break
        text = unescape(body, where, problems)
        if text is None:
            continue
        if allow_groups and group is None:
            problems.add(where, 'record before the first group section')
            continue
        records.append((m.group(1), text, group, bool(m.group(2)), where))
    return records


def read_rules(path, problems):
    rules = {}
    if not path or not os.path.exists(path):
        return rules
    name = os.path.basename(path)
    for number, line in enumerate(open(path, encoding='utf-8').read().split('\n'), 1):
        line = line.strip()
        if not line or line.startswith('#'):
            continue
        parts = line.split()
        if len(parts) < 2 or parts[0] not in ('tab', 'char', 'edges', 'markup', 'entities', 'script', 'letters',
                                              'marker', 'fixed'):
            problems.add('%s:%d' % (name, number), 'unknown rule')
            continue
        rules.setdefault((parts[0], parts[1]), set()).add(parts[2] if len(parts) > 2 else '')
    return rules


def allowed(rules, check, key, argument=''):
    for k in (key, '*'):
        if argument in rules.get((check, k), ()):
            return True
    return False


def placeholders(text):
    return [m.group(0) for m in PLACEHOLDER.finditer(text)]


def check_text(key, text, english, group, where, rules, problems):
    # Placeholders: the English ones, in the English order, and no other "%".
    if re.sub(PLACEHOLDER, '', text).count('%'):
        problems.add(where, 'a "%" that is not a placeholder')
    if placeholders(text) != placeholders(english):
        problems.add(where, 'placeholders %s differ from the English %s' % (placeholders(text), placeholders(english)))
    # Control characters: only the line feed, a tab only where allowed.
    for ch in text:
        code = ord(ch)
        if ch == '\n':
            continue
        if ch == '\t':
            if not allowed(rules, 'tab', key):
                problems.add(where, 'tab character')
            continue
        if code < 0x20 or 0x7F <= code < 0xA0:
            problems.add(where, 'control character U+%04X' % code)
        elif code in INVISIBLE or unicodedata.category(ch) == 'Mn':
            arg = 'Mn' if unicodedata.category(ch) == 'Mn' else 'U+%04X' % code
            if not allowed(rules, 'char', key, arg):
                problems.add(where, 'character %s is not allowed in this text' % arg)
    if text.endswith('_(non_localized)'):
        problems.add(where, 'holds the missing-key marker')
    # Blanks and line feeds at the edges, where callers join texts and values.
    edges = (('leading blank', lambda t: t.startswith(' ')), ('leading line feed', lambda t: t.startswith('\n')),
             ('trailing blank', lambda t: t.endswith(' ')), ('trailing line feed', lambda t: t.endswith('\n')))
    for name, test in edges:
        if test(text) != test(english) and not allowed(rules, 'edges', key):
            problems.add(where, '%s differs from the English text' % name)
    # Client-side template fields.
    if sorted(NAMED_FIELD.findall(text)) != sorted(NAMED_FIELD.findall(english)):
        problems.add(where, 'named fields %s differ from the English %s' % (NAMED_FIELD.findall(text),
                                                                        NAMED_FIELD.findall(english)))
    # Markup of the web texts.
    if group == 2 and sorted(TAG.findall(text)) != sorted(TAG.findall(english)) and not allowed(rules, 'markup', key):
        problems.add(where, 'markup %s differs from the English %s' % (TAG.findall(text), TAG.findall(english)))
    # Character references: kept where English has them; web texts may use their own.
    if group == 2:
        bare = re.sub(ENTITY, '', text)
        if '&' in bare:
            problems.add(where, 'an "&" that starts no character reference')
    elif sorted(ENTITY.findall(text)) != sorted(ENTITY.findall(english)) and not allowed(rules, 'entities', key):
        problems.add(where, 'character references differ from the English text')
    # Texts inside script strings of the pages.
    if key in SCRIPT_STRINGS and not allowed(rules, 'script', key):
        for ch, what in (("'", 'an apostrophe'), ('"', 'a double quote'), ('\n', 'a line feed')):
            if ch in text:
                problems.add(where, 'script string holds %s' % what)
        if '</script' in text.lower():
            problems.add(where, 'script string holds "</script"')
        if text.count('\\') != text.count('\\n') or text.count('\\n') != english.count('\\n'):
            problems.add(where, 'script string must hold exactly the backslash-n escapes of the English text')
    # Console answer letters and markers.
    m = LEGEND.match(english)
    if key.startswith('wizard_legend_') and m and not allowed(rules, 'letters', key):
        if not text.startswith('(%s) ' % m.group(1)):
            problems.add(where, 'legend must begin with "(%s) "' % m.group(1))
    if key == 'yesno_retry' and not ('Y' in text and 'N' in text) and not allowed(rules, 'letters', key):
        problems.add(where, 'must name the answer letters Y and N')
    if '<+>' in english and '<+>' not in text and not allowed(rules, 'marker', key):
        problems.add(where, 'lost the console marker "<+>"')
    # Texts fixed in every table.
    if not allowed(rules, 'fixed', key):
        if key == 'error_rep_none' and text != '':
            problems.add(where, 'must be empty')
        if key in ('web_selfupgrade_autorefresh3', 'web_warn_server_end') and text != '.':
            problems.add(where, 'must be "."')
        if key == 'web_copyright':
            for token in re.findall(r'[0-9]+|Nordavine', english):
                if token not in text:
                    problems.add(where, 'must keep "%s" of the English copyright line' % token)


def check_english(records, problems):
    by_group = {1: [], 2: [], 3: []}
    for key, text, group, _, where in records:
        by_group[group].append((key, text, where))
    for group, size in GROUP_SIZES.items():
        if len(by_group[group]) != size:
            problems.add('en_US.txt', 'group %d holds %d keys, not %d' % (group, len(by_group[group]), size))
        texts = sum(1 for _, t, _ in by_group[group] if '%s' in t)
        total = sum(t.count('%s') for _, t, _ in by_group[group])
        if (texts, total) != ENGLISH_PERCENT_S[group]:
            problems.add('en_US.txt', 'group %d holds "%%s" %d times in %d texts, not %d times in %d texts'
                         % (group, total, texts, ENGLISH_PERCENT_S[group][1], ENGLISH_PERCENT_S[group][0]))
    for key, text, group, _, where in records:
        numbered = re.findall(r'%[0-9]+%', text)
        expected = ENGLISH_POSITIONAL.get(key)
        if (expected or '') != ' '.join(numbered):
            problems.add(where, 'numbered placeholders "%s", expected "%s"' % (' '.join(numbered), expected or ''))
        if numbered and '%s' in text:
            problems.add(where, 'mixes "%s" with numbered placeholders')
        if re.sub(PLACEHOLDER, '', text).count('%'):
            problems.add(where, 'a "%" that is not a placeholder')
        if '\t' in text or any(ord(c) < 0x20 and c != '\n' for c in text):
            problems.add(where, 'control character other than the line feed')
    fixed = {k: t for k, t, _, _, _ in records}
    if fixed.get('error_rep_none') != '':
        problems.add('en_US.txt', 'error_rep_none must be empty')
    for key in ('web_selfupgrade_autorefresh3', 'web_warn_server_end'):
        if fixed.get(key) != '.':
            problems.add('en_US.txt', '%s must be "."' % key)


def load(args_english, locale_path, rules_dir, samples_dir, problems):
    english_records = read_records(args_english, problems, allow_groups=True)
    english = {}
    for key, text, group, _, where in english_records:
        if key in english:
            problems.add(where, 'duplicate key %s' % key)
        english[key] = (text, group)
    code = os.path.splitext(os.path.basename(locale_path))[0]
    if os.path.abspath(locale_path) == os.path.abspath(args_english):
        check_english(english_records, problems)
        return code, english, {k: t for k, (t, _) in english.items()}
    records = read_records(locale_path, problems, allow_groups=False)
    table = {}
    for key, text, _, _, where in records:
        if key in table:
            problems.add(where, 'duplicate key %s' % key)
        elif key not in english:
            problems.add(where, 'key %s does not exist in English' % key)
        table[key] = text
    if not records:
        return code, english, table  # not translated yet: the English texts stand
    for key in english:
        if key not in table:
            problems.add(os.path.basename(locale_path), 'missing key %s' % key)
    rules = read_rules(os.path.join(rules_dir, code + '.txt') if rules_dir else None, problems)
    wheres = {key: where for key, _, _, _, where in records}
    for key, text in table.items():
        if key in english:
            check_text(key, text, english[key][0], english[key][1], wheres[key], rules, problems)
    if samples_dir:
        sample_path = os.path.join(samples_dir, code + '.txt')
        if os.path.exists(sample_path):
            for key, text, _, is_prefix, where in read_records(sample_path, problems, False, allow_prefix=True):
                actual = table.get(key)
                if actual is None or (not actual.startswith(text) if is_prefix else actual != text):
                    problems.add(where, 'the table text of %s differs from the sample' % key)
    return code, english, table


def sort_key(key):
    return key.upper().encode('ascii')


def c_literal(text):
    data = text.encode('utf-8')
    out = ['"']
    previous = None
    for b in data:
        c = chr(b)
        if c == '\n':
            out.append('\\n"\n        "')
        elif c == '\t':
            out.append('\\t')
        elif c == '"':
            out.append('\\"')
        elif c == '\\':
            out.append('\\\\')
        elif c == '?' and previous == '?':
            out.append('\\?')
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append('\\%03o' % b)
        previous = c
    out.append('"')
    literal = ''.join(out)
    if literal.endswith('\n        ""'):
        literal = literal[:-len('\n        ""')]
    return literal


def generate(code, english, table, output):
    translated = code == 'en_US' or bool(table)
    lines = ['// Generated from messages/data/%s.txt by messages/tools/texts.py; do not edit.' % code,
             '#include "messages/MessagesRep.h"', '']
    bodies = []
    for group in (1, 2, 3):
        keys = [k for k, (_, g) in english.items() if g == group]
        if code != 'en_US':
            keys.sort(key=sort_key)
        rows = [(k, table[k]) for k in keys if k in table] if translated else []
        name = 'group%d' % group
        if rows:
            lines.append('static const Messages::messages_rep::TextRow %s[] = {' % name)
            for key, text in rows:
                lines.append('    {"%s", %s, %d},' % (key, c_literal(text), len(text.encode('utf-8'))))
            lines.append('};')
            lines.append('')
            bodies.append((group, 'fillRows(%s, sizeof %s / sizeof %s[0]);' % (name, name, name)))
        else:
            bodies.append((group, '// Not translated yet: the English texts stand.'))
    for group, body in bodies:
        lines.append('void Messages::messages_rep::fill_%s_%d()' % (code, group))
        lines.append('{')
        lines.append('    ' + body)
        lines.append('}')
        lines.append('')
    content = '\n'.join(lines)
    try:
        if open(output, encoding='utf-8').read() == content:
            return
    except OSError:
        pass
    tmp = output + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(content)
    os.replace(tmp, output)


def main():
    parser = argparse.ArgumentParser(description='Check and generate the catalog text tables.')
    sub = parser.add_subparsers(dest='mode', required=True)
    check = sub.add_parser('check')
    check.add_argument('--english', required=True)
    check.add_argument('--rules-dir')
    check.add_argument('--samples-dir')
    check.add_argument('locales', nargs='+')
    gen = sub.add_parser('generate')
    gen.add_argument('--english', required=True)
    gen.add_argument('--locale', required=True)
    gen.add_argument('--code', required=True)
    gen.add_argument('--output', required=True)
    gen.add_argument('--rules-dir')
    gen.add_argument('--samples-dir')
    args = parser.parse_args()

    problems = Problems()
    if args.mode == 'check':
        for path in args.locales:
            load(args.english, path, args.rules_dir, args.samples_dir, problems)
    else:
        code, english, table = load(args.english, args.locale, args.rules_dir, args.samples_dir, problems)
        if code != args.code:
            problems.add(args.locale, 'file name does not match the locale code %s' % args.code)
        if not problems:
            generate(args.code, english, table, args.output)
    for line in problems.lines:
        print(line, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
