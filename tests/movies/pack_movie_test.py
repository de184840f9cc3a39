#!/usr/bin/env python3
"""The movie packer on the compiler's real menu movie and on broken copies of it.

    pack_movie_test.py COMPILED_MENU.swf

Run by CTest in the native build with the build's own compiled menu movie.
"""

import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pack_movie as pm  # noqa: E402

FONTS = {1: "MenuFont", 2: "MenuFontBold"}
GLYPHS = pm.parse_glyphs("0020-007E,00A0-017F,0400-045F,203A")
COMPILED = None


def compiled():
    with open(COMPILED, "rb") as fh:
        return fh.read()


def rebuilt(data, edit):
    """The compiled movie with its tag list changed by edit(tags), as an
    uncompressed file."""
    _, version, _, tags = pm.split_movie(data)
    tags = edit(list(tags))
    return pm.join_movie(b"FWS", version, tags)


def tag(tags, code):
    found = [t for t in tags if t.code == code]
    assert len(found) == 1, code
    return found[0]


def abc_of(tags):
    flags, name, at = pm.read_do_abc(tag(tags, pm.TAG_DO_ABC).body)
    return tag(tags, pm.TAG_DO_ABC).body[at:]


class Packing(unittest.TestCase):
    def test_packed_movie_has_the_games_layout(self):
        packed = pm.pack(compiled(), FONTS, GLYPHS, unseal=True)
        sig, version, header, tags = pm.split_movie(packed)
        self.assertEqual((sig, version), (b"GFX", 10))
        self.assertEqual(struct.unpack_from("<I", packed, 4)[0], len(packed))
        self.assertEqual(header, {"rect": (0, 38400, 0, 21600), "rate": 30 << 8, "frames": 1})
        self.assertEqual([t.code for t in tags], [1000, 69, 86, 65, 75, 75, 82, 76, 1, 0])
        self.assertEqual(tags[0].body, struct.pack("<HIHBB", 0x010A, 0, 0, 0, 0))
        self.assertEqual(tags[1].body, struct.pack("<I", 0x08))
        self.assertEqual(tags[2].body, b"\x01\x00Scene1\x00\x00")
        self.assertEqual(tags[3].body, struct.pack("<HH", 256, 5))
        fonts = [pm.Font(t.body) for t in tags if t.code == 75]
        self.assertEqual([(f.ident, f.name) for f in fonts], [(2, "DejaVu Sans Bold"), (1, "DejaVu Sans")])
        symbols = pm.read_symbols(tag(tags, 76).body)
        self.assertEqual([s for s in symbols[1:]], [(1, "MenuFont"), (2, "MenuFontBold")])
        self.assertTrue(symbols[0][1].startswith("boot_"))

    def test_unsealing_changes_the_sealed_flag_and_nothing_else(self):
        source_abc = abc_of(pm.split_movie(compiled())[3])
        for unseal in (False, True):
            with self.subTest(unseal=unseal):
                packed_abc = abc_of(pm.split_movie(pm.pack(compiled(), FONTS, GLYPHS, unseal))[3])
                self.assertEqual(len(packed_abc), len(source_abc))
                diff = [i for i in range(len(source_abc)) if source_abc[i] != packed_abc[i]]
                document = pm.Abc(source_abc).find_instance(
                    pm.read_symbols(tag(pm.split_movie(compiled())[3], 76).body)[0][1])
                self.assertTrue(document["flags"] & pm.CLASS_SEALED)
                if unseal:
                    self.assertEqual(diff, [document["flags_at"]])
                    self.assertEqual(packed_abc[document["flags_at"]], document["flags"] & ~pm.CLASS_SEALED)
                else:
                    self.assertEqual(diff, [])

    def test_compressed_and_uncompressed_input_pack_alike(self):
        data = compiled()
        self.assertEqual(data[:3], b"CWS")
        plain = b"FWS" + data[3:8] + zlib.decompress(data[8:])
        self.assertEqual(pm.pack(plain, FONTS, GLYPHS, True), pm.pack(data, FONTS, GLYPHS, True))

    def test_fonts_take_the_ids_asked_for(self):
        def swap(tags):
            out = []
            for t in tags:
                if t.code == 75:
                    ident = struct.unpack_from("<H", t.body)[0]
                    t = pm.Tag(75, pm.with_font_id(t.body, 3 - ident))
                if t.code == 76:
                    t = pm.Tag(76, pm.write_symbols([(i if i == 0 else 3 - i, n) for i, n in pm.read_symbols(t.body)]))
                out.append(t)
            return out

        packed = pm.pack(rebuilt(compiled(), swap), FONTS, GLYPHS, True)
        tags = pm.split_movie(packed)[3]
        self.assertEqual([(f.ident, f.name) for f in (pm.Font(t.body) for t in tags if t.code == 75)],
                         [(2, "DejaVu Sans Bold"), (1, "DejaVu Sans")])

    def test_player_copy_moves_the_exporter_tag_behind_the_file_attributes(self):
        packed = pm.pack(compiled(), FONTS, GLYPHS, True)
        copy = pm.player_copy(packed)
        sig, version, _, tags = pm.split_movie(copy)
        self.assertEqual((sig, version, len(copy)), (b"FWS", 10, len(packed)))
        self.assertEqual([t.code for t in tags][:3], [69, 1000, 86])
        self.assertEqual(copy[8:], b"".join(
            [packed[8:8 + 14]] + [t.encode() for t in tags]))


