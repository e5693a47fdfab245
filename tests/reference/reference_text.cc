/*
 * Searches, upper-cases, replaces and splits text made of one-byte and two-byte characters, with
 * iconv supplying the code page 936 conversions. CharStarts marks where characters begin, and both
 * upper-casing and replacing rely on those marks to tell a second byte from an ASCII letter of the
 * same value. Upper-casing keeps the length of the text, which lets a match found in the
 * upper-cased copy be cut from the original at the same offset.
 */
#include "reference/reference_text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <stdexcept>

namespace quillane::reference {
namespace {

bool IsLead(char byte) {
  unsigned char value = static_cast<unsigned char>(byte);
  return value >= 0x81 && value <= 0xFE;
}

bool IsWordByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_';
}

// Converts all of `input` or gives up: the reference never guesses. The
// descriptors are opened once; the reference is used from one thread.
bool ConvertWhole(iconv_t handle, std::string_view input, std::string& output) {
  if (handle == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  // Puts the descriptor back in its initial state, because it is shared between calls and an
  // earlier conversion may have stopped halfway.
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  char buffer[64];
  char* in = const_cast<char*>(input.data());
  std::size_t in_left = input.size();
  char* out = buffer;
  std::size_t out_left = sizeof buffer;
  std::size_t rc = iconv(handle, &in, &in_left, &out, &out_left);
  // Output beyond the 64-byte buffer also ends here, as iconv then reports an error. `output` is
  // left untouched on failure.
  if (rc == static_cast<std::size_t>(-1) || in_left != 0) return false;
  output.assign(buffer, static_cast<std::size_t>(out - buffer));
  return true;
}

bool ToUtf32(std::string_view code_page, std::string& utf32) {
  static iconv_t handle = iconv_open("UTF-32LE", "CP936");
  return ConvertWhole(handle, code_page, utf32);
}

bool FromUtf32(std::string_view utf32, std::string& code_page) {
  static iconv_t handle = iconv_open("CP936", "UTF-32LE");
  return ConvertWhole(handle, utf32, code_page);
}

// Returns two bytes for a two-byte pair whatever happens: if a conversion fails, or the capital
// does not take exactly two bytes, the pair comes back unchanged. A3 E1 (U+FF41) becomes A3 C1
// (U+FF21).
std::string UpperTwoByte(std::string_view pair) {
  std::string utf32;
  if (!ToUtf32(pair, utf32) || utf32.size() != 4) return std::string(pair);
  std::uint32_t code = 0;
  // Puts the little-endian bytes together from the highest down: 2D 4E 00 00 gives 0x4E2D.
  for (int i = 3; i >= 0; --i) code = code << 8 | static_cast<unsigned char>(utf32[i]);
  // A fixed locale keeps the result independent of the one the process has set.
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::uint32_t upper = static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(code), unicode));
  if (upper == code) return std::string(pair);
  std::string upper_utf32;
  for (int i = 0; i < 4; ++i) upper_utf32.push_back(static_cast<char>(upper >> (8 * i) & 0xFF));
  std::string back;
  if (!FromUtf32(upper_utf32, back) || back.size() != 2) {
    return std::string(pair);
  }
  return back;
}

// The character of `line` (walked from its start) that holds byte `pos`
// counts as a word character: a single byte that is a letter, digit or "_".
bool IsWordCharAround(std::string_view line, const std::vector<bool>& starts, std::size_t pos) {
  if (pos >= line.size()) return false;
  // `starts` must come from CharStarts on this same line; its first entry is then true, which
  // stops the walk back. For B0 41 and pos 1 the walk reaches B0, a two-byte character, so the 41
  // does not pass for the letter "A".
  std::size_t start = pos;
  while (!starts[start]) --start;
  bool single = start + 1 >= line.size() || starts[start + 1];
  return single && IsWordByte(line[start]);
}

}  // namespace

std::vector<bool> CharStarts(std::string_view text) {
  std::vector<bool> starts(text.size(), false);
  std::size_t at = 0;
  while (at < text.size()) {
    starts[at] = true;
    // The second byte is taken whatever its value, so B0 41 42 gives true, false, true. A lead
    // byte that ends the text stands as a character of its own.
    if (IsLead(text[at]) && at + 1 < text.size()) {
      at += 2;
    } else {
      at += 1;
    }
  }
  return starts;
}

