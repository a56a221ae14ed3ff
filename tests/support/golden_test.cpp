// The golden-file helper itself: its diff, the .fail file and the rewrite on request.
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/test_support.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

TEST(UnifiedDiff, HunksWithThreeLinesOfContext) {
  struct Case {
    const char* what;
    std::string expected, actual, diff;
  };
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const std::vector<Case> cases = {
      {"equal", ten, ten, ""},
      {"one line changed in the middle", ten, "1\n2\n3\n4\n5\nseis\n7\n8\n9\n10\n",
       "--- a\n+++ b\n@@ -3,7 +3,7 @@\n 3\n 4\n 5\n-6\n+seis\n 7\n 8\n 9\n"},
      {"a line added at the start", "x\ny\n", "nueva\nx\ny\n",
       "--- a\n+++ b\n@@ -1,2 +1,3 @@\n+nueva\n x\n y\n"},
      {"the last line removed", ten, "1\n2\n3\n4\n5\n6\n7\n8\n9\n",
       "--- a\n+++ b\n@@ -7,4 +7,3 @@\n 7\n 8\n 9\n-10\n"},
      {"two changes far apart make two hunks", ten, "uno\n2\n3\n4\n5\n6\n7\n8\n9\ndiez\n",
       "--- a\n+++ b\n@@ -1,4 +1,4 @@\n-1\n+uno\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+diez\n"},
      {"two changes close together make one hunk", ten, "1\n2\ntres\n4\n5\n6\n7\nocho\n9\n10\n",
       "--- a\n+++ b\n@@ -1,10 +1,10 @@\n 1\n 2\n-3\n+tres\n 4\n 5\n 6\n 7\n-8\n+ocho\n 9\n 10\n"},
      {"from nothing", "", "a\n", "--- a\n+++ b\n@@ -0,0 +1,1 @@\n+a\n"},
      {"only the final line break", "a\n", "a",
       "--- a\n+++ b\n(the texts differ only in the line ending at the end)\n"},
  };
  // The case description labels any failure, since every case runs within this one test.
  for (const auto& c : cases) {
    EXPECT_EQ(unified_diff(c.expected, c.actual, "a", "b"), c.diff) << c.what;
  }
}

// Only the final path parts are checked, so the test holds whichever folders the build sets.
TEST(GoldenPaths, FailFilesGoToTheBuildFolderNotBesideTheReferences) {
  EXPECT_EQ(golden_path("cli/x.json").filename(), "x.json");
  EXPECT_EQ(golden_path("cli/x.json").parent_path().filename(), "cli");
  EXPECT_EQ(golden_fail_path("cli/x.json").filename(), "x.json.fail");
  EXPECT_NE(golden_fail_path("cli/x.json").parent_path(), golden_path("cli/x.json").parent_path());
}

// A missing reference and a mismatch write the .fail file and say how to accept the text; the diff
// shows in the failure; a match removes an old .fail; the environment variable rewrites the reference.
TEST(MatchesReference, FailFileDiffAndRewrite) {
  // Every file sits under this temporary folder, so the references under tests/fixtures are never
  // touched.
  TempDir dir;
  const fs::path reference = dir / "golden/informe.txt";
  const fs::path fail = dir / "build/informe.txt.fail";
  // The destructor clears the variable however the test ends, so rewrite mode cannot leak into
  // later tests in the same process.
  struct Unset {
    ~Unset() { unsetenv("ORVANTA_UPDATE_GOLDEN"); }
  } unset;

  // No reference exists yet, so this checks the missing-reference path and its hint.
  auto missing = matches_reference(reference, fail, "uno\ndos\n");
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("ORVANTA_UPDATE_GOLDEN=1"), std::string::npos);
  EXPECT_EQ(read_file(fail), "uno\ndos\n");

  // Setting the variable creates the reference, golden/ folder included, and deletes the .fail
  // from the previous step.
  setenv("ORVANTA_UPDATE_GOLDEN", "1", 1);
  EXPECT_TRUE(matches_reference(reference, fail, "uno\ndos\n"));
  unsetenv("ORVANTA_UPDATE_GOLDEN");
  EXPECT_EQ(read_file(reference), "uno\ndos\n");
  EXPECT_FALSE(fs::exists(fail));

  // A one-line change in a two-line file shows both lines in a single hunk.
  auto differs = matches_reference(reference, fail, "uno\ntres\n");
  EXPECT_FALSE(differs);
  EXPECT_EQ(read_file(fail), "uno\ntres\n");
  EXPECT_NE(std::string(differs.message()).find("@@ -1,2 +1,2 @@\n uno\n-dos\n+tres\n"), std::string::npos)
      << differs.message();
  EXPECT_EQ(read_file(reference), "uno\ndos\n") << "a mismatch must not touch the reference";

  // A match after a mismatch removes the .fail file it left.
  EXPECT_TRUE(matches_reference(reference, fail, "uno\ndos\n"));
  EXPECT_FALSE(fs::exists(fail));
}

}  // namespace
}  // namespace orvanta::test
