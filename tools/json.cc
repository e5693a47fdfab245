/*
 * Writes strings as JSON and bytes as Base64, and reads both back. Parsing is recursive descent
 * over one shared cursor: ParseJsonStream runs a Parser, whose Value picks the reader for the next
 * character, and objects and arrays call Value again for what they hold. The first error stores a
 * message with a byte offset and unwinds as false, so the caller gets either all values or null.
 * Numbers stay as source text until AsUnsigned or AsSigned converts them.
 */
#include "tools/json.h"

#include <bit>
#include <charconv>

#include "replace/plain_runs.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QUILLANE_HAVE_SSE2 1
#include <emmintrin.h>
#endif

namespace quillane::tools {
namespace {

// Whether `byte` is written escaped: a quote, a backslash, a control
// character. Every other byte, those of UTF-8 sequences included, goes as it
// is.
constexpr bool IsEscaped(unsigned char byte) {
  // JSON lets 0x7F stand unescaped, but it is escaped here too. The vector tests in PlainRunEnd
  // must match this condition, or the result would depend on where a byte falls in its block.
  return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F;
}

// Where the run of bytes from `at` that go as they are ends: the offset of
// the first byte to escape, or `size`. Strings are mostly such runs.
std::size_t PlainRunEnd(const char* data, std::size_t at, std::size_t size) {
#ifdef QUILLANE_HAVE_SSE2
  const __m128i last_control = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i del = _mm_set1_epi8(0x7F);
  // Only whole blocks of 16 are loaded, so no read passes the end; the byte loop below finishes
  // the tail.
  for (; at + 16 <= size; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    // An unsigned minimum with 0x1F leaves a byte unchanged exactly when it is at most 0x1F. A
    // signed comparison would also catch bytes from 0x80 up, which belong to UTF-8 sequences.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, last_control), block);
    const __m128i other =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                     _mm_cmpeq_epi8(block, del));
    const unsigned escaped = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, other)));
    // Bit i of the mask stands for byte i, so the lowest set bit is the first byte to escape: mask
    // 0x8 gives at + 3.
    if (escaped != 0) return at + static_cast<unsigned>(std::countr_zero(escaped));
  }
#endif
  while (at < size && !IsEscaped(static_cast<unsigned char>(data[at]))) ++at;
  return at;
}

// A digit's position is its six-bit value, for encoding and decoding alike, so the order must not
// change.
constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends one code point in one to four bytes: 0x20AC becomes E2 82 AC. Surrogates are not checked
// for here; String refuses them before calling.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Reads values from a view of the text, which must outlive the parser. Each reader starts with the
// cursor on the first byte of its item and, on success, leaves it just past the last.
class Parser {
 public:
  Parser(std::string_view text, std::string& problem) : text_(text), problem_(problem) {}

  // Values may follow one another with only whitespace, or nothing, between them, so "{} {}" gives
  // two. Blank text gives an empty list, not null.
  std::optional<std::vector<JsonValue>> All() {
    std::vector<JsonValue> values;
    for (SkipSpace(); at_ < text_.size(); SkipSpace()) {
      JsonValue value;
      if (!Value(value, 0)) return std::nullopt;
      values.push_back(std::move(value));
    }
    return values;
  }

 private:
  // Bounds the recursion, and with it the stack that hostile or broken input can use. The
  // outermost value has depth 0, so depth 64 is still read and 65 fails.
  static constexpr int kMostNesting = 64;

