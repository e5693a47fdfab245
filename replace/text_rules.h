// The character rules of one file encoding: everything the streamed text core
// (line splitting, replacement, written form) needs to know about the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/code_page.h"
#include "platform/text.h"
#include "platform/upper_case_table.h"

namespace quillane {

// What an encoding's rules type provides. The text core is a template over it
// and holds one value of it (default constructed, so a rules type may cache
// tables in its constructor); every member below is const or static.
//
// Code units and characters
//   static constexpr std::size_t kUnitSize;
//       Bytes in one code unit: 1 for code page 936 and UTF-8, 2 for UTF-16.
//       Line breaks and characters begin only at multiples of it (counted from
//       the start of the line).
//   static constexpr bool kHighByteFirst;   (only when kUnitSize is 2)
//       The byte order of a unit: the backup decision's search compares units.
//   static constexpr std::size_t kMaxCharLength;
//       Most bytes one character can take (2 for code page 936, 4 for UTF-8
//       and UTF-16). The core decides a match only once it holds this many
//       bytes past the match's end, or the line's end.
//   std::size_t CharLength(const char* data, std::size_t size, bool ends) const;
//       Length in bytes of the character that starts at data[0], `size` >= 1
//       bytes being readable. `ends` tells that the line ends after those
//       bytes. When the bytes stop inside a character that would need more,
//       returns 0 if !ends (the core calls again with more bytes) and, if
//       ends, the number of bytes that form one character of their own (an
//       incomplete sequence at a line's end is one character, at least one
//       byte long). Never more than `size`. An invalid sequence is one
//       character (the rules choose its length) that matches nothing the
//       search text can hold.
//   std::size_t CharStartAtOrBefore(const char* data, std::size_t size,
//                                   std::size_t from, std::size_t to) const;
//       `from` being a character start and from <= to <= size, the last
//       character start <= `to` reached by walking characters from `from`.
//       Only bytes [from, size) are readable, and nothing is read at or past
//       `size`. A sequence that `size` cuts short counts as CharLength with
//       `ends` counts it (the core asks with a cut only at a line's end; short
//       of it, a whole character always follows `to`). This is the walk's
//       fast path: code page 936 looks back over lead bytes instead of walking
//       forward, UTF-8 over continuation bytes; a plain forward walk with
//       CharLength is always correct.
//
// Lines
//   std::size_t FindBreak(const char* data, std::size_t size) const;
//       Offset of the first code unit (at a multiple of kUnitSize) that is a
//       CR or an LF, or `size` when there is none. Called on long runs: this
//       is where line splitting spends its time (use memchr or SIMD).
//   bool IsCr(const char* unit) const;  bool IsLf(const char* unit) const;
//       Whether the kUnitSize bytes at `unit` are CR / LF.
//   static constexpr TextView kWrittenBreak;
//       The bytes written after every line: CR LF in the encoding.
//   static constexpr bool kNulMeansBinary;
//       Whether a 0 byte anywhere makes the file not text (true for code page
//       936 and UTF-8; false for UTF-16, where 0 bytes are ordinary).
//
// Searching
//   bool IsWordChar(const char* ch, std::size_t length) const;
//       Whether the character [ch, ch + length) is a word character for whole
//       words: ASCII letters, digits and "_" only.
//   void UpperCaseChar(const char* ch, std::size_t length, char* out) const;
//       Writes `length` bytes to `out`: the character's upper case when it
//       keeps the encoded length, else the character as it is. The upper-cased
//       text has its characters at the same places.
//   Optional: std::size_t UpperCaseSpan(const char* data, std::size_t size,
//                                       bool ends, char* out) const;
//       The same for every whole character of [data, data + size), walked from
//       data[0] (a character start); returns how many bytes were upper-cased
//       (all of them if `ends`; else it may stop before a last character that
//       is not yet complete). Give it when a per-character call is too slow.
//
// Search and replacement texts reach the core already in the file's
// encoding; the core compares bytes, so equal characters must have equal
// bytes (the rules never normalize).

// Code page 936 (the host's ANSI code page on Windows): a lead byte and any
// byte after it form one character; everything else is a single byte.
class CodePage936Rules {
 public:
  static constexpr std::size_t kUnitSize = 1;
  static constexpr std::size_t kMaxCharLength = 2;
  static constexpr TextView kWrittenBreak = "\r\n";
  static constexpr bool kNulMeansBinary = true;

  CodePage936Rules() : upper_(&HostUpperCaseTable()) {}

  static bool IsLead(char byte) { return IsLeadByte(static_cast<unsigned char>(byte)); }

  std::size_t CharLength(const char* data, std::size_t size, bool ends) const {
    if (!IsLead(data[0])) return 1;
    if (size >= 2) return 2;
    return ends ? 1 : 0;
  }

  // A byte that is not a lead byte ends the character holding it, so the
  // character after it starts a new one; from there lead bytes pair up.
  std::size_t CharStartAtOrBefore(const char* data, std::size_t /*size*/, std::size_t from,
                                  std::size_t to) const {
    std::size_t run_start = to;
    while (run_start > from && IsLead(data[run_start - 1])) --run_start;
    return (to - run_start) % 2 == 0 ? to : to - 1;
  }

  std::size_t FindBreak(const char* data, std::size_t size) const;
  bool IsCr(const char* unit) const { return *unit == '\r'; }
  bool IsLf(const char* unit) const { return *unit == '\n'; }

  bool IsWordChar(const char* ch, std::size_t length) const {
    char byte = ch[0];
    return length == 1 && ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '_');
  }

  void UpperCaseChar(const char* ch, std::size_t length, char* out) const;
  std::size_t UpperCaseSpan(const char* data, std::size_t size, bool ends, char* out) const;

 private:
  const UpperCaseTable* upper_;
};

}  // namespace quillane
