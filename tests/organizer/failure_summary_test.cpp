// The plain first line above the engine's messages.
#include "organizer/failure_summary.h"

#include <gtest/gtest.h>

namespace kestro::test {
namespace {

// Runs a table of error texts through FailureSummary and compares each result with the exact
// sentence expected. Different engine texts may share one sentence, as the map page and LoadGAM
// messages do, while the rows at the end of the table expect an empty string.
TEST(FailureSummaryTest, EngineMessagesGetAPlainFirstLineAndOwnTextsNone) {
  const struct {
    const char* message;
    const char* summary;
  } cases[] = {
      {"TVellDatabase.Open - Invalid password or corrupted database file.",
       "The password is wrong, or the database file is damaged."},
      {"File /tmp/x.kvb has corrupted header.",
       "The file is not a Kestro database, or it is damaged."},
      {"TVellDataset.OpenTable - table \"Res\" does not exist.",
       "The file is not a Kestro database: its tables are missing."},
      {"TUserFilePageMapManager.GetMaps - Error on reading map page.",
       "The database file is damaged and cannot be opened."},
      {"TFreeSpaceManager.LoadGAM - can not load page, pageNo = 3",
       "The database file is damaged and cannot be opened."},
      {"Cannot write to /d/K.kvb-journal: Permission denied",
       "The file or its folder may not be used: permission denied."},
      {"Cannot write file \"/d/K.kvb\": No space left on device",
       "The disk is full: the change was not written."},
      // The organizer's own texts and SQL errors speak for themselves.
      {"There is no category to file resources in. Add a category first.", ""},
      {"Cannot open \"/d/x.pdf\": no program on this system opens it.", ""},
      {"Syntax error near \"Form\"", ""},
  };
  // A mismatch does not stop the loop, so one run reports each wrong row. All rows share this
  // line, and the streamed message tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(FailureSummary(c.message), c.summary) << c.message;
}

}  // namespace
}  // namespace kestro::test
