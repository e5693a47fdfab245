#include "platform/open_file_limit.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace quillane {

// Windows keeps no old versions open during a run: nothing to raise there.
void RaiseOpenFileLimit() {
#ifndef _WIN32
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

std::size_t OpenFileLimitNow() {
  constexpr std::size_t kUsual = 1024;
#ifndef _WIN32
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kUsual;
  constexpr rlim_t kEnough = 1 << 20;
  return static_cast<std::size_t>(std::min(limit.rlim_cur, kEnough));
#else
  return kUsual;
#endif
}

}  // namespace quillane
