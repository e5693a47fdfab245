// The little JSON that --dry-run --json writes and --apply reads back: strings
// escaped as JSON wants them, and a reader of a stream of JSON values (one
// object a line as written, or the same objects reformatted, as jq prints
// them). Numbers are kept as their text, so that 64-bit ones stay exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillane::tools {

// `utf8` (valid UTF-8) between double quotes, with \" \\ and \uXXXX for
// control characters.
std::string JsonString(std::string_view utf8);
// The same, appended to `out`.
void AppendJsonString(std::string& out, std::string_view utf8);

// Whether `bytes` are valid UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view bytes);

std::string Base64(std::string_view bytes);
std::optional<std::string> FromBase64(std::string_view text);

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } Type = Kind::kNull;
  bool Bool = false;
  std::string Text;  // a string's UTF-8, or a number as written
  std::vector<JsonValue> Items;
  std::vector<std::pair<std::string, JsonValue>> Members;

  // The member named `name` of an object, or null.
  const JsonValue* Find(std::string_view name) const;
  std::optional<std::uint64_t> AsUnsigned() const;
  std::optional<std::int64_t> AsSigned() const;
  bool operator==(const JsonValue&) const = default;
};

// Every value of `text` in order, or nullopt with `problem` set.
std::optional<std::vector<JsonValue>> ParseJsonStream(std::string_view text, std::string& problem);

}  // namespace quillane::tools
