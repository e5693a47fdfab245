// Code page 936 on a Linux host: glibc's iconv for conversion, and the
// upper-case table derived once from it and the C.UTF-8 case mapping.

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/code_page.h"
#include "platform/iconv_converter.h"
#include "platform/upper_case_table.h"

namespace quillane {
namespace {

// One iconv conversion direction. iconv descriptors keep shift state, so each
// thread gets its own pair.
Converter& ToCodePage() {
  thread_local Converter converter("CP936", "UTF-8");
  return converter;
}

Converter& FromCodePage() {
  thread_local Converter converter("UTF-8", "CP936");
  return converter;
}

// Counts how many bytes one bad character covers, at least 1; `bytes` must not be empty. A
// sequence broken off early ends before the byte that breaks it: E4 B8 41 gives 2, so the "A" is
// kept.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  unsigned char first = static_cast<unsigned char>(bytes[0]);
  std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size() || (static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return i;
  }
  return length;
}

// Tries each candidate pair by converting it to a wide character, upper-casing that and converting
// back. A pair gets an entry just when its upper case differs and is again two bytes, because
// UpperCaseText overwrites in place.
UpperCaseTable BuildUpperCaseTable() {
  UpperCaseTable table;
  for (unsigned byte = 'a'; byte <= 'z'; ++byte) {
    table.single[byte] = static_cast<std::uint8_t>(byte - ('a' - 'A'));
  }
  locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale the table still upper-cases "a" to "z".
  if (unicode == static_cast<locale_t>(nullptr)) return table;
  Converter to_wide("WCHAR_T", "CP936");
  Converter from_wide("CP936", "WCHAR_T");
  // Makes Convert fail on a pair that has no counterpart, where a substitute would enter a false
  // mapping.
  auto give_up = [](std::string_view, std::string&) -> std::size_t { return 0; };
  std::string wide, narrow;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      if (!to_wide.Convert(std::string_view(pair, 2), wide, give_up)) continue;
      // Guards the copy below, which needs exactly one wide character.
      if (wide.size() != sizeof(wchar_t)) continue;
      wchar_t character;
      wide.copy(reinterpret_cast<char*>(&character), sizeof character);
      wchar_t upper = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(character), unicode));
      if (upper == character) continue;
      if (!from_wide.Convert(std::string_view(reinterpret_cast<const char*>(&upper), sizeof upper),
                             narrow, give_up) ||
          narrow.size() != 2 || !IsLeadByte(static_cast<unsigned char>(narrow[0]))) {
        continue;
      }
      // Full-width "ａ" is A3 E1 and "Ａ" is A3 C1, so index 0xA3E1 holds 0xA3C1.
      table.pair[lead << 8 | trail] = static_cast<std::uint16_t>(
          static_cast<unsigned char>(narrow[0]) << 8 | static_cast<unsigned char>(narrow[1]));
    }
  }
  freelocale(unicode);
  return table;
}

}  // namespace

const UpperCaseTable& HostUpperCaseTable() {
  // Built on the first call, and by one thread even if several arrive together; the others wait.
  static const UpperCaseTable table = BuildUpperCaseTable();
  return table;
}

Text TextFromUtf8(std::string_view utf8) {
  Text text;
  // The returned length is how far to skip, so one "?" stands for a whole character and not for
  // each of its bytes.
  ToCodePage().Convert(utf8, text, [](std::string_view bad, std::string& out) {
    out.push_back('?');
    return Utf8SequenceLength(bad);
  });
  return text;
}

std::string TextToUtf8(TextView text) {
  std::string utf8;
  FromCodePage().Convert(text, utf8, [](std::string_view bad, std::string& out) {
    out.append("\xEF\xBF\xBD");  // U+FFFD REPLACEMENT CHARACTER
    // A lead byte takes a following byte only where that byte could be a
    // second byte, so an unpaired lead byte does not swallow the next letter.
    bool paired = bad.size() > 1 && static_cast<unsigned char>(bad[1]) >= 0x40 &&
                  static_cast<unsigned char>(bad[1]) != 0x7F &&
                  static_cast<unsigned char>(bad[1]) != 0xFF;
    // For 81 20 just the lead byte is replaced, and the space after it is converted on its own.
    return IsLeadByte(static_cast<unsigned char>(bad[0])) && paired ? std::size_t{2}
                                                                    : std::size_t{1};
  });
  return utf8;
}

std::optional<Text> ExactTextFromUtf8(std::string_view utf8) {
  Text text;
  auto reject = [](std::string_view, std::string&) -> std::size_t { return 0; };
  if (!ToCodePage().Convert(utf8, text, reject)) return std::nullopt;
  std::string back;
  // Converting back catches mappings that lose information: two different UTF-8 names could
  // otherwise end as the same Text.
  if (!FromCodePage().Convert(text, back, reject) || back != utf8) return std::nullopt;
  return text;
}

std::optional<std::string> ExactTextToUtf8(TextView text) {
  std::string utf8;
  auto reject = [](std::string_view, std::string&) -> std::size_t { return 0; };
  if (!FromCodePage().Convert(text, utf8, reject)) return std::nullopt;
  Text back;
  // Here the code page bytes must survive: if two byte sequences decode to the same character, at
  // most one of them passes.
  if (!ToCodePage().Convert(utf8, back, reject) || back != text) return std::nullopt;
  return utf8;
}

}  // namespace quillane
