#include "platform/open_file_limit.h"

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

}  // namespace quillane
