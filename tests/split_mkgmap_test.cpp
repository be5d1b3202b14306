// Split outputs handed to an independent map compiler: mkgmap takes the
// containers of -s as input tiles and compiles the texts of -k. Skipped
// where mkgmap is not installed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "java_check.h"
#include "split_helpers.h"

namespace {

// Runs a shell command from inside the folder and returns everything it printed: the trailing 2>&1
// folds mkgmap's error stream into the captured log, and the single quotes keep a folder path with
// spaces as one argument to cd.
std::string run_in(const std::string &folder, const std::string &command, int *status) {
  return run_capturing("cd '" + folder + "' && " + command + " 2>&1", status);
}

// Any of the three markers fails the log, and so does a log without the zero-ExitExceptions
// summary line, so a run that stops before printing that summary counts as a failure even if it
// exits 0.
bool reports_failure(const std::string &log) {
  return has_text(log, "SEVERE") || has_text(log, "ERROR") || has_text(log, "Exception:") ||
         !has_text(log, "Number of ExitExceptions: 0");
}

}  // namespace

// Containers written by -s from the map set and the TYP set go to mkgmap as input tiles; the test
// passes only when mkgmap exits 0, logs no failure and writes gmap/gmapsupp.img.
TEST(SplitMkgmap, SplitTilesMakeAGmapsupp) {
  if (!have_command("mkgmap")) GTEST_SKIP() << "needs mkgmap";
  SplitDir dir;
  ToolResult r = run_tfg({"-E", "-s", "-o", dir.path, test_data("mapset.img"), test_data("typset.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string tiles;
  // Only names ending in .img are passed on, each single-quoted; data files that the split also
  // writes into the folder are left out of the mkgmap command.
  for (const std::string &name : folder_set(dir.path))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".img") tiles += " '" + name + "'";
  int status = 0;
  std::string log = run_in(dir.path, "mkgmap --output-dir=gmap --gmapsupp" + tiles, &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_FALSE(reports_failure(log)) << log;
  EXPECT_TRUE(file_exists_at(dir.file("gmap/gmapsupp.img"))) << log;
}

// Renumbered maps stay maps that a compiler takes: -w -e, then -s, then mkgmap.
TEST(SplitMkgmap, TilesOfARenumberedMapsetMakeAGmapsupp) {
  if (!have_command("mkgmap")) GTEST_SKIP() << "needs mkgmap";
  SplitDir dir;
  std::string mapset = dir.file("mapset.img");
  write_whole_file(mapset, read_whole_file(test_data("mapset.img")));
  // -w -e 500 rewrites the copied map set in place, so the split below must name its tiles from
  // the new numbers, 00000500 and 00000501, rather than the sample's own.
  ToolResult r = run_tfg({"-E", "-w", "-e", "500", mapset});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  make_folder(dir.file("tiles"));
  r = run_tfg({"-E", "-s", "-o", dir.file("tiles"), mapset});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::set<std::string> names = folder_set(dir.file("tiles"));
  EXPECT_TRUE(names.count("00000500.img") && names.count("00000501.img")) << r.out;
  int status = 0;
  std::string log = run_in(dir.file("tiles"), "mkgmap --output-dir=gmap --gmapsupp 00000500.img 00000501.img", &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_FALSE(reports_failure(log)) << log;
  EXPECT_TRUE(file_exists_at(dir.file("tiles/gmap/gmapsupp.img"))) << log;
}

// The -k texts of three inputs (maps, TYPs, DEM) are compiled; at least four texts are expected,
// and each must become one tile.
TEST(SplitMkgmap, EmptyMapTextsCompile) {
  if (!have_command("mkgmap")) GTEST_SKIP() << "needs mkgmap";
  SplitDir dir;
  ToolResult r = run_tfg({"-E", "-k", "-o", dir.path, test_data("mapset.img"), test_data("typset.img"),
                          test_data("dem.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::set<std::string> texts = folder_set(dir.path);
  ASSERT_GE(texts.size(), 4u) << r.out;
  std::string files;
  for (const std::string &name : texts) files += " '" + name + "'";
  int status = 0;
  std::string log = run_in(dir.path, "mkgmap --output-dir=compiled" + files, &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_FALSE(reports_failure(log)) << log;
  // One tile per text, named by the map number the text gives.
  for (const std::string &name : texts) {
    // Drops the last three characters of a text's name, its ".mp" extension, and adds ".img": a
    // text 12340001.mp should compile to compiled/12340001.img.
    std::string tile = name.substr(0, name.size() - 3) + ".img";
    EXPECT_TRUE(file_exists_at(dir.file("compiled/" + tile))) << tile << "\n" << log;
  }
}
