/*
 * Lowers the process's soft limit on open files to 128, has it raised again, and checks that it
 * reaches the hard limit, which must itself stay as it was.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace quillane {
namespace {

TEST(OpenFileLimit, IsRaisedToWhatTheHostAllows) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 256) GTEST_SKIP() << "a hard limit too low to lower the soft one";
  struct rlimit lowered = before;
  lowered.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  RaiseOpenFileLimit();

  struct rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // The reported figure stops at 1048576, even where the hard limit is higher.
  EXPECT_EQ(OpenFileLimitNow(), std::min<rlim_t>(before.rlim_max, 1 << 20));
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace quillane
