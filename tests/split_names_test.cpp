// Names read from inside an input never make a split write outside its
// output folder, whatever bytes they hold.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "split/split_maps.h"
#include "split_helpers.h"

namespace {

std::string bytes_name(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += (char)b;
  return s;
}

// A container whose FAT names try to climb out of the folder or hold bytes
// no file name may hold.
FixtureLayout hostile_layout() {
  FixtureLayout layout;
  layout.subfiles = {
      {"../../x ", "DAT", plain_subfile(100, 1)},
      {"a/b     ", "DAT", plain_subfile(101, 2)},
      {"..      ", "DAT", plain_subfile(102, 3)},
      {".       ", "DAT", plain_subfile(103, 4)},
      {".       ", "   ", plain_subfile(104, 5)},
      {"NAME    ", "X/Y", plain_subfile(105, 6)},
      {"..\\..\\w ", "DAT", plain_subfile(106, 7)},
      {bytes_name({'A', 1, 2, 3, 4, 5, 6, 'Z'}), "DAT", plain_subfile(107, 8)},
      {bytes_name({'B', 7, 8, 9, 10, 11, 12, 'Z'}), "DAT", plain_subfile(108, 9)},
      {bytes_name({'C', 13, 14, 15, 16, 17, 18, 'Z'}), "DAT", plain_subfile(109, 10)},
      {bytes_name({'D', 19, 20, 21, 22, 23, 24, 'Z'}), "DAT", plain_subfile(110, 11)},
      {bytes_name({'E', 25, 26, 27, 28, 29, 30, 'Z'}), bytes_name({'Q', 31, 'Q'}), plain_subfile(111, 12)},
      {bytes_name({'F', 0x7F, '"', '*', '?', 'x', 'y', 'Z'}), "DAT", plain_subfile(112, 13)},
      {"../../k ", "TRE", tre_subfile(0, kThreeLevels)},
  };
  return layout;
}

}  // namespace

TEST(SplitNames, SafeFileNameTable) {
  const std::pair<std::string, std::string> cases[] = {
      {".", "_"},           {"..", "__"},          {"...", "___"},       {"a..b", "a__b"},
      {"a.b", "a.b"},       {".hidden", ".hidden"}, {"../../x", "______x"}, {"a/b", "a_b"},
      {"a\\b", "a_b"},      {"X/Y", "X_Y"},        {"q\"*?", "q___"},       {"c:<x>|", "c__x__"},    {std::string("\x01\x1f\x7f", 3), "___"},
      {"\xe9t\xe9", "\xe9t\xe9"},  // bytes above 0x7F are kept
      {std::string("a\0b", 3), "a_b"},
  };
  for (const auto &[in, expected] : cases) {
    std::vector<char> name(in.begin(), in.end());
    name.push_back(0);
    safe_file_name(name.data(), in.size());
    EXPECT_EQ(std::string(name.data(), in.size()), expected) << in;
  }
}

TEST(SplitNames, HostileFatNamesStayInTheOutputFolder) {
  SplitDir dir;
  std::string input = write_container(dir, "in.img", hostile_layout());
  std::string deep = dir.file("a/b/c");
  ASSERT_EQ(make_folders(deep), 0);
  std::set<std::string> outside_before = tree_of(dir.path);

  struct Run {
    const char *command;
    std::set<std::string> created;
  };
  const Run runs[] = {
      // Two maps named "." follow one another: the second is the repeat.
      {"-s",
       {"______x.DAT", "a_b.DAT", "__.DAT", "_.DAT", "_-1.dat", "NAME.X_Y", "______w.DAT", "A______Z.DAT",
        "B______Z.DAT", "C______Z.DAT", "D______Z.DAT", "E______Z.Q_Q", "F____xyZ.DAT", "______k.img", "split.lst"}},
      // Name, dot and type together: "." with a blank type would be "..".
      {"-g",
       {"______x.DAT", "a_b.DAT", "___DAT", "__DAT", "__", "NAME.X_Y", "______w.DAT", "A______Z.DAT", "B______Z.DAT",
        "C______Z.DAT", "D______Z.DAT", "E______Z.Q_Q", "F____xyZ.DAT", "______k.TRE", "split.lst"}},
      {"-k", {"______k.mp"}},
  };
  for (const Run &run : runs) {
    SCOPED_TRACE(run.command);
    std::string out = deep + "/" + (run.command + 1);
    ASSERT_EQ(make_folder(out), 0);
    std::vector<std::string> args = {"-E", run.command, "-o", out, input};
    if (std::string(run.command) != "-k") args.insert(args.begin() + 2, "-t");
    ToolResult r = run_tfg(args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(folder_set(out), run.created) << r.out;
    // Nothing appeared anywhere else, and no name climbed out of a folder.
    for (const std::string &path : tree_of(dir.path)) {
      if (outside_before.count(path)) continue;
      std::string folder = "/a/b/c/";
      size_t slash = path.find('/', folder.size());
      bool in_an_output = path.compare(0, folder.size(), folder) == 0 && slash != std::string::npos &&
                          (slash + 1 == path.size() || path.find('/', slash + 1) == std::string::npos);
      EXPECT_TRUE(in_an_output) << path;
    }
  }

  // The names inside the written containers stay as they were read.
  std::string out = deep + "/s2";
  ASSERT_EQ(make_folder(out), 0);
  FixtureLayout layout;
  layout.subfiles = {{"../../k ", "TRE", tre_subfile(0, kThreeLevels)}, {"../../k ", "RGN", typed_subfile("RGN", 99, 1)}};
  std::string tile = write_container(dir, "tile.img", layout);
  ASSERT_EQ(run_tfg({"-E", "-s", "-o", out, tile}).exit_code, 0);
  ASSERT_EQ(folder_set(out), std::set<std::string>{"______k.img"});
  ImgLayout img = read_layout(bytes_of_file(out + "/______k.img"));
  expect_sound_container(img);
  EXPECT_EQ(entry_names(img), (std::vector<std::string>{"../../k RGN", "../../k TRE"}));
}
