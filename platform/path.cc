#include "platform/path.h"

#include "platform/code_page.h"

namespace quillane {

bool EndsWithSeparatorByte(TextView path) { return !path.empty() && path.back() == kPathSeparator; }

bool EndsWithSeparatorChar(TextView path) {
  return EndsWithSeparatorByte(path) && IsCharStart(path, path.size() - 1);
}

TextView ExtractFileExt(TextView name) {
  TextView extension;
  for (std::size_t at = 0; at < name.size(); at += CharLengthAt(name, at)) {
    char byte = name[at];
    if (byte == '.') {
      extension = name.substr(at);
    } else if (byte == kPathSeparator || byte == ':') {
      extension = {};
    }
  }
  return extension;
}

}  // namespace quillane
