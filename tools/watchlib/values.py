# SPDX-License-Identifier: MIT
"""What the learner's variables and blocks hold at one stop, read through
their types: fields by name, arrays by index, the library's types through
gdb's pretty-printers, and for every pointer what it points into. Which
blocks are still reached is walked from every frame and global through
their pointers, typed where a type says what a block holds and every
aligned word of a block where none does."""

import gdb

from .model import BlockView, Item, Target, all_unset, unset_offsets

ELEMENTS = 16  # an array's elements shown, at most
TEXT = 64  # a library object's characters or elements shown, at most
SCANNED = 4096  # an array's elements searched for pointers, at most
CHARS = ("char", "signed char", "unsigned char")
POINTERS = (gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)


def c_char(code):
    char = chr(code)
    if char == "\0":
        return "\\0"
    if char == "\n":
        return "\\n"
    return char if 32 <= code < 127 else None


def field_offset(field):
    """A field's offset in bytes, or None for a static one."""
    try:
        return field.bitpos // 8
    except (AttributeError, gdb.error):
        return None


_offsets = {}


def pointer_offsets(type_):
    """The offsets of the pointers in an object of type_, each with the type
    it points at: [(offset, target type)]."""
    t = type_.strip_typedefs()
    name = str(t)
    if name in _offsets:
        return _offsets[name]
    found = []
    if t.code in POINTERS:
        found = [(0, t.target())]
    elif t.code == gdb.TYPE_CODE_ARRAY and t.sizeof:
        element = t.target().strip_typedefs()
        inner = pointer_offsets(element)
        if inner and element.sizeof:
            count = min(t.sizeof // element.sizeof, SCANNED)
            found = [(i * element.sizeof + o, pt) for i in range(count) for o, pt in inner]
    elif t.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        for field in t.fields():
            offset = field_offset(field)
            if offset is None or field.type is None:
                continue
            found += [(offset + o, pt) for o, pt in pointer_offsets(field.type)]
    _offsets[name] = found
    return found


_made = {}


def made_by_declaration(type_):
    """Whether a declaration with no initialiser leaves an object of type_
    indeterminate: a scalar, a pointer, an array of them, or a struct of them
    with no constructor (which would set what it sets)."""
    t = type_.strip_typedefs()
    if t.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_FLT,
                  gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_ENUM):
        return True
    if t.code == gdb.TYPE_CODE_ARRAY:
        return made_by_declaration(t.target())
    if t.code != gdb.TYPE_CODE_STRUCT or not t.name:
        return False
    if t.name not in _made:
        constructor = "%s::%s" % (t.name, t.name.split("::")[-1].split("<")[0])
        try:
            found = gdb.lookup_symbol(constructor)[0] is not None
        except gdb.error:
            found = True
        _made[t.name] = not found and all(
            f.type is not None and not f.is_base_class and made_by_declaration(f.type)
            for f in t.fields() if field_offset(f) is not None)
    return _made[t.name]


class Local:
    """A local whose declaration set no value: its bytes as they were then,
    left over from whatever used that place before."""

    def __init__(self, start, first):
        self.start, self.first = start, first
        self.set = None
        self.set_by = None
        self.why = "its declaration"
        self.fresh = True  # made at this stop

    def unset(self, offset, data):
        return unset_offsets(self.first, None, offset, data)

    def all_unset(self, offset, data):
        return all_unset(self.first, None, offset, data)


class Variable:
    """A variable in scope at this stop: where it is and what it is called,
    and, for a local its declaration left indeterminate, its Local."""

    def __init__(self, name, value, function, local=None):
        self.name, self.value, self.function = name, value, function
        self.type = value.type
        self.address = int(value.address) if value.address is not None else None
        self.size = value.type.strip_typedefs().sizeof
        self.local = local


