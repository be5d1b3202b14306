// A set's Family ID ties its maps to its TYP, index and TRF: a join or a
// mapset of maps without one says so, and -S -f picks one family out of
// several.
#include <gtest/gtest.h>

#include "tool_runner.h"

namespace {

const std::string kNoFamily =
    "== Warning: The maps have no Family ID, and the TYP, index or TRF files of Family ID 1234 apply to no map "
    "of the set: give it with -f 1234.\n";

TEST(FamilySet, MapsWithoutFamilyIdAndATypOfOneAreWarnedOf) {
  TempDir dir;
  std::string tile1 = test_data("12340001.img"), tile3 = test_data("12340003.img"), typ = test_data("sample.typ");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    bool warned;
  };
  std::vector<Case> cases = {
      {"join", {"-j", "-o", dir.file("j.img"), tile1, tile3, typ}, true},
      {"mapset", {"-S", "-o", dir.file("s"), tile1, tile3, typ}, true},
      {"join given -f", {"-j", "-f", "1234,1", "-o", dir.file("f.img"), tile1, tile3, typ}, false},
      {"join without a TYP", {"-j", "-o", dir.file("n.img"), tile1, tile3}, false},
      {"maps with a Family ID", {"-j", "-o", dir.file("m.img"), test_data("mapset.img"), typ}, false},
  };
  ASSERT_EQ(make_folder(dir.file("s")), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = run_tfg(c.args);
    EXPECT_EQ(r.out.find(kNoFamily) != std::string::npos, c.warned) << r.out;
    // Said once.
    EXPECT_EQ(r.out.find(kNoFamily), r.out.rfind(kNoFamily));
  }
}

// The sample mapset (Family ID 1234) and a copy renumbered to Family ID
// 4321: -S -f 4321 makes the set of the copy's maps and index alone.
TEST(FamilySet, MapsetOfOneFamilyOutOfTwoTakesThatFamilyOnly) {
  TempDir dir;
  std::string first = dir.file("first.img"), second = dir.file("second.img");
  write_whole_file(first, read_whole_file(test_data("mapset.img")));
  write_whole_file(second, read_whole_file(test_data("mapset.img")));
  ToolResult renumbered = run_tfg({"-w", "-F", "4321,1", "-e", "43210001", second});
  ASSERT_EQ(renumbered.exit_code, 0) << renumbered.out;
  ASSERT_EQ(make_folder(dir.file("out")), 0);
  ToolResult r = run_tfg({"-S", "-f", "4321,1", "-o", dir.file("out"), first, second});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Family ID 4321 taken: 2 maps of other families left out.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Multiple products"), std::string::npos) << r.out;
  // (The sample's search index is a device's: left out of a MapSource set.)
  EXPECT_EQ(folder_names(dir.file("out")),
            (std::vector<std::string>{"43210001.img", "43210002.img", "install.bat", "mapset.img", "mapset.mdx",
                                      "mapset.mp", "mapset.tdb", "uninstall.bat"}));
  // The TDB lists the maps by number: none of the other family.
  std::string tdb = read_whole_file(dir.file("out/mapset.tdb"));
  for (uint32_t number : {12340001u, 12340002u, 43210001u}) {
    std::string bytes{(char)(number & 0xFF), (char)(number >> 8 & 0xFF), (char)(number >> 16 & 0xFF),
                      (char)(number >> 24)};
    EXPECT_EQ(tdb.find(bytes) != std::string::npos, number == 43210001u) << number;
  }
}

}  // namespace
