/*
 * Matches a whole name against a mask in one loop without recursion, after upper-casing both. On a
 * mismatch it returns to the latest star and lets that take one more character.
 */
#include "platform/wildcard.h"

#include "platform/path.h"

namespace quillane {
namespace {

bool MatchesUpperCased(TextView mask, TextView name) {
  constexpr std::size_t kNoStar = TextView::npos;
  std::size_t at_mask = 0, at_name = 0;
  std::size_t after_star = kNoStar, star_name = 0;
  while (at_name < name.size()) {
    if (at_mask < mask.size() && mask[at_mask] == '*') {
      after_star = ++at_mask;
      star_name = at_name;
      continue;
    }
    if (at_mask < mask.size()) {
      std::size_t mask_length = NameCharLengthAt(mask, at_mask);
      std::size_t name_length = NameCharLengthAt(name, at_name);
      if (mask[at_mask] == '?' ||
          mask.substr(at_mask, mask_length) == name.substr(at_name, name_length)) {
        at_mask += mask[at_mask] == '?' ? 1 : mask_length;
        at_name += name_length;
        continue;
      }
    }
    if (after_star == kNoStar) return false;
    // Let the last "*" swallow one more character and try again from there.
    star_name += NameCharLengthAt(name, star_name);
    // With mask "*AB" and name "AAB", the B first meets the second A; the star then takes the
    // first A, and "AB" matches the rest.
    at_name = star_name;
    at_mask = after_star;
  }
  while (at_mask < mask.size() && mask[at_mask] == '*') ++at_mask;
  return at_mask == mask.size();
}

}  // namespace

bool MatchesMask(TextView mask, TextView name) {
  Text upper_mask = UpperCaseName(mask);
  Text upper_name = UpperCaseName(name);
  if (MatchesUpperCased(upper_mask, upper_name)) return true;
  TextView dos_mask = upper_mask;
  // "A.*" misses "A" for want of a dot, then matches it here as plain "A".
  return dos_mask.ends_with(".*") &&
         MatchesUpperCased(dos_mask.substr(0, dos_mask.size() - 2), upper_name);
}

}  // namespace quillane
