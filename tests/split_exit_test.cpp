// What a split run ends with when files could not be made: the folder it
// was told to write into is made, every file that can be made is made, and
// a run that left something out does not end with exit code 0.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>

#include "java_check.h"
#include "split_helpers.h"

namespace {

struct CommandCase {
  const char *option;
  std::string input;
  std::string made;  // a file the command writes
};

std::vector<CommandCase> split_commands() {
  return {{"-s", test_data("12340003.img"), "12340003.img"},
          {"-g", test_data("12340003.img"), "12340003.TRE"},
          {"-k", test_data("12340003.img"), "12340003.mp"},
          {"-G", test_data("mapset.img"), "FAM_1234.img"}};
}

// A map whose RGN subfile turns out to be no RGN while it is copied.
FixtureLayout good_then_broken_map() {
  std::vector<uint8_t> broken = typed_subfile("RGN", 5000, 3);
  memcpy(&broken[2], "BROKEN", 6);
  FixtureLayout layout;
  layout.subfiles = {{"11111111", "TRE", tre_subfile(11111111, kThreeLevels)},
                     {"22222222", "TRE", tre_subfile(22222222, kThreeLevels)},
                     {"22222222", "RGN", broken}};
  return layout;
}

}  // namespace

TEST(SplitExit, MissingOutputFolderIsMadeWithItsParents) {
  for (const CommandCase &c : split_commands()) {
    SCOPED_TRACE(c.option);
    SplitDir dir;
    std::string out = dir.file("a/b/tiles");
    ToolResult r = run_tfg({"-E", c.option, "-o", out, c.input});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(has_text(r.out, "error")) << r.out;
    EXPECT_TRUE(file_exists_at(out + "/" + c.made)) << r.out;
  }
}

// Files that cannot be created are each reported, the others still made,
// and the run ends with 4.
TEST(SplitExit, FilesThatCannotBeCreatedMakeTheRunFail) {
  for (const CommandCase &c : split_commands()) {
    SCOPED_TRACE(c.option);
    SplitDir dir;
    // A file where the folder should be: nothing can be created below it.
    write_whole_file(dir.file("plain"), "not a folder");
    ToolResult r = run_tfg({"-E", c.option, "-o", dir.file("plain"), c.input});
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_TRUE(has_text(r.out, "Create output file error, file " + dir.file("plain") + "/" + c.made + ".\n")) << r.out;
    EXPECT_EQ(read_whole_file(dir.file("plain")), "not a folder");
  }

  // One text of -k blocked by a folder of its name: the others are made.
  SplitDir dir;
  ASSERT_EQ(make_folder(dir.file("12340001.mp")), 0);
  ToolResult r = run_tfg({"-E", "-k", "-o", dir.path, test_data("mapset.img")});
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_TRUE(has_text(r.out, "Create output file error, file " + dir.file("12340001.mp") + ".\n")) << r.out;
  EXPECT_EQ(r.err, "tfg: " + dir.file("12340001.mp") + ": Is a directory\n");
  EXPECT_TRUE(file_exists_at(dir.file("12340002.mp")));
}

#ifndef _WIN32
TEST(SplitExit, EmptyMapTextsOnAFullDiskMakeTheRunFail) {
  SplitDir dir;
  make_folder(dir.file("out"));
  // No file may grow at all; standard output is a pipe, which the limit spares.
  int status = 0;
  std::string printed = run_capturing("sh -c \"ulimit -f 0; exec '" + std::string(TFG_BINARY) + "' -E -k -o '" +
                                          dir.file("out") + "' '" + test_data("mapset.img") + "'\" 2>&1",
                                      &status);
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 4) << printed;
  EXPECT_TRUE(has_text(printed, "Write error, file " + dir.file("out") + "/12340001.mp.\n")) << printed;
  EXPECT_TRUE(has_text(printed, "Writing: 12340002.mp\n")) << "the split goes on\n" << printed;
  EXPECT_EQ(folder_set(dir.file("out")), std::set<std::string>{}) << "no partial text, no temporary";
}
#endif

