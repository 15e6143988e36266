#!/usr/bin/python3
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
for every English key.

Every translated text keeps what the program, the command line and the browser
read in the English text: its placeholders, its edges, its markup and
character references, the console's answer letters, and its tokens. The
tokens are the long option names ("--" and a letter, then letters, digits and
hyphens), the content of each single-quoted item (an apostrophe not preceded
by a letter or digit, up to the next apostrophe not followed by one; items of
placeholders only are skipped), "Quarn" and "preferences.html". In the command
help (keys beginning with usage_) the English option names also stand in the
English order; options the English text lacks may stand anywhere.

What a locale may do otherwise, and the stricter checks it asks for, are listed
in messages/data/rules/<code>.txt, one rule a line, comments only on lines of
their own that begin with "#":

    tab <key>                    a tab character may stand in the text
    char <key> U+XXXX|Mn         that invisible character, or combining marks,
                                 may stand in the text; also lifts a deny
    edges <key>                  leading and trailing blanks and line feeds may
                                 differ from the English text
    markup <key>                 the web text's tags may differ
    entities <key>               the character references may differ
    script <key> escapes         a script-string text may hold another number
                                 of backslash-n escapes (everything else of a
                                 script string is still checked)
    letters <key>, marker <key>  the answer letters or the "<+>" marker may go
    fixed <key>                  a text fixed in every table may differ
    token <key> <literal>        the English token <literal> (the rest of the
                                 line, blanks included) need not stand
    lines * same                 every text holds as many line feeds as English
    lines * present              a text holds a line feed exactly when English does
    lines <key> <N>              this text holds exactly N line feeds
    deny <key|*|group1|group2|group3> <U+XXXX|nonascii>
                                 the character, or every character above U+007F,
                                 is refused in the texts named
    width <key>                  the help text's lines may be wider than the
                                 terminal (see below)
    english <key> <why>          the text may keep English wording (see below),
                                 or be the English text, for the reason given
    same <key> <why>             the text may be the English text, for the
                                 reason given (a product name, a command, a
                                 file name, a word the language spells so)

The console shows the texts of the general group and of the error group as
plain text: the character references it turns into characters are the five of
XML and the numeric ones, and no other may stand there. A direction mark
stands outside names: never between two letters, digits or the characters
".", "/", "_" and "-", so that a name copied from the text is the name alone.
The help texts that the program prints as they stand (the usage_ texts but
the option descriptions, which the help wraps itself) keep every line within
80 terminal columns, a character of East Asian width taking two, unless the
English text of the same key has a wider line. A translated text does not
keep a run of three words of its English text, one of them a common English
word such as "the" or "all", unless the locale's sample row of the key holds
that run; names, quoted items, option names and paths do not count. Nor is a
translated text the English text itself, unless a rule names why, the
locale's sample row of the key is that text, or the text is one that every
table fixes (the empty one, ".").

A key may be "*" (every key) where the rule takes one. A rule word, key or
argument that does not fit is refused, so that a typo cannot switch a check
off. Quoted rows that a locale must reproduce are listed in
messages/data/samples/<code>.txt in the record format of the data files;
"key<TAB>prefix "text"" checks the beginning only and "key<TAB>length N" the
text's length in bytes.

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

GROUP_SIZES = {1: 305, 2: 147, 3: 324}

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
ENGLISH_PERCENT_S = {1: (40, 57), 2: (1, 1), 3: (152, 213)}
ENGLISH_POSITIONAL = {
    'usage_cmd_install_tail': '%2% %1% %2% %3%',
    'usage_cmd_list_tail': '%1% %1% %1% %2% %1% %2% %2% %3%',
    'usage_cmd_update_tail': '%1% %1% %1%',
    'usage_cmd_upgrade_tail': '%2% %1% %2% %2% %3% %1%',
    'usage_product': '%1%',
    'usage_selector': '%1% %2% %3%',
}

