// A search index is made either for a device (one index for the whole
// container) or for MapSource (an index per map): one of the other kind is
// left out with a warning instead of being copied where it is misread.
#include <gtest/gtest.h>

#include "img_check.h"
#include "tool_runner.h"

namespace {

TEST(IndexFormat, AnIndexForTheOtherReaderIsLeftOutWithAWarning) {
  const std::string device = "is made for a device, not for MapSource: left out.";
  const std::string pc = "is made for MapSource, not for a device: left out.";
  struct Case {
    const char *what;
    std::vector<std::string> args;  // "OUT" stands for the output
    std::string warning;            // "" when nothing is left out
    std::string index_file;         // the index the output holds, "" none
  };
  std::vector<Case> cases = {
      {"device index into a MapSource set", {"-S", "-o", "OUT", test_data("mapset.img")}, device, ""},
      {"MapSource index into a MapSource set",
       {"-S", "-o", "OUT", test_data("mapset.img"), test_data("pc_index_mdr.img")}, device, "1234_mdr.img"},
      {"MapSource index into a device container",
       {"-j", "-o", "OUT/all.img", test_data("mapset.img"), test_data("pc_index_mdr.img")}, pc, "all.img"},
      {"device index into a device container", {"-j", "-o", "OUT/all.img", test_data("mapset.img")}, "", "all.img"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(make_folder(dir.file("out")), 0);
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a.rfind("OUT", 0) == 0 ? dir.file("out") + a.substr(3) : a);
    ToolResult r = run_tfg(args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    if (c.warning.empty())
      EXPECT_EQ(r.out.find("left out."), std::string::npos) << r.out;
    else
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    std::vector<std::string> names = folder_names(dir.file("out"));
    bool any_index = std::count(names.begin(), names.end(), "1234_mdr.img") != 0;
    EXPECT_EQ(any_index, c.index_file == "1234_mdr.img");
    if (c.index_file == "all.img") {
      // The joined container holds one index: the device's.
      ImgLayout img = read_layout(bytes_of_file(dir.file("out/all.img")));
      int mdr = 0;
      for (const ImgEntry &e : img.subfiles) mdr += e.name.substr(8) == "MDR";
      EXPECT_EQ(mdr, 1);
    }
  }
}

}  // namespace
