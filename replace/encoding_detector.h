// Which encoding a file is in, decided from its first bytes as they are read,
// so that a streamed rewrite can decide without reading the file twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text.h"
#include "platform/text_encoding.h"

namespace quillane {

// The rules, in order:
//  - EF BB BF in front: UTF-8; FF FE: UTF-16 LE; FE FF: UTF-16 BE (each with
//    its byte order mark).
//  - Else the first byte above 0x7F decides: UTF-8 when the bytes from it on
//    are valid UTF-8 for at least kUtf8Evidence bytes (ending on a whole
//    character) or up to the end of the file; code page 936 at the first
//    byte that is not (a sequence cut by the end of the file included).
//  - A file of bytes below 0x80 only reads the same in code page 936 and in
//    UTF-8; it is given code page 936.
//  - Without a byte order mark, a NUL byte met before the decision decides
//    code page 936 there: a file holding one is not text in either, so no
//    byte after it can change what becomes of the file, and none is read
//    (a sparse file's holes read as NULs, however long they run).
class EncodingDetector {
 public:
  static constexpr std::uint64_t kUtf8Evidence = 4096;

  // Takes the file's next bytes. Returns the encoding once the bytes fed so
  // far decide it, and the same from then on (further bytes are not looked
  // at); nullopt while undecided. Undecided means that every byte so far is
  // below 0x80 (or that they are the first bytes of a byte order mark, or of
  // a UTF-8 stretch shorter than kUtf8Evidence).
  std::optional<FileEncoding> Feed(TextView bytes);

  // The file has ended: the decision on all bytes fed.
  FileEncoding Finish();

  // Whether every byte fed so far is below 0x80. While it holds, lines,
  // line breaks, word characters and upper case are the same in code page
  // 936 and UTF-8, and neither holds a byte order mark.
  bool IsAsciiSoFar() const { return !seen_non_ascii_ && head_.empty(); }

 private:
  void Scan(TextView bytes);

  bool head_checked_ = false;
  std::string head_;  // the first bytes, while they may begin a byte order mark
  bool seen_non_ascii_ = false;
  std::uint64_t checked_ = 0;      // bytes checked from the first above 0x7F on
  std::size_t continuations_ = 0;  // bytes the current UTF-8 sequence still needs
  unsigned char next_low_ = 0x80;  // range of the next continuation byte
  unsigned char next_high_ = 0xBF;
  std::optional<FileEncoding> decision_;
};

// The encoding of a file whose bytes are all of `data`.
FileEncoding DetectEncoding(TextView data);

}  // namespace quillane
