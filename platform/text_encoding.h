// The encodings a file's text can have, their byte order marks, and the
// search and replacement texts, typed in Unicode, converted into each of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace quillane {

// One byte: a preview keeps one per file.
enum class TextEncoding : std::uint8_t {
  kCodePage936,  // the host's ANSI code page on Windows
  kUtf8,
  kUtf16Le,
  kUtf16Be,
};

// One file's encoding, and whether its first bytes are that encoding's byte
// order mark. Such a mark is no text: it stays in front of the file and of its
// backup, and no line, match or character ever includes it.
struct FileEncoding {
  TextEncoding text = TextEncoding::kCodePage936;
  bool has_bom = false;

  friend bool operator==(const FileEncoding&, const FileEncoding&) = default;
};

// The byte order mark of `encoding`: EF BB BF, FF FE or FE FF; empty for code
// page 936, which has none.
TextView ByteOrderMark(TextEncoding encoding);

// How many of the file's first bytes are its byte order mark.
inline std::size_t BomLength(FileEncoding encoding) {
  return encoding.has_bom ? ByteOrderMark(encoding.text).size() : 0;
}

// A text typed in Unicode (as UTF-8) in the bytes of `encoding`, or nullopt
// when `utf8` is not valid UTF-8 or `encoding` cannot hold one of its
// characters (a Korean syllable or an emoji in code page 936). Nothing is
// ever replaced by "?": a search text that a file's encoding cannot hold has
// no occurrence in that file.
std::optional<std::string> EncodeUnicodeText(std::string_view utf8, TextEncoding encoding);

// The Unicode upper-case form of one code point, from the same case mapping
// that the code page's upper-case table comes from; `code_point` itself where
// it has none. Safe from any thread.
char32_t UpperCaseCodePoint(char32_t code_point);

}  // namespace quillane
