// Wildcard masks as the target system's file enumeration understands them,
// for hosts whose file system has no such matching of its own.
#pragma once

#include "platform/text.h"

namespace quillane {

// Whether `name` matches `mask`, comparing characters without regard to case
// (both sides upper-cased as UpperCaseName does). "*" matches any run of
// characters, none included; "?" matches exactly one character
// (NameCharLengthAt). A mask ending in ".*" also matches the name without that ending, so
// "*.*" matches every name, dotted or not.
bool MatchesMask(TextView mask, TextView name);

}  // namespace quillane
