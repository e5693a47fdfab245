// Whole-file rewrites in every encoding, as a table shared by the test of the
// rules and the test of the plain reference: each must give these bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/text_encoding.h"

namespace quillane::testing {

struct UnicodeRewriteCase {
  const char* name;
  FileEncoding encoding;
  // The file and the expected result, each as UTF-8 text that is encoded
  // (with the byte order mark in front when the encoding has one), or as raw
  // bytes where the case is about bytes that are no text.
  std::string file;
  bool file_is_raw = false;
  std::string search;  // as typed, UTF-8
  std::string replace;
  bool ignore_case = false;
  bool whole_words = false;
  std::string expected;
  bool expected_is_raw = false;
  std::size_t replaced = 0;
  friend void PrintTo(const UnicodeRewriteCase& c, std::ostream* os) { *os << c.name; }
};

inline std::string EncodedFile(const std::string& text, FileEncoding encoding, bool raw) {
  if (raw) return text;
  return std::string(encoding.has_bom ? ByteOrderMark(encoding.text) : "") +
         EncodeUnicodeText(text, encoding.text).value();
}

inline std::vector<UnicodeRewriteCase> UnicodeRewriteCases() {
  constexpr FileEncoding kGbk{TextEncoding::kCodePage936, false};
  constexpr FileEncoding kUtf8{TextEncoding::kUtf8, false};
  constexpr FileEncoding kUtf8Bom{TextEncoding::kUtf8, true};
  constexpr FileEncoding kLe{TextEncoding::kUtf16Le, true};
  constexpr FileEncoding kBe{TextEncoding::kUtf16Be, true};
  using C = UnicodeRewriteCase;
  return {
      // The byte order mark stays in front and is no part of the first line.
      C{.name = "Utf8MarkKept",
        .encoding = kUtf8Bom,
        .file = "foo bar\nfoo",
        .search = "foo",
        .replace = "中",
        .expected = "中 bar\r\n中\r\n",
        .replaced = 2},
      C{.name = "Utf16LeMarkKept",
        .encoding = kLe,
        .file = "foo\r\nbar",
        .search = "foo",
        .replace = "baz",
        .expected = "baz\r\nbar\r\n",
        .replaced = 1},
      C{.name = "Utf16BeMarkKept",
        .encoding = kBe,
        .file = "foo\nbar",
        .search = "bar",
        .replace = "中文",
        .expected = "foo\r\n中文\r\n",
        .replaced = 1},
      // A mark and nothing else: no lines, the mark alone is written.
      C{.name = "Utf16LeMarkOnly",
        .encoding = kLe,
        .file = "",
        .search = "a",
        .replace = "b",
        .expected = ""},
      C{.name = "Utf8LoneCr",
        .encoding = kUtf8,
        .file = "中\rb\r\rc",
        .search = "x",
        .replace = "y",
        .expected = "中\r\nb\r\n\r\nc\r\n"},
      C{.name = "Utf16LeLoneCr",
        .encoding = kLe,
        .file = "a\rb\n\rc",
        .search = "x",
        .replace = "y",
        .expected = "a\r\nb\r\n\r\nc\r\n"},
      C{.name = "Utf16BeLoneCr",
        .encoding = kBe,
        .file = "a\r\rb",
        .search = "x",
        .replace = "y",
        .expected = "a\r\n\r\nb\r\n"},
      // "a" is 61 00 in LE: the bytes 00 61 | 00 4E of U+6100 U+4E00 hold it at
      // an odd offset, across two units.
      C{.name = "Utf16LeByteMatchAcrossUnits",
        .encoding = kLe,
        .file = "\u6100\u4E00",
        .search = "a",
        .replace = "b",
        .expected = "\u6100\u4E00\r\n"},
      C{.name = "Utf16BeByteMatchAcrossUnits",
        .encoding = kBe,
        .file = "\u4E00\u6100",
        .search = "a",
        .replace = "b",
        .expected = "\u4E00\u6100\r\n"},
      // U+0A0D is 0D 0A in LE: no line break.
      C{.name = "Utf16LeBreakBytesInsideAUnit",
        .encoding = kLe,
        .file = "x\u0A0Dy",
        .search = "y",
        .replace = "z",
        .expected = "x\u0A0Dz\r\n",
        .replaced = 1},
      C{.name = "Utf16LeEmojiIsOneCharacter",
        .encoding = kLe,
        .file = "a😀b😀",
        .search = "😀",
        .replace = "x",
        .expected = "axbx\r\n",
        .replaced = 2},
      C{.name = "Utf8ChineseIgnoringCase",
        .encoding = kUtf8,
        .file = "中文Foo 中文FOO",
        .search = "中文foo",
        .replace = "好",
        .ignore_case = true,
        .expected = "好 好\r\n",
        .replaced = 2},
      C{.name = "Utf16LeChineseIgnoringCase",
        .encoding = kLe,
        .file = "中文Foo",
        .search = "中文fOO",
        .replace = "好",
        .ignore_case = true,
        .expected = "好\r\n",
        .replaced = 1},
      C{.name = "Utf8AccentedIgnoringCase",
        .encoding = kUtf8,
        .file = "Élan ÉTÉ été Ete",
        .search = "été",
        .replace = "x",
        .ignore_case = true,
        .expected = "Élan x x Ete\r\n",
        .replaced = 2},
      C{.name = "Utf16BeGreekCyrillicFullWidth",
        .encoding = kBe,
        .file = "ΑΛΦΑ Жук ＡＢＣ",
        .search = "αλφα жук ａｂｃ",
        .replace = "ok",
        .ignore_case = true,
        .expected = "ok\r\n",
        .replaced = 1},
      C{.name = "Utf8CaseCountsWhenAsked",
        .encoding = kUtf8,
        .file = "ÉTÉ été",
        .search = "été",
        .replace = "x",
        .expected = "ÉTÉ x\r\n",
        .replaced = 1},
      // A character code page 936 cannot hold finds nothing there and never
      // turns into "?".
      C{.name = "KoreanFindsNothingInCodePage",
        .encoding = kGbk,
        .file = "why? how?",
        .search = "한",
        .replace = "!",
        .expected = "why? how?\r\n"},
      C{.name = "KoreanReplacementLeavesCodePageAlone",
        .encoding = kGbk,
        .file = "why? how?",
        .search = "?",
        .replace = "한",
        .expected = "why? how?\r\n"},
      C{.name = "KoreanInUtf8",
        .encoding = kUtf8,
        .file = "한국 why?",
        .search = "한",
        .replace = "조",
        .expected = "조국 why?\r\n",
        .replaced = 1},
      C{.name = "ChineseInCodePage",
        .encoding = kGbk,
        .file = "中文foo",
        .search = "文f",
        .replace = "x",
        .expected = "中xoo\r\n",
        .replaced = 1},
      // Bytes that are no UTF-8 are kept and match nothing.
      C{.name = "Utf8InvalidBytesKept",
        .encoding = kUtf8,
        .file = "\xFF"
                "foo\xE4\xB8"
                "foo\xB8",
        .file_is_raw = true,
        .search = "foo",
        .replace = "x",
        .expected = "\xFF"
                    "x\xE4\xB8"
                    "x\xB8\r\n",
        .expected_is_raw = true,
        .replaced = 2},
      // A lone high surrogate, then "a": the "a" is a character of its own.
      C{.name = "Utf16LeLoneSurrogate",
        .encoding = kLe,
        .file = std::string("\xFF\xFE\x3D\xD8"
                            "a\0",
                            6),
        .file_is_raw = true,
        .search = "a",
        .replace = "b",
        .expected = std::string("\xFF\xFE\x3D\xD8"
                                "b\0\r\0\n\0",
                                10),
        .expected_is_raw = true,
        .replaced = 1},
      C{.name = "Utf16LeOddLastByteKept",
        .encoding = kLe,
        .file = std::string("\xFF\xFE"
                            "a\0x",
                            5),
        .file_is_raw = true,
        .search = "a",
        .replace = "b",
        .expected = std::string("\xFF\xFE"
                                "b\0x\r\0\n\0",
                                9),
        .expected_is_raw = true,
        .replaced = 1},
      // Accented letters and Chinese are no word characters.
      C{.name = "Utf8WholeWords",
        .encoding = kUtf8,
        .file = "éfoo foo_ 中foo afoo",
        .search = "foo",
        .replace = "x",
        .whole_words = true,
        .expected = "éx foo_ 中x afoo\r\n",
        .replaced = 2},
      // š is U+0161: its low byte is "a", yet it is no word character.
      C{.name = "Utf16LeWholeWords",
        .encoding = kLe,
        .file = "šfoo foo1 _foo",
        .search = "foo",
        .replace = "x",
        .whole_words = true,
        .expected = "šx foo1 _foo\r\n",
        .replaced = 1},
  };
}

}  // namespace quillane::testing
