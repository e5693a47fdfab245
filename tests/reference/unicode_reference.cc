/*
 * Finds and replaces text in UTF-8 and UTF-16 bytes by cutting them into characters with iconv,
 * comparing code points and joining the stored bytes again. RewriteFile splits a file into lines
 * and passes them to ReplaceInLine, which decodes line and search text alike through Decode. Bytes
 * that iconv rejects travel along as entries of their own and come out unchanged. The iconv
 * handles are shared between calls and carry state, so every conversion first resets its handle.
 */
#include "reference/unicode_reference.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <stdexcept>

namespace quillane::reference {
namespace {

const char* IconvName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return "UTF-8";
    case TextEncoding::kUtf16Le:
      return "UTF-16LE";
    case TextEncoding::kUtf16Be:
      return "UTF-16BE";
    case TextEncoding::kCodePage936:
      break;
  }
  throw std::logic_error("the Unicode reference has no code page 936");
}

// Opened once per direction; the reference is used from one thread.
iconv_t Descriptor(TextEncoding encoding, bool to_unicode) {
  // The enum's value picks the row, so it has to stay within 0 to 3; column 1 decodes and column 0
  // encodes.
  static iconv_t handles[4][2];
  static bool opened[4][2];
  int index = static_cast<int>(encoding);
  if (!opened[index][to_unicode]) {
    handles[index][to_unicode] = to_unicode ? iconv_open("UTF-32LE", IconvName(encoding))
                                            : iconv_open(IconvName(encoding), "UTF-32LE");
    if (handles[index][to_unicode] == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error("iconv_open failed");
    }
    opened[index][to_unicode] = true;
  }
  return handles[index][to_unicode];
}

// Byte 3 is the highest, so the loop runs downwards: AC 20 00 00 gives 0x20AC.
char32_t FromUtf32(const char* bytes) {
  char32_t code = 0;
  for (int i = 3; i >= 0; --i) code = code << 8 | static_cast<unsigned char>(bytes[i]);
  return code;
}

std::string ToUtf32(char32_t code) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(code >> (8 * i) & 0xFF));
  return bytes;
}

std::optional<std::string> EncodeCode(char32_t code, TextEncoding encoding) {
  iconv_t handle = Descriptor(encoding, false);
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  std::string utf32 = ToUtf32(code);
  char* in = utf32.data();
  std::size_t in_left = utf32.size();
  char buffer[8];
  char* out = buffer;
  std::size_t out_left = sizeof buffer;
  if (iconv(handle, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  return std::string(buffer, static_cast<std::size_t>(out - buffer));
}

bool IsWord(const DecodedChar& character) {
  char32_t code = character.code;
  return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
         (code >= '0' && code <= '9') || code == '_';
}

std::string Join(const std::vector<DecodedChar>& characters, std::size_t from, std::size_t to) {
  std::string bytes;
  for (std::size_t i = from; i < to; ++i) bytes += characters[i].bytes;
  return bytes;
}

}  // namespace

std::vector<DecodedChar> Decode(std::string_view bytes, TextEncoding encoding) {
  iconv_t handle = Descriptor(encoding, true);
  std::vector<DecodedChar> characters;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Room for exactly one decoded character, so that iconv tells how many
    // bytes that one took.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data() + at);
    std::size_t in_left = bytes.size() - at;
    char buffer[4];
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    iconv(handle, &in, &in_left, &out, &out_left);
    std::size_t taken = bytes.size() - at - in_left;
    // A full buffer is the sign of success, not iconv's result, which is an error even after a
    // good character when more bytes follow. C3 A9 61 in UTF-8 leaves out_left 0 and taken 2.
    if (out_left == 0 && taken > 0) {
      characters.push_back({FromUtf32(buffer), std::string(bytes.substr(at, taken))});
      at += taken;
      continue;
    }
    // One unit is kept undecoded so that `at` still moves on. In UTF-16LE the bytes 61 00 62 give
    // "a", then a one-byte entry.
    std::size_t unit = encoding == TextEncoding::kUtf8 ? 1 : 2;
    std::size_t length = std::min(unit, bytes.size() - at);
    characters.push_back({kNoCharacter, std::string(bytes.substr(at, length))});
    at += length;
  }
  return characters;
}

// Empty input gives an empty string, not nullopt, so ReplaceInLine can take an empty replacement
// as a deletion.
std::optional<std::string> Encode(std::string_view utf8, TextEncoding encoding) {
  std::string encoded;
  for (const DecodedChar& character : Decode(utf8, TextEncoding::kUtf8)) {
    if (character.code == kNoCharacter) return std::nullopt;
    std::optional<std::string> bytes = EncodeCode(character.code, encoding);
    if (!bytes) return std::nullopt;
    encoded += *bytes;
  }
  return encoded;
}

