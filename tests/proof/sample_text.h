// Generated text files like the ones the tool meets: lines of ASCII words and
// code page 936 Chinese, with a chosen word spread through them and chosen
// line breaks. Deterministic for a given random engine state.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace quillane::proof {

enum class LineBreaks { kCrLf, kLf, kMixed };

struct SampleTextOptions {
  std::size_t bytes = 4096;       // the text ends at the first line break at or past this
  std::string_view word = "foo";  // spread through the lines
  double word_per_line = 0.3;     // how often a line holds the word
  LineBreaks breaks = LineBreaks::kCrLf;
};

std::string SampleText(std::mt19937& random, const SampleTextOptions& options);

}  // namespace quillane::proof