# The character references that the console turns into characters.
CONSOLE_ENTITIES = {'lt', 'gt', 'amp', 'quot', 'apos'}
# A terminal's width, and the help texts that it shows as they stand.
TERMINAL_COLUMNS = 80
# Common English words: a run of the English text that holds one is wording,
# not a name the translation keeps.
ENGLISH_WORDS = set('a an the of to in on at for from by with and or not no is are was be been will can could should '
                    'must may this that these those it its you your all any each as if then than into'.split())

RECORD = re.compile(r'^([A-Za-z0-9_]+)\t(?:(prefix )?"(.*)"|length ([0-9]+))$')
PLACEHOLDER = re.compile(r'%(s|[0-9]+%)')
TAG = re.compile(r'</?[A-Za-z][^<>]*>')
ENTITY = re.compile(r'&(#[0-9]+|#x[0-9A-Fa-f]+|[A-Za-z]+);')
NAMED_FIELD = re.compile(r'#\{[^}]*\}')
LEGEND = re.compile(r'^\(([A-Z])\) ')
# A long option name; "Option--name" (a word run into the option) still names it.
OPTION = re.compile(r'(?<!-)--[A-Za-z][A-Za-z0-9-]*')
CODE_POINT = re.compile(r'^U\+([0-9A-F]{4,6})$')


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


def shown_name(path):
    """rules/<code>.txt or samples/<code>.txt: the file's folder tells the two apart."""
    return os.path.join(os.path.basename(os.path.dirname(os.path.abspath(path))), os.path.basename(path))


def read_records(path, problems, allow_groups, allow_prefix=False):
    """Returns [(key, text, group, form, line)] in file order; form is None for a
    whole text, 'prefix' for a prefix row and the byte length (an int) for a
    length row. Prefix and length rows are read only where allow_prefix says so."""
    name = shown_name(path) if allow_prefix else os.path.basename(path)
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
        if not m or (not allow_prefix and (m.group(2) or m.group(4))):
            if allow_prefix and re.match(r'^[A-Za-z0-9_]+\tlength', line):
                problems.add(where, 'malformed length row: key<TAB>length <bytes>')
            else:
                problems.add(where, 'not a record of the form key<TAB>"text"')
            continue
        if m.group(4):
            records.append((m.group(1), None, group, int(m.group(4)), where))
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
        records.append((m.group(1), text, group, 'prefix' if m.group(2) else None, where))
    return records


# Rule words and the form of the rest of their line: 'key' a key or "*";
# 'code' U+XXXX; the rest as listed in the module's description.
KEY_ONLY_RULES = ('tab', 'edges', 'markup', 'entities', 'letters', 'marker', 'fixed', 'width')
# Rules that lift a check for a reason, which the rest of the line names.
REASONED_RULES = ('english', 'same')
DENY_TARGETS = {'group1': 1, 'group2': 2, 'group3': 3}


def code_point(argument):
    """The character that "U+XXXX" names, or None when the argument is malformed."""
    m = CODE_POINT.match(argument)
    if not m:
        return None
    code = int(m.group(1), 16)
    if code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
        return None
    return chr(code)


