#include "platform/entry_rules.h"

#include <ctime>

#include "platform/code_page.h"

namespace quillane {
namespace {

bool HasNoise(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTemporaryNoiseSize) {
    return false;
  }
  for (char c : name.substr(prefix.size())) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

}  // namespace

bool IsRewritableTime(std::int64_t seconds_since_1970) {
  const std::time_t time = static_cast<std::time_t>(seconds_since_1970);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &time) != 0) return false;
#else
  if (localtime_r(&time, &local) == nullptr) return false;
#endif
  return IsRewritableYear(local.tm_year + 1900);
}

FileError ChangedError(TextView path, TextView path_as_shown) {
  return FileError(FileErrorKind::kChanged, path,
                   TextFromUtf8("another program changed it; it is left as that program wrote it"),
                   path_as_shown);
}

bool IsTemporaryName(std::string_view name) { return HasNoise(name, kTemporaryPrefix); }

bool IsSecondName(std::string_view name) { return HasNoise(name, kSecondNamePrefix); }

void ThrowNotASourceOfThisEnv(TextView path) {
  throw FileError(FileErrorKind::kCannotCreate, path, "not a file opened by this file system");
}

}  // namespace quillane
