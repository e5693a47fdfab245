/*
 * Gives each encoding's mark as a view of a string literal, which stays valid for the whole run.
 */
#include "platform/text_encoding.h"

namespace quillane {

TextView ByteOrderMark(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return "\xEF\xBB\xBF";
    case TextEncoding::kUtf16Le:
      return "\xFF\xFE";
    case TextEncoding::kUtf16Be:
      return "\xFE\xFF";
    case TextEncoding::kCodePage936:
      break;
  }
  return {};
}

}  // namespace quillane
