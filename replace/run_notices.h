// How a run tells its caller about a folder it could not find, without
// knowing who the caller is (the window, a script, a test).
#pragma once

#include "platform/text.h"

namespace quillane {

// The notice's text and title, in code page 936.
inline constexpr TextView kMissingFolderText =
    "\xC4\xBF\xC2\xBC\xB2\xBB\xB4\xE6\xD4\xDA!";  // 目录不存在!
inline constexpr TextView kMissingFolderTitle = "\xCF\xB5\xCD\xB3\xCC\xE1\xCA\xBE";  // 系统提示

class RunNotices {
 public:
  virtual ~RunNotices() = default;
  // Called once for every folder scan whose folder does not exist. It is an
  // error notice with kMissingFolderText and kMissingFolderTitle; the run
  // goes on when the call returns.
  virtual void ReportMissingFolder() = 0;
};

}  // namespace quillane