  // Returns false so that a reader can report and give up in one statement. The offset is where
  // the cursor stands, which may be just past the offending byte.
  bool Fail(std::string what) {
    problem_ = what + " at byte " + std::to_string(at_);
    return false;
  }
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // Whitespace is skipped even when the character is not found, so a failed Take can still move
  // the cursor.
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool Value(JsonValue& value, int depth) {
    if (depth > kMostNesting) return Fail("too deeply nested");
    SkipSpace();
    if (at_ >= text_.size()) return Fail("a value expected");
    const char c = text_[at_];
    if (c == '{') return Object(value, depth);
    if (c == '[') return Array(value, depth);
    if (c == '"') {
      value.Type = JsonValue::Kind::kString;
      return String(value.Text);
    }
    if (Word("true") || Word("false")) {
      value.Type = JsonValue::Kind::kBool;
      // Word has already moved the cursor, so the character saved before it tells true from false.
      value.Bool = c == 't';
      return true;
    }
    // Nothing is set for null: the callers here pass a newly built JsonValue, which is left as it
    // was.
    if (Word("null")) return true;
    if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t start = at_;
      ++at_;
      while (at_ < text_.size() &&
             std::string_view("0123456789.eE+-").find(text_[at_]) != std::string_view::npos) {
        ++at_;
      }
      // Keeping the source text avoids rounding large integers through a floating-point type.
      value.Type = JsonValue::Kind::kNumber;
      value.Text = std::string(text_.substr(start, at_ - start));
      return true;
    }
    return Fail("unexpected character");
  }

  // Members keep their order, and repeated names are all kept. A name is required after each
  // comma, so {"a":1,} fails.
  bool Object(JsonValue& value, int depth) {
    value.Type = JsonValue::Kind::kObject;
    ++at_;
    if (Take('}')) return true;
    do {
      SkipSpace();
      std::string name;
      // The quote is tested first because String steps over one byte without looking at it.
      if (at_ >= text_.size() || text_[at_] != '"' || !String(name)) {
        return Fail("a member name expected");
      }
      if (!Take(':')) return Fail("':' expected");
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      value.Members.emplace_back(std::move(name), std::move(member));
    } while (Take(','));
    return Take('}') || Fail("'}' expected");
  }

  // A comma must be followed by another value, so [1,] fails when Value meets the bracket.
  bool Array(JsonValue& value, int depth) {
    value.Type = JsonValue::Kind::kArray;
    ++at_;
    if (Take(']')) return true;
    do {
      JsonValue item;
      if (!Value(item, depth + 1)) return false;
      value.Items.push_back(std::move(item));
    } while (Take(','));
    return Take(']') || Fail("']' expected");
  }

  // Reads exactly four hex digits in either case, most significant first: 00e9 gives 0xE9. The
  // cursor moves even when a digit is bad.
  bool Hex4(char32_t& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Appends the decoded text to out, which may hold a partial string after a failure.
  bool String(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last byte leaves the loop and is reported as an unended string.
      if (at_ >= text_.size()) break;
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escaped);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          char32_t code = 0;
          if (!Hex4(code)) return Fail("a bad \\u escape");
          if (code >= 0xD800 && code <= 0xDBFF && Word("\\u")) {
            char32_t low = 0;
            if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail("a bad surrogate pair");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xD800 && code <= 0xDFFF) {
            return Fail("a lone surrogate");
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return Fail("a bad escape");
      }
    }
    return Fail("an unended string");
  }

  std::string_view text_;
  // The caller's string, written only by Fail, so a successful parse leaves it untouched.
  std::string& problem_;
  std::size_t at_ = 0;
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* data = utf8.data();
  const std::size_t size = utf8.size();
  out.push_back('"');
  std::size_t run = 0;  // where the bytes that go as they are begin
  // Plain runs are copied whole between escapes. For a"b the first run ends at 1, a and \" are
  // written, run becomes 2, and the final append adds b.
  for (std::size_t at = PlainRunEnd(data, 0, size); at < size; at = PlainRunEnd(data, run, size)) {
    out.append(data + run, at - run);
    run = at + 1;
    const auto byte = static_cast<unsigned char>(data[at]);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
    } else {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  AppendJsonString(out, utf8);
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  return ValidUtf8RunEnd(bytes.data(), 0, bytes.size()) == bytes.size();
}

// Each three bytes become four digits, so "Man" gives "TWFu". One or two bytes left over are
// filled with zero bits and padded to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
std::string Base64(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    const auto b2 = static_cast<unsigned char>(bytes[at + 2]);
    out.push_back(kBase64Digits[b0 >> 2]);
    out.push_back(kBase64Digits[((b0 & 3) << 4) | (b1 >> 4)]);
    out.push_back(kBase64Digits[((b1 & 15) << 2) | (b2 >> 6)]);
    out.push_back(kBase64Digits[b2 & 63]);
  }
  if (at + 1 == bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    out.push_back(kBase64Digits[b0 >> 2]);
    out.push_back(kBase64Digits[(b0 & 3) << 4]);
    out += "==";
  } else if (at + 2 == bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    out.push_back(kBase64Digits[b0 >> 2]);
    out.push_back(kBase64Digits[((b0 & 3) << 4) | (b1 >> 4)]);
    out.push_back(kBase64Digits[(b1 & 15) << 2]);
    out.push_back('=');
  }
  return out;
}

// Padding is required and whitespace is refused, as the length must be a multiple of four and each
// character a digit or '='. Empty text gives an empty string.
std::optional<std::string> FromBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  std::size_t padding = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '=') {
      // '=' may stand only in the last two places, and the check below refuses a digit after it.
      if (at + 2 < text.size()) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;
    const std::size_t digit = kBase64Digits.find(c);
    if (digit == std::string_view::npos) return std::nullopt;
    // Old bits drop off the top harmlessly, since at most 12 are pending. After "TW" the value is
    // 1238 with 12 held; shifting by 4 gives 77, the letter M.
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return out;
}

// The first match wins when a name is repeated. The pointer leads into Members, so it is good only
// while this value lives and Members is unchanged.
const JsonValue* JsonValue::Find(std::string_view name) const {
  for (const auto& [member, value] : Members) {
    if (member == name) return &value;
  }
  return nullptr;
}

// The whole text must be one integer in range: "12.5" and "1e3" leave characters unread, "-1" does
// not parse as unsigned, and a value over 64 bits is an error. Each gives null.
std::optional<std::uint64_t> JsonValue::AsUnsigned() const {
  std::uint64_t number = 0;
  if (Type != Kind::kNumber) return std::nullopt;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), number);
  if (error != std::errc() || end != Text.data() + Text.size()) return std::nullopt;
  return number;
}

// Works as AsUnsigned does but accepts a leading minus, with the range of a signed 64-bit integer.
std::optional<std::int64_t> JsonValue::AsSigned() const {
  std::int64_t number = 0;
  if (Type != Kind::kNumber) return std::nullopt;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), number);
  if (error != std::errc() || end != Text.data() + Text.size()) return std::nullopt;
  return number;
}

std::optional<std::vector<JsonValue>> ParseJsonStream(std::string_view text, std::string& problem) {
  return Parser(text, problem).All();
}

}  // namespace quillane::tools
