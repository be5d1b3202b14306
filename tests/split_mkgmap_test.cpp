// Split outputs handed to an independent map compiler: mkgmap takes the
// containers of -s as input tiles and compiles the texts of -k. Skipped
// where mkgmap is not installed.
#include <gtest/gtest.h>

#include <cstdio>

#include "split_helpers.h"

namespace {

bool have_mkgmap() { return system("command -v mkgmap >/dev/null 2>&1") == 0; }

std::string run_in(const std::string &folder, const std::string &command, int *status) {
  std::string out;
  FILE *pipe = popen(("cd '" + folder + "' && " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *status = pclose(pipe);
  return out;
}

bool reports_failure(const std::string &log) {
  return has_text(log, "SEVERE") || has_text(log, "ERROR") || has_text(log, "Exception:") ||
         !has_text(log, "Number of ExitExceptions: 0");
}

}  // namespace

TEST(SplitMkgmap, SplitTilesMakeAGmapsupp) {
  if (!have_mkgmap()) GTEST_SKIP() << "needs mkgmap";
  SplitDir dir;
  ToolResult r = run_tfg({"-E", "-s", "-o", dir.path, test_data("mapset.img"), test_data("typset.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string tiles;
  for (const std::string &name : folder_names(dir.path))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".img") tiles += " '" + name + "'";
  int status = 0;
  std::string log = run_in(dir.path, "mkgmap --output-dir=gmap --gmapsupp" + tiles, &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_FALSE(reports_failure(log)) << log;
  EXPECT_TRUE(file_exists_at(dir.file("gmap/gmapsupp.img"))) << log;
}

TEST(SplitMkgmap, EmptyMapTextsCompile) {
  if (!have_mkgmap()) GTEST_SKIP() << "needs mkgmap";
  SplitDir dir;
  ToolResult r = run_tfg({"-E", "-k", "-o", dir.path, test_data("mapset.img"), test_data("typset.img"),
                          test_data("dem.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::set<std::string> texts = folder_names(dir.path);
  ASSERT_GE(texts.size(), 4u) << r.out;
  std::string files;
  for (const std::string &name : texts) files += " '" + name + "'";
  int status = 0;
  std::string log = run_in(dir.path, "mkgmap --output-dir=compiled" + files, &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_FALSE(reports_failure(log)) << log;
  // One tile per text, named by the map number the text gives.
  for (const std::string &name : texts) {
    std::string tile = name.substr(0, name.size() - 3) + ".img";
    EXPECT_TRUE(file_exists_at(dir.file("compiled/" + tile))) << tile << "\n" << log;
  }
}
