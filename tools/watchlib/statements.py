# SPDX-License-Identifier: MIT
"""main's top-level statements, found in its source text (no gdb here).

A statement runs to its ; at depth 0; a compound one (a block, if, for,
while, switch, do, try) to the } that closes it, with its else, catch or
do's while. Comments and literals are blanked first, so that a ; or a
brace inside them counts for nothing.
"""

import re

COMPOUND = ("if", "for", "while", "switch", "do", "try")


class Statement:
    """One top-level statement of main: its lines, and its code on one line."""

    def __init__(self, first, last, code):
        self.first, self.last, self.code = first, last, code

    def holds(self, line):
        return line is not None and self.first <= line <= self.last

    @property
    def lines(self):
        if self.first == self.last:
            return "line %d" % self.first
        return "lines %d-%d" % (self.first, self.last)


class Unparsed(Exception):
    """main's text is not what this module can split."""


def blanked(text, literals=True):
    """text with comments (and literals, if asked) blanked: same length, same lines."""

    def blank(match):
        token = match.group(0)
        if token.startswith("/") or literals:
            return re.sub(r"[^\n]", " ", token)
        return token

    tokens = r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'"
    return re.sub(tokens, blank, text, flags=re.S)


def find_main(text, first_line):
    """The offsets of main's body braces, its { at or after first_line."""
    bare = blanked(text)
    start = len("".join(text.splitlines(keepends=True)[: first_line - 1]))
    opening = bare.find("{", start)
    if opening < 0:
        raise Unparsed("no { after line %d" % first_line)
    return bare, opening, matching(bare, opening)


def matching(bare, opening):
    depth = 0
    for pos in range(opening, len(bare)):
        if bare[pos] == "{":
            depth += 1
        elif bare[pos] == "}":
            depth -= 1
            if depth == 0:
                return pos
    raise Unparsed("main's { at offset %d is never closed" % opening)


def word_at(bare, pos):
    match = re.compile(r"\s*([A-Za-z_]\w*)").match(bare, pos)
    return (match.group(1), match.end()) if match else (None, pos)


def end_of_simple(bare, pos):
    """The offset just past the ; that ends the statement at pos."""
    depth = 0
    while pos < len(bare):
        char = bare[pos]
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == ";" and depth == 0:
            return pos + 1
        pos += 1
    raise Unparsed("a statement that never ends")


def end_of_parens(bare, pos):
    """Just past the parenthesised part that starts at or after pos."""
    opening = bare.index("(", pos)
    depth = 0
    for at in range(opening, len(bare)):
        depth += {"(": 1, ")": -1}.get(bare[at], 0)
        if depth == 0:
            return at + 1
    raise Unparsed("a ( never closed")


def end_of_statement(bare, pos):
    """Just past the statement (simple or compound) that starts at pos."""
    while bare[pos].isspace():
        pos += 1
    if bare[pos] == "{":
        return matching(bare, pos) + 1
    word, after = word_at(bare, pos)
    if word not in COMPOUND:
        return end_of_simple(bare, pos)
    if word == "do":
        body = end_of_statement(bare, after)
        return end_of_simple(bare, body)
    if word == "try":
        end = end_of_statement(bare, after)
        while word_at(bare, end)[0] == "catch":
            end = end_of_statement(bare, end_of_parens(bare, word_at(bare, end)[1]))
        return end
    end = end_of_statement(bare, end_of_parens(bare, after))
    if word == "if":
        following, after_else = word_at(bare, end)
        if following == "else":
            end = end_of_statement(bare, after_else)
    return end


def main_statements(text, first_line):
    """main's top-level statements, its body's { found at or after first_line;
    and the line of the } that closes it."""
    bare, opening, closing = find_main(text, first_line)
    code = blanked(text, literals=False)
    found = []
    pos = opening + 1
    while True:
        while pos < closing and bare[pos].isspace():
            pos += 1
        if pos >= closing:
            break
        end = end_of_statement(bare, pos)
        if end > closing:
            raise Unparsed("a statement runs past main's }")
        first = bare.count("\n", 0, pos) + 1
        last = bare.count("\n", 0, end) + 1
        found.append(Statement(first, last, " ".join(code[pos:end].split())))
        pos = end
    return found, bare.count("\n", 0, closing) + 1


class Listing:
    """main's source: its lines, as written and without comments, and its statements."""

    def __init__(self, path, text, first):
        self.path, self.first = path, first
        self.lines = text.split("\n")
        self.code = blanked(text, literals=False).split("\n")
        if re.search(r"^\s*#\s*line\b", text, re.M):
            raise Unparsed("a #line directive renumbers its lines")
        self.statements, self.end = main_statements(text, first)

    def index_at(self, line):
        for index, statement in enumerate(self.statements):
            if statement.holds(line):
                return index
        return None

    def code_lines(self, statement):
        """The statement's lines as (number, code), comments left out."""
        return [
            (n, self.code[n - 1].rstrip())
            for n in range(statement.first, statement.last + 1)
            if self.code[n - 1].strip()
        ]