class Reader:
    """Reads one stop: the frames' variables, the globals, the blocks."""

    def __init__(self, memory, ledger, maps, program):
        self.memory, self.ledger, self.word = memory, ledger, memory.word
        self.maps = maps
        # The program's own file, whose read-only part holds its string literals.
        self.program = program

    # Where an address lies.
    def target(self, bits, here=None):
        if bits == 0:
            return Target("null")
        block, past = self.ledger.holding(bits)
        if block is not None:
            freed = block.freed
            if past:
                return Target("past", block.number, freed=freed)
            return Target("block", block.number, bits - block.start, freed=freed)
        for variable in self.variables:
            if variable.address is not None and \
                    variable.address <= bits < variable.address + max(variable.size, 1):
                name = variable.name
                if variable.function and variable.function != here:
                    name = "%s's %s" % (variable.function, variable.name)
                target = Target("global" if variable.function is None else "variable",
                                offset=bits - variable.address, name=name)
                target.variable = "var-" + self.keys[id(variable)]
                return target
        for start, end, perms, name in self.maps:
            if start <= bits < end:
                if name == "[stack]":
                    return Target("stack")
                if name == "[heap]":
                    return Target("heap")
                if name == self.program and "w" not in perms:
                    return Target("literal")
        return Target("unknown")

    def read_stop(self, frames, globals_, extra=()):
        """frames: [(function, [(symbol, value, declared, local)])] innermost
        first, local a Local or None;
        globals_: [(symbol, value)]; extra: addresses that keep blocks
        reached (stdio's buffers). Returns (frame items, global items, block
        views, reached block numbers)."""
        self.variables, self.keys = [], {}
        scoped = []
        for level, (function, symbols) in enumerate(frames):
            scoped.append([])
            for symbol, value, declared, local in symbols:
                variable = Variable(symbol.name, value, function, local)
                self.variables.append(variable)
                self.keys[id(variable)] = "%d-%s" % (len(frames) - 1 - level, symbol.name)
                scoped[-1].append((variable, declared))
        scoped.append([])
        for symbol, value in globals_:
            variable = Variable(symbol.name, value, None)
            self.variables.append(variable)
            self.keys[id(variable)] = "g-" + symbol.name
            scoped[-1].append((variable, True))
        roots = [v for group in scoped for v, declared in group if declared]
        self.inner = {}  # a block's number: {offset: type} of the typed pointers into it
        types, reached = self.walk(roots, extra)
        lists = []
        for group in scoped:
            lists.append([])
            for variable, declared in group:
                if not declared:
                    item = Item(variable.name, str(variable.type), "notyet", variable.address)
                else:
                    item = self.item(variable.name, variable.value, variable.function,
                                     region=variable.local)
                item.key = "var-" + self.keys[id(variable)]
                lists[-1].append(item)
        for block in self.ledger.blocks:
            # A block keeps the type a pointer gave it, once nothing points at it.
            if block.number in types:
                block.type = types[block.number]
        blocks = [self.block_view(block, block.type, reached) for block in self.ledger.blocks]
        return lists[:-1], lists[-1], blocks, reached

    # The walk from the roots.
    def walk(self, roots, extra=()):
        """(the type each block is given, the blocks in use reached) from the
        roots' pointers, and the extra addresses (stdio's buffers)."""
        typed, untyped = [], [(bits, None) for bits in extra]
        for variable in roots:
            if variable.address is None:
                continue
            self.pointers_in(variable.address, variable.type, typed, variable.local)
        types, reached = {}, set()
        while typed or untyped:
            bits, pointee = typed.pop() if typed else untyped.pop()
            block, past = self.ledger.holding(bits)
            if block is None or past:
                continue
            if pointee is not None and bits == block.start and block.number not in types:
                t = pointee.strip_typedefs()
                if t.code != gdb.TYPE_CODE_VOID and t.sizeof:
                    types[block.number] = pointee
            elif pointee is not None and bits > block.start:
                t = pointee.strip_typedefs()
                if t.code != gdb.TYPE_CODE_VOID and t.sizeof and bits + t.sizeof <= block.end:
                    self.inner.setdefault(block.number, {}).setdefault(bits - block.start, pointee)
            if block.freed or block.number in reached:
                continue
            reached.add(block.number)
            if block.number in types and bits == block.start:
                t = types[block.number].strip_typedefs()
                for n in range(min(block.request // t.sizeof, SCANNED)):
                    self.pointers_in(block.start + n * t.sizeof, t, typed, block)
            else:
                data = self.memory.read(block.start, block.request // self.word * self.word)
                for at in range(0, len(data or b""), self.word):
                    piece = data[at:at + self.word]
                    # A word as malloc left it is no pointer the program stored.
                    if any(piece) and not block.all_unset(at, piece):
                        untyped.append((self.memory.number(piece), None))
        return types, reached

    def pointers_in(self, address, type_, found, region=None):
        """The pointers in the object of type_ at address, as (bits, the
        type each points at), into found; none whose bytes are as region (a
        Local or a Block holding it) was made, and so indeterminate."""
        offsets = pointer_offsets(type_)
        if not offsets:
            return
        data = self.memory.read(address, type_.strip_typedefs().sizeof)
        if data is None:
            return
        for offset, pointee in offsets:
            piece = data[offset:offset + self.word]
            bits = self.memory.number(piece)
            if bits and (region is None or
                         not region.all_unset(address + offset - region.start, piece)):
                found.append((bits, pointee))

    # Items.
    def item(self, name, value, here, block=None, region=None):
        """The Item of value, named name, in function here (None for a global
        or a block), in block (a ledger Block) if it lies in one; region, the
        Block or Local whose bytes as made tell what is indeterminate."""
        t = value.type.strip_typedefs()
        address = int(value.address) if value.address is not None else None
        item = Item(name, str(value.type), "scalar", address)
        item.in_block = block is not None
        item.size = t.sizeof
        region = region if region is not None else block
        try:
            if gdb.default_visualizer(value) is not None:
                return self.library(item, value, here)
            if t.code in POINTERS:
                self.unset(item, region)
                return self.pointer(item, value, t, here)
            if t.code == gdb.TYPE_CODE_ARRAY:
                return self.array(item, value, t, here, block, region)
            if t.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
                item.kind = "struct"
                for field in t.fields():
                    if field_offset(field) is None or field.artificial:
                        continue
                    if field.is_base_class and not field.type.strip_typedefs().fields():
                        continue  # an empty base holds nothing to show
                    label = field.name if not field.is_base_class else str(field.type)
                    child = self.item(label, value[field], here, block, region)
                    if label == "_M_weak_count" and str(t).startswith("std::_Sp_counted_base"):
                        child.note = ("libstdc++ counts the owners together as one more: the"
                                      " printer's weak count is this less 1 while any owns it")
                    item.children.append(child)
                return item
            if t.code in (gdb.TYPE_CODE_FUNC, gdb.TYPE_CODE_METHOD):
                item.kind, item.note = "unread", "a function"
                return item
            item.value = self.scalar(value, t)
            self.unset(item, region)
        except gdb.MemoryError:
            item.kind, item.note = "unread", "its memory cannot be read"
        except gdb.error as err:
            item.kind, item.note = "unread", "gdb cannot read it: %s" % err
        return item

    def fresh(self, region, offset=0):
        """Whether region's (a Block's or a Local's) byte at offset was made
        at this stop: not one realloc carried over from the block before."""
        if isinstance(region, Local):
            return region.fresh
        return region.number in self.ledger.changed and offset >= region.carried

    def unset(self, item, region, size=None):
        """Marks item indeterminate where its bytes are still as region made
        them; at the step that made them, names what set those it set."""
        if region is None or item.address is None:
            return
        size = item.size if size is None else size
        data = self.memory.read(item.address, size)
        if data is None:
            return
        # An object is indeterminate while every byte of it is (a pointer
        # stored over zeros leaves its high bytes as they were).
        offset = item.address - region.start
        if data and region.all_unset(offset, data):
            item.unset = "fresh" if self.fresh(region, offset) else "unchanged"
            item.why = region.why

    def scalar(self, value, t):
        if t.code == gdb.TYPE_CODE_BOOL:
            return "true" if int(value) else "false"
        if t.code == gdb.TYPE_CODE_CHAR or (t.code == gdb.TYPE_CODE_INT and t.name in CHARS):
            code = int(value) & 0xFF
            char = c_char(code)
            return "%#04x" % code + (" '%s'" % char if char is not None else "")
        if t.code == gdb.TYPE_CODE_INT:
            return str(int(value))
        return value.format_string(raw=True)

    def pointer(self, item, value, t, here):
        item.kind = "pointer"
        if t.code == gdb.TYPE_CODE_PTR:
            item.bits = int(value.cast(gdb.lookup_type("unsigned long")))
        else:
            item.bits = int(value.referenced_value().address)
        item.value = "%#x" % item.bits
        if item.unset is None:
            # An indeterminate pointer points nowhere the watch can say.
            item.target = self.target(item.bits, here)
        return item

    def array(self, item, value, t, here, block, region):
        item.kind = "array"
        element = t.target().strip_typedefs()
        count = t.sizeof // element.sizeof if element.sizeof else 0
        if element.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR) and element.name in CHARS:
            data = self.memory.read(item.address, count) or b""
            end = data.find(b"\0")
            text = data if end < 0 else data[:end]
            # Its text ends at the first byte never set, if one comes before its '\0'.
            unset, fresh = [], False
            if region is not None and item.address is not None:
                offset = item.address - region.start
                unset = [u - offset for u in region.unset(offset, data[:len(text) + 1])]
                fresh = bool(unset) and self.fresh(region, offset + unset[0])
            if unset and unset[0] == 0:
                item.value = '"%s"' % self.shown(text)
                item.unset, item.why = ("fresh" if fresh else "unchanged"), region.why
            elif unset and fresh:
                at = unset[0]
                item.value = '"%s"' % self.shown(text[:at])
                item.note = "no '\\0' set after it: [%d] is indeterminate (%s there now)" % (
                    at, self.scalar(value[at], element))
            else:
                item.value = '"%s"%s' % (self.shown(text), "..." if len(text) > 60 else "")
                if unset:
                    item.note = ("[%d] on unchanged since %s: the text ends where it does only if"
                                 " the program wrote those bytes" % (unset[0], region.why))
                elif end < 0:
                    item.note = "no '\\0' in its %d chars: not a C string" % count
        if item.value and count > 8:
            # A longer char array is its text; its elements one by one would say no more.
            return item
        for index in range(min(count, ELEMENTS)):
            item.children.append(self.item("[%d]" % index, value[index], here, block, region))
        if item.unset and all(c.unset == item.unset for c in item.children):
            # Its text says it: every element is as indeterminate.
            item.children = []
        if count > ELEMENTS:
            more = "%d more elements" % (count - ELEMENTS)
            item.note = (item.note + "; " if item.note else "") + more
        return item

    @staticmethod
    def shown(text):
        return "".join(c_char(b) or "\\x%02x" % b for b in text[:60])

    def library(self, item, value, here):
        """A library type, as gdb's pretty-printer shows it, and where what it
        holds lives: in the object itself, or in a block."""
        item.kind = "library"
        item.value = value.format_string(max_elements=TEXT, pretty_structs=False,
                                         pretty_arrays=False)
        found = []
        if item.address is not None:
            self.pointers_in(item.address, value.type, found)
        for bits, _ in found:
            if item.address <= bits < item.address + value.type.strip_typedefs().sizeof:
                item.note = "what it holds is inside the object itself"
                return item
        for bits, _ in found:
            target = self.target(bits, here)
            if target.kind in ("block", "past"):
                item.target, item.bits = target, bits
                item.note = "what it holds is in %s, on the free store" % target.text()
                return item
        return item

    # Blocks.
    def block_view(self, block, pointee, reached):
        view = BlockView(block)
        view.word = self.word
        view.touched = block.number in self.ledger.changed
        view.reachable = block.number in reached
        header = self.memory.words(block.start - 2 * self.word, 2)
        if header is not None:
            view.prev_size, view.size_word = header
        if view.state == "freed":
            if pointee is not None:
                size = pointee.strip_typedefs().sizeof
                count = block.request // size if size else 1
                view.type_name = str(pointee) if count <= 1 else "%s[%d]" % (pointee, count)
                if block.dynamic and count <= 1:
                    view.type_name = block.dynamic
            return view
        view.data = self.memory.read(block.start, min(block.request, 64))
        if block.set_by and view.touched:
            view.set_by = block.set_by
        if view.data and block.all_unset(0, view.data):
            view.indeterminate = "fresh" if block.number in self.ledger.changed else "unchanged"
        if pointee is None or view.data is None:
            return view
        t = pointee.strip_typedefs()
        count = block.request // t.sizeof if t.sizeof else 0
        if count < 1:
            return view
        shape = t if count == 1 else t.array(count - 1)
        view.type_name = str(pointee) if count == 1 else "%s[%d]" % (pointee, count)
        value = gdb.Value(block.start).cast(shape.pointer()).dereference()
        if count == 1 and t.code == gdb.TYPE_CODE_STRUCT and t.sizeof < block.request:
            # A base class's pointer to a larger object (shared_ptr's
            # control block): the block is the object its vtable names.
            if block.dynamic is None:
                try:
                    block.dynamic = str(value.dynamic_type)
                except gdb.error:
                    block.dynamic = ""
            if block.dynamic and block.dynamic != str(t):
                view.type_name = block.dynamic
        item = self.item("", value, None, block)
        whole = item.kind in ("struct", "array") and item.children
        view.contents = item.children if whole else [item]
        if item.kind == "array" and item.value:
            text = Item("text", view.type_name, "scalar", block.start)
            text.size = t.sizeof * count
            text.value, text.note, text.in_block = item.value, item.note, True
            text.unset, text.why = item.unset, item.why
            view.contents = [text] + (item.children if item.children else [])
        # Past what its type covers, what typed pointers into it give (the
        # object beside std::make_shared's counts).
        covered = t.sizeof * count
        for offset, inner in sorted(self.inner.get(block.number, {}).items()):
            if offset >= covered:
                value = gdb.Value(block.start + offset).cast(inner.pointer()).dereference()
                piece = self.item("+%d" % offset, value, None, block)
                piece.type_name = str(inner.strip_typedefs())
                view.contents.append(piece)
                covered = offset + inner.strip_typedefs().sizeof
        return view