def read_rules(path, english, problems):
    """Reads a locale's rules file into {(word, key): set of arguments}.

    A deny rule is kept under ('deny', target) with the refused character or
    'nonascii'; a lines rule under ('lines', key) with 'same', 'present' or the
    number as text. Every malformed line is a problem."""
    rules = {}
    if not path or not os.path.exists(path):
        return rules
    name = shown_name(path)
    english_tokens = {}
    for number, line in enumerate(open(path, encoding='utf-8').read().split('\n'), 1):
        line = line.rstrip()
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        where = '%s:%d' % (name, number)
        parts = line.split(None, 2)
        word = parts[0]
        rest = parts[1:]
        key = rest[0] if rest else None
        argument = rest[1] if len(rest) > 1 else None
        known_key = key == '*' or key in english

        def malformed(why):
            problems.add(where, 'malformed rule "%s": %s' % (line, why))

        if word in KEY_ONLY_RULES:
            if not key or not known_key:
                malformed('needs an English key or "*"')
            elif argument is not None:
                malformed('"%s" takes no argument' % word)
            else:
                rules.setdefault((word, key), set()).add('')
        elif word in REASONED_RULES:
            if not key or not known_key:
                malformed('needs an English key or "*"')
            elif argument is None or not re.search('[A-Za-z]{2}', argument):
                malformed('"%s" needs the reason in words after the key' % word)
            else:
                rules.setdefault((word, key), set()).add('')
        elif word == 'char':
            if not key or not known_key:
                malformed('needs an English key or "*"')
            elif argument != 'Mn' and (argument is None or ' ' in argument or code_point(argument) is None):
                malformed('the argument is U+XXXX (four to six capital hex digits) or Mn')
            else:
                rules.setdefault((word, key), set()).add(argument)
        elif word == 'script':
            if key != '*' and key not in SCRIPT_STRINGS:
                malformed('needs a key of a text inside a script string, or "*"')
            elif argument != 'escapes':
                malformed('the only argument is "escapes"')
            else:
                rules.setdefault((word, key), set()).add(argument)
        elif word == 'token':
            if not key or not known_key:
                malformed('needs an English key or "*"')
            elif argument is None:
                malformed('needs the English token it exempts')
            else:
                keys = list(english) if key == '*' else [key]
                for k in keys:
                    if k not in english_tokens:
                        english_tokens[k] = set(t for _, t in tokens(english[k][0]))
                if not any(argument in english_tokens[k] for k in keys):
                    malformed('"%s" is no token of the English text' % argument)
                else:
                    rules.setdefault((word, key), set()).add(argument)
        elif word == 'lines':
            if key == '*':
                if argument not in ('same', 'present'):
                    malformed('"lines *" takes "same" or "present"')
                    continue
            elif key not in english:
                malformed('needs an English key or "*"')
                continue
            elif argument is None or not argument.isdigit() or not argument.isascii():
                malformed('"lines <key>" takes the number of line feeds')
                continue
            if (word, key) in rules:
                malformed('a second "lines" rule for %s' % key)
                continue
            rules[(word, key)] = {argument}
        elif word == 'deny':
            if key != '*' and key not in DENY_TARGETS and key not in english:
                malformed('needs an English key, "*", group1, group2 or group3')
            elif argument != 'nonascii' and (argument is None or ' ' in argument or code_point(argument) is None):
                malformed('the argument is U+XXXX (four to six capital hex digits) or nonascii')
            else:
                rules.setdefault((word, key), set()).add(argument if argument == 'nonascii' else code_point(argument))
        else:
            problems.add(where, 'unknown rule "%s"' % word)
    return rules


def allowed(rules, check, key, argument=''):
    for k in (key, '*'):
        if argument in rules.get((check, k), ()):
            return True
    return False


def quoted_items(text):
    """The contents of the single-quoted items of text: an apostrophe not preceded
    by a letter or digit opens one, the next apostrophe not followed by one closes
    it, so that "Installer's" opens nothing."""
    items = []
    i = 0
    while True:
        i = text.find("'", i)
        if i < 0:
            return items
        if i > 0 and text[i - 1].isalnum():
            i += 1
            continue
        j = i + 1
        while True:
            j = text.find("'", j)
            if j < 0 or j + 1 >= len(text) or not text[j + 1].isalnum():
                break
            j += 1
        if j < 0:
            return items
        items.append(text[i + 1:j])
        i = j + 1


def tokens(english):
    """[(kind, literal)] of what the program or the reader types as written:
    option names in their order, quoted items, and the fixed names."""
    found = [('option', m.group(0)) for m in OPTION.finditer(english)]
    found += [('quoted', item) for item in quoted_items(english) if PLACEHOLDER.sub('', item)]
    found += [('name', name) for name in ('Quarn', 'preferences.html') if name in english]
    return found


def is_subsequence(needle, haystack):
    rest = iter(haystack)
    return all(item in rest for item in needle)


def check_tokens(key, text, english, where, rules, problems):
    wanted = [(kind, t) for kind, t in tokens(english) if not allowed(rules, 'token', key, t)]
    options = [m.group(0) for m in OPTION.finditer(text)]
    reported = set()
    for kind, token in wanted:
        present = token in options if kind == 'option' else token in text
        if not present and token not in reported:
            reported.add(token)
            problems.add(where, 'lost the English token "%s"' % token)
    if key.startswith('usage_'):
        english_options = [t for kind, t in wanted if kind == 'option']
        ordered = [o for o in options if o in english_options]
        if not is_subsequence(english_options, ordered):
            problems.add(where, 'option names are not in the English order %s' % ' '.join(english_options))


