/*
 * Builds text line by line from two fixed word lists, puts the caller's word into one slot of some
 * lines and ends each line with the break asked for, until the byte count is reached; each random
 * choice draws from the caller's engine, so changing the order of the draws changes the text a
 * given seed yields.
 */
#include "proof/sample_text.h"

namespace quillane::proof {
namespace {

constexpr std::string_view kAsciiWords[] = {"the", "config", "path", "value", "set",   "echo",
                                            "rem", "line",   "data", "x86",   "key=1", "[section]"};
// 中文 替换 测试 文件 内容 目录 系统 (code page 936)
constexpr std::string_view kChineseWords[] = {
    "\xD6\xD0\xCE\xC4", "\xCC\xE6\xBB\xBB", "\xB2\xE2\xCA\xD4", "\xCE\xC4\xBC\xFE",
    "\xC4\xDA\xC8\xDD", "\xC4\xBF\xC2\xBC", "\xCF\xB5\xCD\xB3"};

}  // namespace

std::string SampleText(std::mt19937& random, const SampleTextOptions& options) {
  std::uniform_int_distribution<int> words_in_line(2, 14);
  std::uniform_int_distribution<std::size_t> ascii(0, std::size(kAsciiWords) - 1);
  std::uniform_int_distribution<std::size_t> chinese(0, std::size(kChineseWords) - 1);
  std::bernoulli_distribution is_chinese(0.4);
  std::bernoulli_distribution has_word(options.word_per_line);
  std::uniform_int_distribution<int> break_kind(0, 9);
  std::string text;
  text.reserve(options.bytes + 128);
  while (text.size() < options.bytes) {
    int count = words_in_line(random);
    // The loop below writes count + 1 words: a count of 2 gives slots 0 to 2, and the word takes
    // the place of one of them. -1 matches no slot.
    int word_at = has_word(random) ? std::uniform_int_distribution<int>(0, count)(random) : -1;
    for (int i = 0; i <= count; ++i) {
      if (i == word_at) {
        text.append(options.word);
      } else {
        text.append(is_chinese(random) ? kChineseWords[chinese(random)]
                                       : kAsciiWords[ascii(random)]);
      }
      if (i < count) text.push_back(' ');
    }
    switch (options.breaks) {
      case LineBreaks::kCrLf:
        text.append("\r\n");
        break;
      case LineBreaks::kLf:
        text.push_back('\n');
        break;
      case LineBreaks::kMixed: {
        int kind = break_kind(random);
        // Of the kinds 0 to 9, six give CRLF, three a lone LF and one a lone CR.
        text.append(kind < 6 ? "\r\n" : kind < 9 ? "\n" : "\r");
        break;
      }
    }
  }
  return text;
}

}  // namespace quillane::proof
