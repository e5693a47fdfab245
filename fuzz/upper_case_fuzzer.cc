// UpperCaseText against the reference per-character mapping, with its
// promises checked on their own: the length is kept, characters start at the
// same places, and the ASCII rule never reaches the second byte of a
// two-byte character.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/code_page.h"
#include "reference/reference_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  if (text.size() > 4096) return 0;
  std::string upper = quillane::UpperCaseText(text);
  std::string expected = quillane::reference::UpperCase(text);
  bool ok = upper == expected && upper.size() == text.size() &&
            quillane::reference::CharStarts(upper) == quillane::reference::CharStarts(text);
  std::vector<bool> starts = quillane::reference::CharStarts(text);
  for (std::size_t at = 0; ok && at + 1 < text.size(); ++at) {
    if (!starts[at] || starts[at + 1]) continue;
    char trail = text[at + 1];
    // A lone second byte raised by the ASCII rule while its lead byte stays.
    bool trail_alone_raised =
        upper[at] == text[at] && trail >= 'a' && trail <= 'z' && upper[at + 1] == trail - 32;
    if (trail_alone_raised || !quillane::IsLeadByte(static_cast<unsigned char>(upper[at]))) {
      ok = false;
    }
  }
  if (!ok) {
    quillane::fuzz::PrintBytes("text", text);
    quillane::fuzz::PrintBytes("engine", upper);
    quillane::fuzz::PrintBytes("reference", expected);
    quillane::fuzz::Fail("UpperCaseText differs from the reference");
  }
  return 0;
}
