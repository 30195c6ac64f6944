# SPDX-License-Identifier: MIT
"""The learner's source file: its lines, and the statements of each of its
functions (no gdb here).

A statement runs to its ; at depth 0. A compound one (if, for, while,
switch, catch, do's while) counts its head, the keyword and its
parenthesised part, as a statement of its own, and its body's statements
apart; a block only holds statements. Comments and literals are blanked
first, so that a ; or a brace inside them counts for nothing. The watch
stops when the run leaves a statement, so a statement of several lines is
one step.
"""

import re

HEADS = ("if", "for", "while", "switch", "catch")
# A new-expression: new, a placement's (...), the type, its [n]s, and its
# initialiser's ( or {, if it has one.
NEW = re.compile(r"\bnew\b\s*(?:\([^()]*\)\s*)?[A-Za-z_][\w:]*(?:\s*<[^;{}]*?>)?"
                 r"(?:\s*(?:\*|\bconst\b))*\s*(?:\[[^\]]*\]\s*)*([({])?")


class Unparsed(Exception):
    """The text is not what this module can split."""


class Statement:
    """One statement: its lines."""

    def __init__(self, first, last):
        self.first, self.last = first, last

    def holds(self, line):
        return self.first <= line <= self.last

    @property
    def lines(self):
        if self.first == self.last:
            return "line %d" % self.first
        return "lines %d-%d" % (self.first, self.last)


def blanked(text, literals=True):
    """text with comments (and literals, if asked) blanked: same length, same lines."""

    def blank(match):
        token = match.group(0)
        if token.startswith("/") or literals:
            return re.sub(r"[^\n]", " ", token)
        return token

    tokens = r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'"
    return re.sub(tokens, blank, text, flags=re.S)


class Parser:
    """The statements of one function body, found in the blanked text."""

    def __init__(self, bare):
        self.bare = bare
        self.found = []

    def line(self, pos):
        return self.bare.count("\n", 0, pos) + 1

    def add(self, start, end):
        self.found.append(Statement(self.line(start), self.line(end - 1)))

    def skip_space(self, pos):
        while pos < len(self.bare) and self.bare[pos].isspace():
            pos += 1
        return pos

    def word(self, pos):
        match = re.compile(r"\s*([A-Za-z_]\w*)").match(self.bare, pos)
        return (match.group(1), match.end()) if match else (None, pos)

    def closing(self, opening):
        """The offset of the bracket that closes the one at opening."""
        pairs = {"{": "}", "(": ")", "[": "]"}
        want, depth = pairs[self.bare[opening]], 0
        for pos in range(opening, len(self.bare)):
            char = self.bare[pos]
            if char == self.bare[opening]:
                depth += 1
            elif char == want:
                depth -= 1
                if depth == 0:
                    return pos
        raise Unparsed("a %s at line %d is never closed" % (self.bare[opening], self.line(opening)))

    def block(self, opening):
        """The statements of the block whose { is at opening; just past its }."""
        end = self.closing(opening)
        pos = self.skip_space(opening + 1)
        while pos < end:
            pos = self.skip_space(self.statement(pos))
        return end + 1

    def simple(self, pos):
        """Just past the ; that ends the statement at pos."""
        depth = 0
        start = pos
        while pos < len(self.bare):
            char = self.bare[pos]
            if char in "([{":
                depth += 1
            elif char in ")]}":
                depth -= 1
                if depth < 0:
                    raise Unparsed("a statement at line %d with no ;" % self.line(start))
            elif char == ";" and depth == 0:
                return pos + 1
            pos += 1
        raise Unparsed("a statement at line %d that never ends" % self.line(start))

    def statement(self, pos):
        """Records the statement at pos and those inside it; just past it."""
        pos = self.skip_space(pos)
        if self.bare[pos] == "{":
            return self.block(pos)
        if self.bare[pos] == ";":
            return pos + 1
        word, after = self.word(pos)
        if word in ("case", "default"):
            label = re.compile(r"[^:;]*?:(?!:)").match(self.bare, after)
            if not label:
                raise Unparsed("a %s label at line %d with no :" % (word, self.line(pos)))
            return label.end()
        if word == "else":
            return self.statement(after)
        if word == "do":
            body = self.skip_space(self.statement(after))
            end = self.simple(body)
            self.add(body, end)
            return end
        if word == "try":
            end = self.statement(after)
            while self.word(end)[0] == "catch":
                end = self.statement(end)
            return end
        if word in HEADS:
            opening = self.skip_space(after)
            if self.bare[opening:opening + 1] != "(":
                raise Unparsed("%s at line %d without its (" % (word, self.line(pos)))
            head_end = self.closing(opening) + 1
            self.add(pos, head_end)
            end = self.statement(head_end)
            if word == "if" and self.word(end)[0] == "else":
                end = self.statement(self.word(end)[1])
            return end
        end = self.simple(pos)
        self.add(pos, end)
        return end


class Source:
    """The learner's file: its lines as written and without comments, and the
    statements of the functions the run meets, found once each."""

    def __init__(self, path, text):
        self.path = path
        self.name = path.rsplit("/", 1)[-1]
        if re.search(r"^\s*#\s*line\b", text, re.M):
            raise Unparsed("a #line directive renumbers its lines")
        self.text = text
        self.bare = blanked(text)
        self.lines = text.split("\n")
        self.code = blanked(text, literals=False).split("\n")
        self.functions = {}  # the line a function is declared at: its statements
        self.ends = {}  # the line a function is declared at: the line of its closing }

    def statements(self, declared):
        """The statements of the function declared at line declared."""
        if declared not in self.functions:
            start = len("".join(self.text.splitlines(keepends=True)[: declared - 1]))
            opening = self.bare.find("{", start)
            if opening < 0:
                raise Unparsed("no { after line %d" % declared)
            parser = Parser(self.bare)
            self.ends[declared] = parser.line(parser.block(opening) - 1)
            self.functions[declared] = parser.found
        return self.functions[declared]

    def statement_at(self, declared, line):
        """The innermost statement of the function declared at line declared
        that holds line, or None."""
        found = None
        for statement in self.statements(declared):
            if statement.holds(line) and (
                found is None or statement.last - statement.first <= found.last - found.first
            ):
                found = statement
        return found

    def new_initialises(self, line):
        """Whether the new-expressions at line each give an initialiser, as
        new int(3) and new Node{1, nullptr} do and new char[4] does not."""
        if not 1 <= line <= len(self.bare.split("\n")):
            return False
        found = NEW.findall(self.bare.split("\n")[line - 1])
        return bool(found) and all(found)

    def declares_value(self, line, name):
        """Whether the declaration of name at line gives it a value (= x,
        (x), {x}, or the : of a range for), or leaves it indeterminate."""
        if not 1 <= line <= len(self.code):
            return True
        code = self.code[line - 1]
        match = re.search(r"\b%s\b\s*(\[[^\]]*\]\s*)*(.)?" % re.escape(name), code)
        if match is None:
            return True
        after = match.group(2)
        return after not in (";", ",")

    def code_lines(self, statement):
        """The statement's lines as (number, code), comments left out."""
        return [
            (n, self.code[n - 1].rstrip())
            for n in range(statement.first, statement.last + 1)
            if self.code[n - 1].strip()
        ]