DecodedChar UpperCase(const DecodedChar& character, TextEncoding encoding) {
  if (character.code == kNoCharacter) return character;
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  char32_t upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(character.code), unicode));
  if (upper == character.code) return character;
  std::optional<std::string> bytes = EncodeCode(upper, encoding);
  // U+0131 takes two bytes in UTF-8 but its upper case "I" takes one, so it stays; in UTF-16 both
  // take two.
  if (!bytes || bytes->size() != character.bytes.size()) return character;
  return {upper, *bytes};
}

UnicodeReplaceOutcome ReplaceInLine(std::string_view line, TextEncoding encoding,
                                    std::string_view search_utf8, std::string_view replace_utf8,
                                    bool replace_all, bool ignore_case, bool whole_words) {
  UnicodeReplaceOutcome outcome{std::string(line), 0};
  std::optional<std::string> search_bytes = Encode(search_utf8, encoding);
  std::optional<std::string> replace_bytes = Encode(replace_utf8, encoding);
  if (!search_bytes || search_bytes->empty() || !replace_bytes) return outcome;
  std::vector<DecodedChar> characters = Decode(line, encoding);
  std::vector<DecodedChar> search = Decode(*search_bytes, encoding);
  auto comparable = [&](const DecodedChar& character) {
    return ignore_case ? UpperCase(character, encoding).code : character.code;
  };
  std::string result;
  std::size_t copied = 0;
  // Written as a sum because characters.size() - search.size() would wrap round for a line shorter
  // than the search text.
  for (std::size_t at = 0; at + search.size() <= characters.size();) {
    bool match = true;
    for (std::size_t i = 0; i < search.size() && match; ++i) {
      match = characters[at + i].code != kNoCharacter &&
              comparable(characters[at + i]) == comparable(search[i]);
    }
    if (match && whole_words) {
      std::size_t end = at + search.size();
      // The line's edges count as word borders, and so does an undecodable neighbour, whose code
      // IsWord does not accept.
      match = (at == 0 || !IsWord(characters[at - 1])) &&
              (end == characters.size() || !IsWord(characters[end]));
    }
    if (!match) {
      ++at;
      continue;
    }
    // `copied` marks where the part not yet in `result` begins. With "foo" to "x" in "a foo foo",
    // the match at 2 adds "a x" and sets `copied` to 5; the match at 6 adds " x" and sets it to 9.
    result += Join(characters, copied, at) + *replace_bytes;
    at += search.size();
    copied = at;
    ++outcome.replaced;
    if (!replace_all) break;
  }
  if (outcome.replaced == 0) return outcome;
  outcome.line = result + Join(characters, copied, characters.size());
  return outcome;
}

std::vector<std::string> SplitLines(std::string_view text, TextEncoding encoding) {
  std::vector<DecodedChar> characters = Decode(text, encoding);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    char32_t code = characters[i].code;
    // Codes are compared, not bytes: U+010A in UTF-16LE contains the byte 0A yet ends no line.
    if (code != '\r' && code != '\n') {
      line += characters[i].bytes;
      continue;
    }
    lines.push_back(line);
    line.clear();
    // Skipping the LF keeps CR LF from giving an extra empty line: "a\r\n\nb" becomes "a", "" and
    // "b".
    if (code == '\r' && i + 1 < characters.size() && characters[i + 1].code == '\n') ++i;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string RewriteFile(std::string_view file, FileEncoding encoding, std::string_view search_utf8,
                        std::string_view replace_utf8, bool replace_all, bool ignore_case,
                        bool whole_words, std::uint64_t* replaced) {
  // With `has_bom` set, the file has to begin with the mark: its length is cut off below without
  // comparing the bytes.
  std::string mark = encoding.has_bom ? std::string(ByteOrderMark(encoding.text)) : "";
  std::string written = mark;
  std::string line_break = *Encode("\r\n", encoding.text);
  for (const std::string& line : SplitLines(file.substr(mark.size()), encoding.text)) {
    UnicodeReplaceOutcome outcome = ReplaceInLine(line, encoding.text, search_utf8, replace_utf8,
                                                  replace_all, ignore_case, whole_words);
    written += outcome.line + line_break;
    // Adds to the caller's count without clearing it, so one counter can run over several files.
    if (replaced != nullptr) *replaced += outcome.replaced;
  }
  return written;
}

}  // namespace quillane::reference