// Both decisions are taken before the first tile is written.
TEST(SplitExit, MapsetWithoutIdsOrNameWritesNothing) {
  SplitDir fixtures;
  FixtureLayout layout;
  layout.subfiles = {{"11110001", "TRE", tre_subfile(11110001, kThreeLevels)}};
  std::string unnamed = write_container(fixtures, "unnamed.img", layout);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {{{"-m", "Name", test_data("12340003.img")}, "FID missing, creating TDB aborted.\n"},
               {{"-f", "7", unnamed}, "Mapset name missing, creating TDB aborted.\n"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    SplitDir dir;
    std::vector<std::string> args = {"-E", "-S", "-o", dir.file("set")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult r = run_tfg(args);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_EQ(r.out, kBanner + c.message);
    EXPECT_EQ(folder_set(dir.path), std::set<std::string>{}) << "not even the folder";
  }
}

TEST(SplitExit, MapsetFilesThatCannotBeWrittenMakeTheRunFail) {
  struct Case {
    std::string blocked;
    std::vector<std::string> still_made;
  } cases[] = {{"mapset.mdx", {"install.bat", "uninstall.bat", "mapset.tdb"}},
               {"install.bat", {"mapset.mdx", "mapset.tdb"}},
               {"uninstall.bat", {"install.bat", "mapset.mdx", "mapset.tdb"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.blocked);
    SplitDir dir;
    ASSERT_EQ(make_folder(dir.file(c.blocked)), 0);
    ToolResult r = run_tfg({"-E", "-S", "-f", "1", "-m", "Set", "-o", dir.path, test_data("12340003.img")});
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_TRUE(has_text(r.out, "Create output file error, file " + dir.file(c.blocked) + ".\n")) << r.out;
    for (const std::string &name : c.still_made) EXPECT_TRUE(file_exists_at(dir.file(name))) << name;
  }
}

TEST(SplitExit, ListDropsAFileRemovedAfterFailingPartWay) {
  SplitDir dir;
  std::string input = write_container(dir, "in.img", good_then_broken_map());
  std::string out = dir.file("out");
  ToolResult r = run_tfg({"-E", "-s", "-t", "-o", out, input});
  EXPECT_EQ(r.exit_code, 4) << r.out;
  // The input's data are at fault, and the one line says so.
  EXPECT_TRUE(has_text(r.out, "Read, wrong data in file " + input + ".\n")) << r.out;
  EXPECT_FALSE(has_text(r.out, "Write error")) << r.out;
  EXPECT_EQ(folder_set(out), (std::set<std::string>{"11111111.img", "split.lst"}));
  EXPECT_EQ(read_whole_file(out + "/split.lst"), "11111111.img\n");
}

#ifndef _WIN32
// A link that leads nowhere is a taken name: the rename could not use it,
// and the split passes it over like any existing file.
TEST(SplitExit, NameTakenByADanglingLinkIsPassedOver) {
  SplitDir dir;
  ASSERT_EQ(symlink("nowhere", dir.file("12340001.img").c_str()), 0);
  ToolResult r = run_tfg({"-E", "-s", "-t", "-o", dir.path, test_data("mapset.img")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has_text(r.out, "Output file already exist, file " + dir.file("12340001.img") + ".\n")) << r.out;
  EXPECT_TRUE(file_exists_at(dir.file("12340002.img")));
  EXPECT_FALSE(has_text(read_whole_file(dir.file("split.lst")), "12340001.img"));
  char target[64] = {};
  EXPECT_EQ(readlink(dir.file("12340001.img").c_str(), target, sizeof target - 1), 7);
}
#endif

#ifndef _WIN32
// A file that the size limit (a full disk alike) cuts short costs only
// itself: the maps after it are still written, the message names the file
// being written, and the run ends with 4.
TEST(SplitExit, AMapTooLargeToWriteIsPassedOverAndTheOthersAreMade) {
  struct Case {
    const char *label;
    std::vector<std::string> options;
  } cases[] = {{"-s", {"-s"}}, {"-S", {"-S", "-f", "1", "-m", "Set"}}, {"-S -B", {"-S", "-B", "-f", "1", "-m", "Set"}}};
  SplitDir fixtures;
  FixtureLayout layout;
  layout.subfiles = {{"11111111", "TRE", tre_subfile(11111111, kThreeLevels)},
                     {"22222222", "TRE", tre_subfile(22222222, kThreeLevels)},
                     {"22222222", "RGN", typed_subfile("RGN", 200 * 1024, 1)},
                     {"33333333", "TRE", tre_subfile(33333333, kThreeLevels)}};
  std::string input = write_container(fixtures, "in.img", layout);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    SplitDir dir;
    std::string out = dir.file("out");
    std::string args;
    for (const std::string &option : c.options) args += option + " ";
    // The signal of the limit is ignored by tfg itself: the write fails with EFBIG.
    int status = 0;
    std::string printed = run_capturing("sh -c \"ulimit -f 100; exec '" + std::string(TFG_BINARY) + "' -E " + args +
                                            "-o '" + out + "' '" + input + "'\" 2>&1",
                                        &status);
    ASSERT_TRUE(WIFEXITED(status)) << printed;
    EXPECT_EQ(WEXITSTATUS(status), 4) << printed;
    // A bundle's map is a folder of files, written in the bundle's work folder.
    bool bundle = std::string(c.label) == "-S -B";
    std::string written = bundle ? "/22222222/22222222.RGN.\n" : "/22222222.img.\n";
    size_t error = printed.find("Write error, file " + out + "/");
    ASSERT_NE(error, std::string::npos) << printed;
    EXPECT_EQ(printed.substr(printed.find('\n', error) - written.size() + 1, written.size()), written) << printed;
    EXPECT_FALSE(has_text(printed, "Write error, file 22222222.")) << "a map is no file\n" << printed;
    if (!bundle) {
      EXPECT_TRUE(has_text(printed, "Write map  33333333 ->     33333333.img\n")) << "the split goes on\n" << printed;
      EXPECT_TRUE(file_exists_at(out + "/11111111.img"));
      EXPECT_TRUE(file_exists_at(out + "/33333333.img"));
      EXPECT_FALSE(file_exists_at(out + "/22222222.img"));
    } else {
      EXPECT_EQ(folder_set(out), std::set<std::string>{}) << "no bundle, no work folder";
    }
  }
}
#endif