def check_lines(key, text, english, where, rules, problems):
    count, expected = text.count('\n'), english.count('\n')
    own = rules.get(('lines', key))
    if own:
        number = int(next(iter(own)))
        if count != number:
            problems.add(where, 'holds %d line feeds, not the %d of its rule' % (count, number))
    elif 'same' in rules.get(('lines', '*'), ()):
        if count != expected:
            problems.add(where, 'holds %d line feeds, the English text %d' % (count, expected))
    elif 'present' in rules.get(('lines', '*'), ()):
        if bool(count) != bool(expected):
            problems.add(where, 'holds %s line feed where the English text holds %s'
                         % ('a' if count else 'no', 'one' if expected else 'none'))


def char_lifted(rules, key, ch):
    return allowed(rules, 'char', key, 'U+%04X' % ord(ch)) or (
        unicodedata.category(ch) == 'Mn' and allowed(rules, 'char', key, 'Mn'))


def check_denied(key, text, group, where, rules, problems):
    refused = set()
    for target in (key, '*', 'group%d' % group):
        refused |= rules.get(('deny', target), set())
    if not refused:
        return
    for ch in sorted(set(text)):
        if (ch in refused or ('nonascii' in refused and ord(ch) > 0x7F)) and not char_lifted(rules, key, ch):
            problems.add(where, 'character U+%04X is denied in this text' % ord(ch))


def column_width(text):
    """Terminal columns of the text: a tab reaches the next multiple of eight,
    combining and format characters take none, East Asian wide ones two."""
    width = 0
    for ch in text:
        if ch == '\t':
            width += 8 - width % 8
        elif ord(ch) < 0x20 or 0x7F <= ord(ch) < 0xA0:
            continue
        elif (unicodedata.category(ch) in ('Mn', 'Me', 'Cf') and ch != '\u00ad') or 0x1160 <= ord(ch) <= 0x11FF:
            continue
        elif unicodedata.east_asian_width(ch) in ('W', 'F'):
            width += 2
        else:
            width += 1
    return width


def is_help_text(key):
    """A help text printed as it stands; the option descriptions are wrapped by the help."""
    return key.startswith('usage_') and not key.startswith('usage_opt_')


def check_width(key, text, english, where, rules, problems):
    if not is_help_text(key) or allowed(rules, 'width', key):
        return
    limit = max([TERMINAL_COLUMNS] + [column_width(line) for line in english.split('\n')])
    for number, line in enumerate(text.split('\n'), 1):
        width = column_width(line)
        if width > limit:
            problems.add(where, 'line %d is %d columns wide, more than %d' % (number, width, limit))
            return


# A direction mark between two characters of a name, which a reader copying
# the name would carry along invisibly.
MARK_IN_NAME = re.compile('[A-Za-z0-9._/-][\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]+[A-Za-z0-9._/-]')


def check_marks_in_names(text, where, problems):
    m = MARK_IN_NAME.search(text)
    if m:
        problems.add(where, 'direction mark inside the name "%s"' % re.sub('[^\x20-\x7e]', '', m.group(0)))


def check_console_entities(text, group, where, problems):
    """The general and error texts reach the console, which decodes only some references."""
    if group == 2:
        return
    for m in ENTITY.finditer(text):
        name = m.group(1)
        if name.startswith('#'):
            code = int(name[2:], 16) if name[1:2] == 'x' else int(name[1:])
            if code == 0 or code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
                problems.add(where, 'character reference %s stands for no character' % m.group(0))
        elif name not in CONSOLE_ENTITIES:
            problems.add(where, 'character reference %s is shown as it stands on the console' % m.group(0))


