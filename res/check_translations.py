#!/usr/bin/env python3
"""Fails the build when an operator text has no translation.

Every text the sources hand to the translator (OperatorText::tr, QT_TRANSLATE_NOOP and
QCoreApplication::translate) must have a finished, non-empty translation in the .ts file
of its context; no .ts entry may be unfinished or empty.

usage: check_translations.py --ts FILE.ts [--ts FILE.ts ...] [--sources FILE ...]
"""
import argparse
import re
import sys
import xml.etree.ElementTree as ET

LITERAL = r'"(?:[^"\\]|\\.)*"'
LITERALS = r'((?:' + LITERAL + r'\s*)+)'
CALLS = [
    (re.compile(r'OperatorText::tr\(\s*' + LITERALS + r'\)'), None),
    (re.compile(r'(?<![\w:])tr\(\s*' + LITERALS + r'\)'), None),
    (re.compile(r'(?:translate|QT_TRANSLATE_NOOP)\(\s*"(\w+)"\s*,\s*' + LITERALS + r'\)'), 'named'),
]


def unquote(block):
    text = ''
    for part in re.findall(LITERAL, block):
        raw = part[1:-1].encode('utf-8')
        text += raw.decode('unicode_escape').encode('latin-1').decode('utf-8')
    return text


def source_texts(path):
    with open(path, encoding='utf-8') as f:
        code = f.read()
    found = set()
    for pattern, kind in CALLS:
        for m in pattern.finditer(code):
            if kind == 'named':
                found.add((m.group(1), unquote(m.group(2))))
            else:
                found.add(('kerfline', unquote(m.group(1))))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--ts', action='append', default=[], metavar='FILE')
    parser.add_argument('--sources', nargs='*', default=[])
    args = parser.parse_args()

    problems = []
    translated = {}  # (context, source) -> translation
    for path in args.ts:
        for context in ET.parse(path).getroot().iter('context'):
            name = context.findtext('name')
            for message in context.iter('message'):
                source = message.findtext('source') or ''
                translation = message.find('translation')
                state = translation.get('type') if translation is not None else 'missing'
                text = (translation.text or '').strip() if translation is not None else ''
                if state in ('unfinished', 'vanished', 'obsolete', 'missing'):
                    problems.append(f'{path}: "{source}" is not finished')
                elif not text:
                    problems.append(f'{path}: "{source}" has an empty translation')
                else:
                    translated[(name, source)] = text
    for path in args.sources:
        for context, source in sorted(source_texts(path)):
            if (context, source) not in translated:
                problems.append(f'{path}: "{source}" ({context}) has no translation')
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
