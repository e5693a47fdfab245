// How many files the process may have open at once, raised for the programs
// that run long replace runs.
#pragma once

#include <cstddef>

namespace quillane {

// Lets the process open as many files at once as the host allows it (on
// Linux the soft limit, often 1024, raised to the hard one): a run keeps the
// files it replaced open until their storage can be freed off its critical
// path, and with more room it waits less. For the programs' front ends
// only, as it holds for the whole process, which must then never wait on
// descriptors with select() (it cannot take numbers past 1023). Best effort:
// where the limit cannot be raised, runs keep within the one there is.
void RaiseOpenFileLimit();

// How many files the process may have open at once now (on Windows, where
// a run keeps no old versions open, the usual 1024).
std::size_t OpenFileLimitNow();

}  // namespace quillane