class Refusals(unittest.TestCase):
    def refused(self, data, text, glyphs=GLYPHS, fonts=FONTS):
        with self.assertRaises(pm.PackError) as caught:
            pm.pack(data, fonts, glyphs, True)
        self.assertIn(text, str(caught.exception))

    def with_abc(self, change):
        def edit(tags):
            out = []
            for t in tags:
                if t.code == pm.TAG_DO_ABC:
                    flags, name, at = pm.read_do_abc(t.body)
                    t = pm.Tag(t.code, t.body[:at] + change(t.body[at:]))
                out.append(t)
            return out
        return rebuilt(compiled(), edit)

    def test_a_script_block_cut_short_or_with_bytes_left_over(self):
        self.refused(self.with_abc(lambda abc: abc[:-1]), "runs past the tag")
        self.refused(self.with_abc(lambda abc: abc + b"\0"), "script walk ends at")

    def test_a_tag_the_movie_must_not_carry(self):
        self.refused(rebuilt(compiled(), lambda tags: tags[:1] + [pm.Tag(6, b"\1\0")] + tags[1:]), "must not carry: 6")

    def test_a_character_the_fonts_lack(self):
        self.refused(compiled(), "lacks U+4E2D", glyphs=GLYPHS | {0x4E2D})

    def test_a_font_class_the_movie_does_not_export(self):
        self.refused(compiled(), "no font exported as SpeechFont", fonts={1: "SpeechFont", 2: "MenuFontBold"})

    def test_a_length_word_that_is_not_the_files(self):
        data = bytearray(rebuilt(compiled(), lambda t: t))
        data[4:8] = struct.pack("<I", len(data) + 1)
        self.refused(bytes(data), "header length")

    def test_checks_of_the_finished_file(self):
        packed = pm.pack(compiled(), FONTS, GLYPHS, True)
        sig, version, _, tags = pm.split_movie(packed)

        def check(tags, unseal=True):
            with self.assertRaises(pm.PackError) as caught:
                pm.check(pm.join_movie(b"GFX", 10, tags), FONTS, GLYPHS, unseal)
            return str(caught.exception)

        self.assertIn("tag order", check([tags[1], tags[0]] + tags[2:]))
        self.assertIn("script limits", check(tags[:3] + [pm.Tag(65, struct.pack("<HH", 1000, 60))] + tags[4:]))
        # The compiler's sealed document class where an unsealed one is due.
        sealed = pm.pack(compiled(), FONTS, GLYPHS, unseal=False)
        self.assertIn("still sealed", check(pm.split_movie(sealed)[3]))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    COMPILED = sys.argv.pop(1)
    unittest.main()
