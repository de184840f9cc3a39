#!/usr/bin/env python3
"""Turns a compiled movie into the file the game's movie system reads.

    pack_movie.py INPUT.swf OUTPUT.gfx --player-copy PLAYER.swf
                  --font 1=MenuFont --font 2=MenuFontBold
                  [--glyphs 0020-007E,00A0-017F,...] [--unseal] [--name menu]

The compiler's movie (compressed or not) is rewritten as:

    "GFX", version 10, u32 file length, frame 38400 x 21600 twips, 30 fps, 1 frame
    exporter information (1000)   version 0x010A, flags 0, no prefix, no file name
    file attributes (69)          ActionScript 3
    scene data (86)               one scene "Scene1" at frame 0, no labels
    script limits (65)            recursion 256, time-out 5 s
    fonts (75)                    highest symbol id first
    script (82)                   lazy-initialise, bytecode 46.16
    symbol classes (76)           0 the document class, then the fonts by id
    show frame (1), end (0)

The compiler's background colour, metadata and debugging tags are dropped;
any other tag fails the pack, as does anything the finished file does not
hold as listed above: the output is read back and checked before it is
written.

--unseal clears the sealed flag of the document class, so that the movie's
start-up code can put its functions on the root as properties. Reaching that
flag means walking the whole script block, which is checked to end exactly at
the tag's end.

--player-copy also writes the same movie as a desktop player plays it:
signature "FWS" and the exporter tag moved behind the file attributes (a
player that meets an unknown tag first takes the movie for an old-style one).

--glyphs lists code points (hex, ranges with "-") that every font must hold.

Prints the sizes of both files and the 32-bit FNV-1a hash of the packed one.
--hash-source writes that hash as a C++ constant named by --hash-symbol
(qualified, e.g. orvix::runtime::speech_movie_hash). Without INPUT and
OUTPUT, it writes the hash of nothing: the constant of a library that carries
no such movie.
"""

import argparse
import os
import struct
import sys
import zlib

SIGNATURE = b"GFX"
VERSION = 10
FRAME_W, FRAME_H = 38400, 21600
FRAME_RATE = 30
EXPORTER_VERSION = 0x010A

TAG_END = 0
TAG_SHOW_FRAME = 1
TAG_BACKGROUND = 9
TAG_PRODUCT_INFO = 41
TAG_DEBUG_ID = 63
TAG_ENABLE_DEBUGGER2 = 64
TAG_SCRIPT_LIMITS = 65
TAG_FILE_ATTRIBUTES = 69
TAG_DEFINE_FONT3 = 75
TAG_SYMBOL_CLASS = 76
TAG_METADATA = 77
TAG_DO_ABC = 82
TAG_SCENE_DATA = 86
TAG_EXPORTER_INFO = 1000

# What a compiler adds that the game's movie has no use for.
DROPPED_TAGS = {TAG_BACKGROUND, TAG_PRODUCT_INFO, TAG_DEBUG_ID, TAG_ENABLE_DEBUGGER2, TAG_METADATA}

FILE_ATTRIBUTES_AS3 = 0x08
DO_ABC_LAZY_INITIALIZE = 1
ABC_MINOR, ABC_MAJOR = 16, 46
CLASS_SEALED = 0x01

FONT_HAS_LAYOUT = 0x80
FONT_WIDE_OFFSETS = 0x08
FONT_WIDE_CODES = 0x04
FONT_BOLD = 0x01


class PackError(Exception):
    pass


