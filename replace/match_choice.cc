/*
 * Turns chosen ordinals into the gaps below the largest and a bound past it.
 */
#include "replace/match_choice.h"

namespace quillane {

MatchChoice MatchChoice::Of(std::vector<std::uint64_t> chosen) {
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  MatchChoice choice;
  // With none chosen, 0 leaves every match out.
  choice.Upto = chosen.empty() ? 0 : chosen.back() + 1;
  std::uint64_t next = 0;
  for (std::uint64_t ordinal : chosen) {
    // Chosen {3, 1, 3} gives Skipped {0, 2}, ascending as IsChosen's binary search needs.
    for (; next < ordinal; ++next) choice.Skipped.push_back(next);
    next = ordinal + 1;
  }
  return choice;
}

}  // namespace quillane
