// The guard every window wraps its commands in: an error ends the command and
// is reported in the error box, and the caller goes on.

#include "commands/command_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_error.h"

namespace quillane {
namespace {

class RecordingBoxes final : public MessageBoxes {
 public:
  std::vector<std::string> shown;
  // Flattens a box into one line, such as "[Quillane] out of memory. (error icon)", so one string
  // comparison covers title, text and icon. Every icon but kError reads as "(no icon)".
  void ShowMessage(TextView text, TextView title, MessageIcon icon) override {
    shown.push_back("[" + Text(title) + "] " + Text(text) +
                    (icon == MessageIcon::kError ? " (error icon)" : " (no icon)"));
  }
};

TEST(RunShowingErrorBoxTest, ACommandThatEndsNormallyShowsNothing) {
  RecordingBoxes boxes;
  int runs = 0;
  EXPECT_TRUE(RunShowingErrorBox(boxes, [&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST(RunShowingErrorBoxTest, AnErrorEndsTheCommandAndIsShownInTheErrorBox) {
  struct Case {
    std::function<void()> fail;
    std::string shown;
  };
  // The first case builds its expected text with ErrorBoxText; the second spells it out, so the
  // period added after "memory" is checked literally.
  const Case cases[] = {
      {[] { throw FileError(FileErrorKind::kCannotCreate, "/d/a.txt", "Permission denied"); },
       "[Quillane] " +
           ErrorBoxText(
               FileError(FileErrorKind::kCannotCreate, "/d/a.txt", "Permission denied").message()) +
           " (error icon)"},
      {[] { throw std::runtime_error("out of memory"); }, "[Quillane] out of memory. (error icon)"},
  };
  for (const Case& c : cases) {
    // New boxes for each case, since the comparison below expects exactly one entry.
    RecordingBoxes boxes;
    bool finished = false;
    EXPECT_FALSE(RunShowingErrorBox(boxes, [&] {
      c.fail();
      // Reached only if c.fail() returns, so a flag still false shows that the throw cut the
      // command short.
      finished = true;
    }));
    EXPECT_FALSE(finished);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{c.shown});
  }
}

}  // namespace
}  // namespace quillane