def fnv1a32(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


# ---------------------------------------------------------------- SWF layer

class Tag:
    def __init__(self, code, body, offset=0):
        self.code = code
        self.body = bytes(body)
        self.offset = offset  # where the body starts in the file it came from

    def encode(self):
        n = len(self.body)
        # Fonts and scripts always take the long form, as compilers write
        # them; short bodies of other tags take the short form.
        if n < 0x3F and self.code not in (TAG_DEFINE_FONT3, TAG_DO_ABC):
            return struct.pack("<H", (self.code << 6) | n) + self.body
        return struct.pack("<HI", (self.code << 6) | 0x3F, n) + self.body


def read_rect(data, pos):
    """Returns ((xmin, xmax, ymin, ymax), end position) of a SWF RECT."""
    bits = int.from_bytes(data[pos:pos + 17], "big")
    total = min(17, len(data) - pos) * 8
    nbits = bits >> (total - 5)
    values = []
    shift = total - 5
    for _ in range(4):
        shift -= nbits
        if shift < 0:
            raise PackError("frame rectangle runs past the header")
        v = (bits >> shift) & ((1 << nbits) - 1)
        if nbits and v >> (nbits - 1):
            v -= 1 << nbits
        values.append(v)
    end = pos + (5 + 4 * nbits + 7) // 8
    return tuple(values), end


def write_rect(xmin, xmax, ymin, ymax):
    vals = (xmin, xmax, ymin, ymax)
    nbits = max(max(abs(v) for v in vals).bit_length() + 1, 1)
    bits = nbits
    for v in vals:
        bits = (bits << nbits) | (v & ((1 << nbits) - 1))
    total = 5 + 4 * nbits
    nbytes = (total + 7) // 8
    bits <<= nbytes * 8 - total
    return bits.to_bytes(nbytes, "big")


def split_movie(data):
    """Returns (signature, version, header dict, tags) of a whole movie file."""
    if len(data) < 8:
        raise PackError("file is shorter than a movie header")
    sig, version, length = data[:3], data[3], struct.unpack_from("<I", data, 4)[0]
    if sig == b"CWS":
        try:
            body = zlib.decompress(data[8:])
        except zlib.error as e:
            raise PackError("compressed movie does not inflate: %s" % e)
    elif sig in (b"FWS", b"GFX"):
        body = data[8:]
    else:
        raise PackError("unknown signature %r" % sig)
    if length != 8 + len(body):
        raise PackError("header length %d, movie is %d bytes" % (length, 8 + len(body)))
    rect, pos = read_rect(body, 0)
    if pos + 4 > len(body):
        raise PackError("header runs past the file")
    rate, frames = struct.unpack_from("<HH", body, pos)
    pos += 4
    tags = []
    while True:
        if pos + 2 > len(body):
            raise PackError("tag header at %d runs past the file" % (8 + pos))
        word = struct.unpack_from("<H", body, pos)[0]
        pos += 2
        code, n = word >> 6, word & 0x3F
        if n == 0x3F:
            if pos + 4 > len(body):
                raise PackError("long tag header at %d runs past the file" % (8 + pos))
            n = struct.unpack_from("<I", body, pos)[0]
            pos += 4
        if pos + n > len(body):
            raise PackError("tag %d at %d claims %d bytes, %d remain" % (code, 8 + pos, n, len(body) - pos))
        tags.append(Tag(code, body[pos:pos + n], 8 + pos))
        pos += n
        if code == TAG_END:
            break
    if pos != len(body):
        raise PackError("%d bytes after the end tag" % (len(body) - pos))
    header = {"rect": rect, "rate": rate, "frames": frames}
    return sig, version, header, tags


def join_movie(signature, version, tags):
    body = write_rect(0, FRAME_W, 0, FRAME_H) + struct.pack("<HH", FRAME_RATE << 8, 1)
    body += b"".join(t.encode() for t in tags)
    return signature + bytes([version]) + struct.pack("<I", 8 + len(body)) + body


def cstring(data, pos, what):
    end = data.find(b"\0", pos)
    if end < 0:
        raise PackError("%s has no terminating NUL" % what)
    return data[pos:end].decode("utf-8"), end + 1


def read_symbols(body):
    (count,) = struct.unpack_from("<H", body, 0)
    pos = 2
    symbols = []
    for _ in range(count):
        if pos + 2 > len(body):
            raise PackError("symbol class table runs past its tag")
        (ident,) = struct.unpack_from("<H", body, pos)
        name, pos = cstring(body, pos + 2, "symbol class name")
        symbols.append((ident, name))
    if pos != len(body):
        raise PackError("symbol class tag has %d bytes after its table" % (len(body) - pos))
    return symbols


def write_symbols(symbols):
    out = struct.pack("<H", len(symbols))
    for ident, name in symbols:
        out += struct.pack("<H", ident) + name.encode("utf-8") + b"\0"
    return out


def read_do_abc(body):
    """Returns (flags, name, offset of the ABC data in the body)."""
    if len(body) < 5:
        raise PackError("script tag too short")
    (flags,) = struct.unpack_from("<I", body, 0)
    name, pos = cstring(body, 4, "script tag name")
    return flags, name, pos


# -------------------------------------------------------------- font layer

class Font:
    def __init__(self, body):
        if len(body) < 5:
            raise PackError("font tag too short")
        self.ident, self.flags, self.language, name_len = struct.unpack_from("<HBBB", body, 0)
        pos = 5
        self.name = body[pos:pos + name_len].rstrip(b"\0").decode("utf-8")
        pos += name_len
        (self.glyphs,) = struct.unpack_from("<H", body, pos)
        pos += 2
        if not self.flags & FONT_WIDE_OFFSETS:
            raise PackError("font %d has no wide offsets" % self.ident)
        if not self.flags & FONT_WIDE_CODES:
            raise PackError("font %d has no wide codes" % self.ident)
        if not self.flags & FONT_HAS_LAYOUT:
            raise PackError("font %d has no layout data" % self.ident)
        table = pos
        offsets = struct.unpack_from("<%dI" % (self.glyphs + 1), body, table)
        if offsets[0] != 4 * (self.glyphs + 1):
            raise PackError("font %d: first shape offset %d" % (self.ident, offsets[0]))
        if list(offsets) != sorted(offsets):
            raise PackError("font %d: shape offsets out of order" % self.ident)
        codes_at = table + offsets[self.glyphs]
        self.codes = struct.unpack_from("<%dH" % self.glyphs, body, codes_at)
        if len(set(self.codes)) != self.glyphs:
            raise PackError("font %d maps one character twice" % self.ident)
        # Layout: ascent, descent, leading, advances, bounds, kerning; its
        # presence was checked above, and a tag cut short fails the unpack.
        pos = codes_at + 2 * self.glyphs + 6
        struct.unpack_from("<%dh" % self.glyphs, body, pos)


def parse_glyphs(ranges):
    out = set()
    for part in ranges.split(","):
        part = part.strip()
        if not part:
            continue
        lo, _, hi = part.partition("-")
        lo = int(lo, 16)
        hi = int(hi, 16) if hi else lo
        if hi < lo:
            raise PackError("glyph range %s runs backwards" % part)
        out.update(range(lo, hi + 1))
    return out


def with_font_id(body, ident):
    return struct.pack("<H", ident) + body[2:]


# -------------------------------------------------------------- ABC layer

class Abc:
    """A complete walk over an ABC block. Keeps what finding a class needs
    and where each instance's flags byte lies."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.minor = self.u16()
        self.major = self.u16()
        self.read_constants()
        self.read_methods()
        self.read_metadata()
        count = self.u30()
        self.instances = [self.read_instance() for _ in range(count)]
        for _ in range(count):
            self.u30()  # static initialiser
            self.read_traits()
        for _ in range(self.u30()):
            self.u30()  # script initialiser
            self.read_traits()
        for _ in range(self.u30()):
            self.read_body()
        if self.pos != len(data):
            raise PackError("script walk ends at %d of %d bytes" % (self.pos, len(data)))

    # primitives
    def need(self, n):
        if self.pos + n > len(self.data):
            raise PackError("script walk runs past the tag at %d" % self.pos)

    def u8(self):
        self.need(1)
        v = self.data[self.pos]
        self.pos += 1
        return v

    def u16(self):
        self.need(2)
        (v,) = struct.unpack_from("<H", self.data, self.pos)
        self.pos += 2
        return v

    def u30(self):
        # The variable-length form of u30, u32 and s32 alike: at most five
        # bytes, seven bits each, high bit for "more".
        v = 0
        for i in range(5):
            b = self.u8()
            v |= (b & 0x7F) << (7 * i)
            if not b & 0x80:
                return v
        raise PackError("variable-length integer longer than five bytes at %d" % self.pos)

    def skip(self, n):
        self.need(n)
        self.pos += n

    # sections
    def read_constants(self):
        for _ in range(max(self.u30() - 1, 0)):  # int
            self.u30()
        for _ in range(max(self.u30() - 1, 0)):  # uint
            self.u30()
        for _ in range(max(self.u30() - 1, 0)):  # double
            self.skip(8)
        self.strings = [None]
        for _ in range(max(self.u30() - 1, 0)):
            n = self.u30()
            self.need(n)
            self.strings.append(self.data[self.pos:self.pos + n].decode("utf-8", "replace"))
            self.pos += n
        self.namespaces = [None]
        for _ in range(max(self.u30() - 1, 0)):
            kind = self.u8()
            self.namespaces.append((kind, self.u30()))
        for _ in range(max(self.u30() - 1, 0)):  # namespace sets
            for _ in range(self.u30()):
                self.u30()
        self.multinames = [None]
        for _ in range(max(self.u30() - 1, 0)):
            kind = self.u8()
            if kind in (0x07, 0x0D):  # QName, QNameA
                ns, name = self.u30(), self.u30()
                self.multinames.append(("qname", ns, name))
            elif kind in (0x0F, 0x10):  # RTQName, RTQNameA
                self.u30()
                self.multinames.append(None)
            elif kind in (0x11, 0x12):  # RTQNameL, RTQNameLA
                self.multinames.append(None)
            elif kind in (0x09, 0x0E):  # Multiname, MultinameA
                self.u30()
                self.u30()
                self.multinames.append(None)
            elif kind in (0x1B, 0x1C):  # MultinameL, MultinameLA
                self.u30()
                self.multinames.append(None)
            elif kind == 0x1D:  # TypeName
                self.u30()
                for _ in range(self.u30()):
                    self.u30()
                self.multinames.append(None)
            else:
                raise PackError("unknown name kind 0x%02x at %d" % (kind, self.pos - 1))

    def read_methods(self):
        for _ in range(self.u30()):
            params = self.u30()
            self.u30()  # return type
            for _ in range(params):
                self.u30()
            self.u30()  # name
            flags = self.u8()
            if flags & 0x08:  # optional values
                for _ in range(self.u30()):
                    self.u30()
                    self.u8()
            if flags & 0x80:  # parameter names
                for _ in range(params):
                    self.u30()

    def read_metadata(self):
        for _ in range(self.u30()):
            self.u30()
            items = self.u30()
            for _ in range(2 * items):
                self.u30()

    def read_traits(self):
        for _ in range(self.u30()):
            self.u30()  # name
            kind = self.u8()
            k = kind & 0x0F
            if k in (0, 6):  # slot, const
                self.u30()
                self.u30()
                if self.u30():
                    self.u8()
            elif k in (1, 2, 3, 4, 5):  # method, getter, setter, class, function
                self.u30()
                self.u30()
            else:
                raise PackError("unknown trait kind %d at %d" % (k, self.pos - 1))
            if kind & 0x40:  # metadata
                for _ in range(self.u30()):
                    self.u30()

    def read_instance(self):
        name = self.u30()
        self.u30()  # super name
        flags_at = self.pos
        flags = self.u8()
        if flags & 0x08:  # protected namespace
            self.u30()
        for _ in range(self.u30()):  # interfaces
            self.u30()
        self.u30()  # instance initialiser
        self.read_traits()
        return {"name": name, "flags": flags, "flags_at": flags_at}

    def read_body(self):
        for _ in range(5):  # method, max stack, locals, scope depths
            self.u30()
        self.skip(self.u30())  # code
        for _ in range(self.u30()):  # exceptions
            for _ in range(5):
                self.u30()
        self.read_traits()

    def qualified(self, index):
        """The dotted name of a QName multiname, or None."""
        m = self.multinames[index] if 0 < index < len(self.multinames) else None
        if not m:
            return None
        _, ns, name = m
        package = ""
        if 0 < ns < len(self.namespaces):
            package = self.strings[self.namespaces[ns][1]] or ""
        local = self.strings[name] or ""
        return package + "." + local if package else local

    def find_instance(self, dotted):
        found = [i for i in self.instances if self.qualified(i["name"]) == dotted]
        if len(found) != 1:
            raise PackError("the script holds %d classes named %s" % (len(found), dotted))
        return found[0]


# -------------------------------------------------------------- packing

def exporter_info():
    # version, flags, the bitmap format word (none: the movie holds no
    # bitmaps), an empty prefix and an empty file name.
    return struct.pack("<HIHBB", EXPORTER_VERSION, 0, 0, 0, 0)


def scene_data():
    # One scene at frame 0 named "Scene1", no frame labels; the counts and
    # the offset are variable-length integers, all small enough for one byte.
    return bytes([1, 0]) + b"Scene1\0" + bytes([0])


def pack(data, fonts, glyphs, unseal):
    _, _, _, tags = split_movie(data)
    by_code = {}
    for t in tags:
        if t.code in DROPPED_TAGS or t.code in (TAG_END, TAG_SHOW_FRAME):
            continue
        if t.code not in (TAG_FILE_ATTRIBUTES, TAG_SCENE_DATA, TAG_SCRIPT_LIMITS,
                          TAG_DEFINE_FONT3, TAG_DO_ABC, TAG_SYMBOL_CLASS):
            raise PackError("the compiler wrote a tag the movie must not carry: %d" % t.code)
        by_code.setdefault(t.code, []).append(t)
    if sum(1 for t in tags if t.code == TAG_SHOW_FRAME) != 1:
        raise PackError("the compiled movie is not exactly one frame")
    for code in (TAG_FILE_ATTRIBUTES, TAG_DO_ABC, TAG_SYMBOL_CLASS):
        if len(by_code.get(code, [])) != 1:
            raise PackError("the compiled movie has %d tags %d, expected one" % (len(by_code.get(code, [])), code))

    symbols = read_symbols(by_code[TAG_SYMBOL_CLASS][0].body)
    names = {}
    for ident, name in symbols:
        if name in names.values() or ident in names:
            raise PackError("symbol %d %s listed twice" % (ident, name))
        names[ident] = name
    if 0 not in names:
        raise PackError("the compiled movie names no document class")
    document = names[0]

    # Fonts by the class that exports them, renumbered to the ids asked for.
    font_tags = {struct.unpack_from("<H", t.body)[0]: t for t in by_code.get(TAG_DEFINE_FONT3, [])}
    wanted = dict(fonts)  # new id -> class name
    if len(font_tags) != len(wanted):
        raise PackError("the compiled movie holds %d fonts, %d asked for" % (len(font_tags), len(wanted)))
    renumbered = {}
    for new_id, cls in wanted.items():
        old = [i for i, n in names.items() if n == cls and i != 0]
        if len(old) != 1 or old[0] not in font_tags:
            raise PackError("no font exported as %s" % cls)
        renumbered[new_id] = with_font_id(font_tags[old[0]].body, new_id)

    flags, abc_name, abc_at = read_do_abc(by_code[TAG_DO_ABC][0].body)
    abc_bytes = bytearray(by_code[TAG_DO_ABC][0].body[abc_at:])
    abc = Abc(bytes(abc_bytes))
    instance = abc.find_instance(document)
    if unseal:
        abc_bytes[instance["flags_at"]] &= ~CLASS_SEALED & 0xFF
    script = struct.pack("<I", flags) + abc_name.encode("utf-8") + b"\0" + bytes(abc_bytes)

    out = [
        Tag(TAG_EXPORTER_INFO, exporter_info()),
        Tag(TAG_FILE_ATTRIBUTES, struct.pack("<I", FILE_ATTRIBUTES_AS3)),
        Tag(TAG_SCENE_DATA, scene_data()),
        Tag(TAG_SCRIPT_LIMITS, struct.pack("<HH", 256, 5)),
    ]
    for new_id in sorted(renumbered, reverse=True):
        out.append(Tag(TAG_DEFINE_FONT3, renumbered[new_id]))
    out.append(Tag(TAG_DO_ABC, script))
    out.append(Tag(TAG_SYMBOL_CLASS, write_symbols([(0, document)] + [(i, wanted[i]) for i in sorted(wanted)])))
    out.append(Tag(TAG_SHOW_FRAME, b""))
    out.append(Tag(TAG_END, b""))
    packed = join_movie(SIGNATURE, VERSION, out)
    check(packed, wanted, glyphs, unseal)
    return packed


def player_copy(packed):
    _, version, _, tags = split_movie(packed)
    exporter = [t for t in tags if t.code == TAG_EXPORTER_INFO]
    rest = [t for t in tags if t.code != TAG_EXPORTER_INFO]
    return join_movie(b"FWS", version, rest[:1] + exporter + rest[1:])


def check(packed, fonts, glyphs, unseal):
    """Reads a packed movie back and fails on anything not as listed at the
    top of this file."""
    sig, version, header, tags = split_movie(packed)
    if sig != SIGNATURE or version != VERSION:
        raise PackError("signature %r version %d" % (sig, version))
    if struct.unpack_from("<I", packed, 4)[0] != len(packed):
        raise PackError("length word does not match the file")
    if header["rect"] != (0, FRAME_W, 0, FRAME_H):
        raise PackError("frame rectangle %r" % (header["rect"],))
    if header["rate"] != FRAME_RATE << 8 or header["frames"] != 1:
        raise PackError("frame rate %#x, %d frames" % (header["rate"], header["frames"]))
    codes = [t.code for t in tags]
    expected = ([TAG_EXPORTER_INFO, TAG_FILE_ATTRIBUTES, TAG_SCENE_DATA, TAG_SCRIPT_LIMITS]
                + [TAG_DEFINE_FONT3] * len(fonts) + [TAG_DO_ABC, TAG_SYMBOL_CLASS, TAG_SHOW_FRAME, TAG_END])
    if codes != expected:
        raise PackError("tag order %r, expected %r" % (codes, expected))
    t = {c: [x for x in tags if x.code == c] for c in set(codes)}
    if t[TAG_EXPORTER_INFO][0].body != exporter_info():
        raise PackError("exporter information %s" % t[TAG_EXPORTER_INFO][0].body.hex())
    if t[TAG_FILE_ATTRIBUTES][0].body != struct.pack("<I", FILE_ATTRIBUTES_AS3):
        raise PackError("file attributes %s" % t[TAG_FILE_ATTRIBUTES][0].body.hex())
    if t[TAG_SCENE_DATA][0].body != scene_data():
        raise PackError("scene data %s" % t[TAG_SCENE_DATA][0].body.hex())
    if t[TAG_SCRIPT_LIMITS][0].body != struct.pack("<HH", 256, 5):
        raise PackError("script limits %s" % t[TAG_SCRIPT_LIMITS][0].body.hex())

    parsed = [Font(x.body) for x in t[TAG_DEFINE_FONT3]]
    ids = [f.ident for f in parsed]
    if ids != sorted(fonts, reverse=True):
        raise PackError("font ids %r" % ids)
    codes0 = set(parsed[0].codes)
    for f in parsed:
        if set(f.codes) != codes0:
            raise PackError("the fonts cover different characters")
        missing = sorted(glyphs - set(f.codes))
        if missing:
            raise PackError("font %d (%s) lacks %s" % (f.ident, f.name, ", ".join("U+%04X" % c for c in missing[:20])))

    flags, _, abc_at = read_do_abc(t[TAG_DO_ABC][0].body)
    if flags != DO_ABC_LAZY_INITIALIZE:
        raise PackError("script flags %d" % flags)
    abc = Abc(t[TAG_DO_ABC][0].body[abc_at:])
    if (abc.major, abc.minor) != (ABC_MAJOR, ABC_MINOR):
        raise PackError("bytecode version %d.%d" % (abc.major, abc.minor))

    symbols = read_symbols(t[TAG_SYMBOL_CLASS][0].body)
    if [s[0] for s in symbols] != [0] + sorted(fonts):
        raise PackError("symbol ids %r" % [s[0] for s in symbols])
    if [s[1] for s in symbols[1:]] != [fonts[i] for i in sorted(fonts)]:
        raise PackError("symbol classes %r" % symbols)
    for _, name in symbols:
        abc.find_instance(name)
    sealed = abc.find_instance(symbols[0][1])["flags"] & CLASS_SEALED
    if unseal and sealed:
        raise PackError("the document class is still sealed")
    return parsed


def hash_source(symbol, digest, what):
    namespace, _, name = symbol.rpartition("::")
    if not namespace or not name.isidentifier():
        raise PackError("bad --hash-symbol %s" % symbol)
    return ("// Generated by tools/pack_movie.py; do not edit.\n"
            "#include <cstdint>\n\n"
            "namespace %s {\n\n"
            "// 32-bit FNV-1a of %s.\n"
            "extern const std::uint32_t %s;\n"
            "const std::uint32_t %s = 0x%08xu;\n\n"
            "}  // namespace %s\n" % (namespace, what, name, name, digest, namespace))


def write_file(path, data):
    mode = "w" if isinstance(data, str) else "wb"
    with open(path + ".tmp", mode) as fh:
        fh.write(data)
    os.replace(path + ".tmp", path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("input", nargs="?")
    ap.add_argument("output", nargs="?")
    ap.add_argument("--player-copy")
    ap.add_argument("--font", action="append", default=[], metavar="ID=CLASS",
                    help="a font symbol class and the id it gets in the packed movie")
    ap.add_argument("--glyphs", default="", help="code points every font must cover")
    ap.add_argument("--unseal", action="store_true", help="clear the document class's sealed flag")
    ap.add_argument("--name", default=None, help="the movie's name in the printed summary")
    ap.add_argument("--hash-source", help="C++ source that receives the packed movie's FNV-1a hash")
    ap.add_argument("--hash-symbol", default="orvix::runtime::speech_movie_hash")
    args = ap.parse_args(argv)
    name = args.name or args.output

    if args.input is None or args.output is None:
        if args.input is not None or not args.hash_source:
            ap.error("INPUT and OUTPUT are required, unless only --hash-source is given")
        try:
            write_file(args.hash_source, hash_source(args.hash_symbol, fnv1a32(b""), "no movie (none is carried)"))
        except PackError as e:
            print("pack_movie: %s" % e, file=sys.stderr)
            return 1
        return 0

    try:
        fonts = {}
        for f in args.font:
            ident, _, cls = f.partition("=")
            if not ident.isdigit() or not cls or int(ident) == 0 or int(ident) in fonts:
                raise PackError("bad --font %s" % f)
            fonts[int(ident)] = cls
        with open(args.input, "rb") as fh:
            data = fh.read()
        packed = pack(data, fonts, parse_glyphs(args.glyphs), args.unseal)
        copy = player_copy(packed) if args.player_copy else None
        if copy is not None:
            # The copy must hold exactly the packed movie's tags.
            a = split_movie(packed)[3]
            b = split_movie(copy)[3]
            if sorted((x.code, x.body) for x in a) != sorted((x.code, x.body) for x in b):
                raise PackError("the player copy differs from the packed movie")
    except PackError as e:
        print("pack_movie: %s: %s" % (args.input, e), file=sys.stderr)
        return 1

    digest = fnv1a32(packed)
    try:
        source = None
        if args.hash_source:
            source = hash_source(args.hash_symbol, digest, "%s (%d bytes)" % (os.path.basename(args.output), len(packed)))
    except PackError as e:
        print("pack_movie: %s" % e, file=sys.stderr)
        return 1
    write_file(args.output, packed)
    if copy is not None:
        write_file(args.player_copy, copy)
    if source is not None:
        write_file(args.hash_source, source)
    print("%s movie: %d bytes packed (fnv1a32 %08x)%s" % (
        name, len(packed), digest, ", player copy %d bytes" % len(copy) if copy is not None else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
