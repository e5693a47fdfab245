// The line matcher of a literal search text: ReplaceCounted's replacement of
// every occurrence, the backup decision's case-blind search beside it, and
// the byte search that lets LineStream pass over lines holding neither.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/text.h"
#include "replace/byte_scan.h"
#include "replace/case_shape.h"
#include "replace/replace_flags.h"
#include "replace/stream_finder.h"
#include "replace/stream_replacer.h"
#include "replace/utf8_line.h"

namespace quillane {

// The units the backup decision's search steps over in an encoding.
template <typename Rules>
constexpr SearchUnits SearchUnitsOf() {
  if constexpr (Rules::kUnitSize == 1) {
    return SearchUnits::kBytes;
  } else {
    static_assert(Rules::kUnitSize == 2);
    return Rules::kHighByteFirst ? SearchUnits::kUtf16Be : SearchUnits::kUtf16Le;
  }
}

// What the matcher does with each line.
enum class LiteralRole {
  // Every occurrence replaced (the file's new version).
  kReplace,
  // The old lines kept as they are, only the backup decision made.
  kFindOnly,
};

// Meets LineStream's line matcher concept. `search_text` and `replace_text`
// are in the file's encoding; every occurrence is replaced
// (`flags.ReplaceAll` is taken as set). With `shaped` (the replacement in
// each CaseShape, indexed by it), a match gets the form of its own shape.
template <typename Rules>
class LiteralLineMatcher {
 public:
  LiteralLineMatcher(TextView search_text, TextView replace_text, ReplaceFlags flags,
                     LiteralRole role, const std::vector<Text>* shaped = nullptr)
      : replace_(role == LiteralRole::kReplace),
        count_implies_found_(!flags.IgnoreCase),
        replacer_(search_text, replace_text, WithReplaceAll(flags)),
        finder_(search_text, SearchUnitsOf<Rules>()),
        // The replacer with its case rules of the encoding may match bytes
        // that a plain search for the text's bytes would not find.
        skips_lines_(!search_text.empty() && !(replace_ && flags.IgnoreCase)),
        search_(search_text),
        lowered_search_(search_text),
        shaped_(shaped) {
    for (char& byte : lowered_search_) {
      if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + ('a' - 'A'));
    }
  }

  template <typename Out>
  std::size_t Feed(TextView piece, bool line_ends, Out& out) {
    if (!found_) found_ = finder_.Feed(piece, line_ends);
    if (!replace_) {
      out.Keep(piece.data(), piece.size());
      return 0;
    }
    std::size_t replaced = 0;
    if (shaped_ != nullptr) {
      Shaping<Out> shaping{*this, out};
      replaced = replacer_.Feed(piece, line_ends, shaping);
    } else {
      replaced = replacer_.Feed(piece, line_ends, out);
    }
    if (replaced > 0 && count_implies_found_) found_ = true;
    return replaced;
  }

  bool Found() const { return found_; }
  bool SkipsLines() const { return skips_lines_; }

  // The first place where the text's bytes stand, compared blind to ASCII
  // case while the backup decision is still open (which finds every
  // occurrence the finder or the replacer would, and some more).
  std::size_t NextCandidate(const char* data, std::size_t size) const {
    if (!found_) {
      return FindBytesCaseBlind(data, size, lowered_search_.data(), lowered_search_.size());
    }
    if (!replace_) return size;
    return FindBytes(data, size, search_.data(), search_.size());
  }

 private:
  // Gives each match the replacement in the shape of its letters.
  template <typename Out>
  struct Shaping {
    LiteralLineMatcher& self;
    Out& out;
    void Keep(const char* old_bytes, std::size_t size) { out.Keep(old_bytes, size); }
    void Replace(const char* old_bytes, std::size_t size, TextView) {
      self.utf8_.From(self.rules_, TextView(old_bytes, size));
      const auto shape = static_cast<std::size_t>(CaseShapeOf(self.utf8_.Text()));
      out.Replace(old_bytes, size, (*self.shaped_)[shape]);
    }
  };

  static ReplaceFlags WithReplaceAll(ReplaceFlags flags) {
    flags.ReplaceAll = true;
    return flags;
  }

  const bool replace_;
  const bool count_implies_found_;
  StreamReplacer<Rules> replacer_;
  StreamFinder finder_;
  const bool skips_lines_;
  const Text search_;
  Text lowered_search_;  // "A".."Z" lowered, for the case-blind candidates
  const std::vector<Text>* shaped_;
  Rules rules_;
  Utf8Line utf8_;  // scratch: a match seen as UTF-8, for its shape
  bool found_ = false;
};

}  // namespace quillane