def english_runs(text):
    """The runs of three words of text that hold a common English word; names,
    quoted items, option names, placeholders, paths and addresses are left out."""
    text = ''.join(ch for ch in text if ord(ch) not in INVISIBLE)
    text = text.replace('Quarn Installer', '|')
    text = re.sub(r"'[^'\n]*'|\"[^\"\n]*\"|&[A-Za-z#0-9]+;|<[^<>\n]*>", '|', text)
    text = re.sub(r'\S*(?:--|://|/|\.[a-z0-9]+\b|_|%)\S*', '|', text)
    runs = set()
    for m in re.finditer(r'[A-Za-z]+(?:[ ,.]+[A-Za-z]+)*', text):
        words = re.findall(r'[A-Za-z]+', m.group(0))
        for i in range(len(words) - 2):
            run = words[i:i + 3]
            if any(w.lower() in ENGLISH_WORDS for w in run):
                runs.add(' '.join(run))
    return runs


def check_half_english(key, text, english, sample, where, rules, problems):
    """A translation that keeps a run of its English text's wording."""
    if allowed(rules, 'english', key):
        return
    visible = ''.join(ch for ch in text if ord(ch) not in INVISIBLE)
    if text == english:
        # A text left in English reads as a slip in a translated table: it
        # stands only where the locale says why, or must stand so.
        if english in ('', '.') or sample == text or allowed(rules, 'same', key):
            return
        problems.add(where, 'is the English text; a rule "same %s <why>" must name why it stays English' % key)
        return
    if visible == english:
        return  # English but for invisible marks, which place the text in the line
    kept = english_runs(text) & english_runs(english)
    if sample is not None:
        kept -= english_runs(sample)
    if kept:
        problems.add(where, 'keeps the English wording "%s"' % sorted(kept)[0])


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
            if not char_lifted(rules, key, ch):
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
    # Texts inside script strings of the pages: nothing may end the string or
    # the script, and a backslash only starts the dialog's line break.
    if key in SCRIPT_STRINGS:
        for ch, what in (("'", 'an apostrophe'), ('"', 'a double quote'), ('\n', 'a line feed')):
            if ch in text:
                problems.add(where, 'script string holds %s' % what)
        if '</script' in text.lower():
            problems.add(where, 'script string holds "</script"')
        if text.count('\\') != text.count('\\n'):
            problems.add(where, 'script string holds a backslash that is not a backslash-n escape')
        elif text.count('\\n') != english.count('\\n') and not allowed(rules, 'script', key, 'escapes'):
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
    check_tokens(key, text, english, where, rules, problems)
    check_lines(key, text, english, where, rules, problems)
    check_denied(key, text, group, where, rules, problems)
    check_width(key, text, english, where, rules, problems)
    check_console_entities(text, group, where, problems)
    check_marks_in_names(text, where, problems)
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
        check_console_entities(text, group, where, problems)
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
    # The rules and samples are read even for a table not translated yet, so
    # that a broken line shows up before the texts arrive.
    rules = read_rules(os.path.join(rules_dir, code + '.txt') if rules_dir else None, english, problems)
    samples = []
    if samples_dir:
        sample_path = os.path.join(samples_dir, code + '.txt')
        if os.path.exists(sample_path):
            samples = read_records(sample_path, problems, False, allow_prefix=True)
    if not records:
        return code, english, table  # not translated yet: the English texts stand
    for key in english:
        if key not in table:
            problems.add(os.path.basename(locale_path), 'missing key %s' % key)
    wheres = {key: where for key, _, _, _, where in records}
    sampled = {key: text for key, text, _, form, _ in samples if form is None or form == 'prefix'}
    for key, text in table.items():
        if key in english:
            where = '%s: %s' % (wheres[key], key)
            check_text(key, text, english[key][0], english[key][1], where, rules, problems)
            check_half_english(key, text, english[key][0], sampled.get(key), where, rules, problems)
    for key, text, _, form, where in samples:
        actual = table.get(key)
        if actual is None:
            problems.add(where, 'sample row for %s, which the table does not hold' % key)
        elif isinstance(form, int):
            size = len(actual.encode('utf-8'))
            if size != form:
                problems.add(where, 'the table text of %s is %d bytes, the sample says %d' % (key, size, form))
        elif not actual.startswith(text) if form == 'prefix' else actual != text:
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