std::string LowerAscii(std::string_view text) {
  std::string lowered;
  for (char byte : text) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + 32);
    lowered.push_back(byte);
  }
  return lowered;
}

bool ContainsText(std::string_view search_text, std::string_view line) {
  if (search_text.empty()) return false;
  std::string search = LowerAscii(search_text);
  std::string lowered = LowerAscii(line);
  // Tries every byte offset, not just character starts as ReplaceCounted does. Adding on the left
  // avoids an unsigned wrap when the search text is longer than the line.
  for (std::size_t at = 0; at + search.size() <= lowered.size(); ++at) {
    if (lowered.compare(at, search.size(), search) == 0) return true;
  }
  return false;
}

std::string UpperCase(std::string_view text) {
  std::vector<bool> starts = CharStarts(text);
  std::string upper;
  for (std::size_t at = 0; at < text.size();) {
    bool two_byte = at + 1 < text.size() && !starts[at + 1];
    if (two_byte) {
      upper += UpperTwoByte(text.substr(at, 2));
      at += 2;
    } else {
      char byte = text[at];
      if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 32);
      upper.push_back(byte);
      at += 1;
    }
  }
  return upper;
}

ReplaceOutcome ReplaceCounted(std::string_view line, std::string_view search_text,
                              std::string_view replace_text, bool replace_all, bool ignore_case,
                              bool whole_words) {
  ReplaceOutcome outcome;
  const std::vector<bool> line_starts = CharStarts(line);
  std::string scan = ignore_case ? UpperCase(line) : std::string(line);
  std::string pattern = ignore_case ? UpperCase(search_text) : std::string(search_text);
  std::string rest(line);
  std::size_t scan_offset = 0;  // where `scan` begins in the original line
  while (!scan.empty()) {
    std::vector<bool> starts = CharStarts(scan);
    std::size_t found = std::string::npos;
    for (std::size_t at = 0; !pattern.empty() && at + pattern.size() <= scan.size(); ++at) {
      if (!starts[at] || scan.compare(at, pattern.size(), pattern) != 0) continue;
      std::size_t in_line = scan_offset + at;
      // The neighbours are looked up in the original line, since `scan` has lost everything before
      // the last match.
      if (whole_words && ((in_line > 0 && IsWordCharAround(line, line_starts, in_line - 1)) ||
                          IsWordCharAround(line, line_starts, in_line + pattern.size()))) {
        continue;
      }
      found = at;
      break;
    }
    if (found == std::string::npos) {
      outcome.line += rest;
      return outcome;
    }
    outcome.line += rest.substr(0, found);
    outcome.line += replace_text;
    // `rest` and `scan` are cut by the same amount and stay aligned, as both patterns have the
    // same length.
    rest.erase(0, found + search_text.size());
    // Positions refer to the original line, not the output: replacing "X" with "--" in "aXbX"
    // records 1 and 3.
    outcome.replaced_at.push_back(scan_offset + found);
    if (!replace_all) {
      outcome.line += rest;
      return outcome;
    }
    scan.erase(0, found + pattern.size());
    scan_offset += found + pattern.size();
  }
  return outcome;
}

std::vector<std::string> SplitLines(std::string_view data) {
  std::vector<std::string> lines;
  std::string current;
  bool open_line = false;
  for (std::size_t at = 0; at < data.size(); ++at) {
    char byte = data[at];
    if (byte == '\r') {
      lines.push_back(current);
      current.clear();
      open_line = false;
      if (at + 1 < data.size() && data[at + 1] == '\n') ++at;
    } else if (byte == '\n') {
      lines.push_back(current);
      current.clear();
      open_line = false;
    } else {
      current.push_back(byte);
      open_line = true;
    }
  }
  // Text after the last break is a line, but a final break adds no empty one: "a\r\n\r\nb" gives
  // "a", "" and "b".
  if (open_line) lines.push_back(current);
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string data;
  // The last line gets a break too, and lone CR or LF breaks split by SplitLines come back as CR
  // LF.
  for (const std::string& line : lines) data += line + "\r\n";
  return data;
}

}  // namespace quillane::reference
