// The split for MapSource (-S, -S -B) over a bundle, and the outputs it
// refuses before its first file: one that is an input, a bundle folder
// that is, holds or lies in an input bundle.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "java_check.h"
#include "split_helpers.h"

namespace {

// The sample mapset and its TYP written as a bundle below dir/made; the
// path of its .gmapi folder.
std::string sample_bundle(const SplitDir &dir) {
  ToolResult r = run_tfg({"-S", "-B", "-o", dir.file("made"), test_data("mapset.img"), test_data("sample.typ")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return dir.file("made/Sample Family.gmapi");
}

// Every file below a folder with its bytes, by path.

}  // namespace

// A bundle is an input of -S -B like the files it was made of: its maps,
// search index, TYP, IDs and name come back as they were. (The overview
// map and the TDB name each tile by its description, which a bundle does
// not keep.)
TEST(SplitMapsetInput, ABundleSplitAgainGivesTheSameMaps) {
  SplitDir dir;
  std::string bundle = sample_bundle(dir);
  std::string gmap = "Sample Family.gmap";
  for (const std::string &given : {bundle, bundle + "/" + gmap}) {
    SCOPED_TRACE(given);
    std::string out = dir.file("again");
    ToolResult r = run_tfg({"-S", "-B", "-o", out, given});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto before = tree_bytes(bundle), after = tree_bytes(out + "/Sample Family.gmapi");
    EXPECT_GE(before.size(), 15u);
    for (const auto &[path, bytes] : before) {
      if (path.find("/Product1/mapset") != std::string::npos) continue;  // overview and TDB
      ASSERT_EQ(after.count(path), 1u) << path;
      EXPECT_TRUE(after[path] == bytes) << path;
    }
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(folder_set(out), std::set<std::string>{"Sample Family.gmapi"}) << "no work folder, no temporary";
    remove_tree(out);
  }
}

// -S of a bundle writes the containers, TYP and mapset files that -S of
// its sources writes, the maps holding the same subfiles.
TEST(SplitMapsetInput, ABundleSplitForMapSourceGivesTheContainersOfItsSources) {
  SplitDir dir;
  std::string bundle = sample_bundle(dir);
  ToolResult direct = run_tfg({"-S", "-o", dir.file("direct"), test_data("mapset.img"), test_data("sample.typ")});
  ASSERT_EQ(direct.exit_code, 0) << direct.out;
  ToolResult again = run_tfg({"-S", "-o", dir.file("again"), bundle});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(folder_set(dir.file("again")), folder_set(dir.file("direct")));
  for (const std::string name : {"12340001.img", "12340002.img", "1234_mdr.img"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(subfiles_of(dir.file("again/" + name)) == subfiles_of(dir.file("direct/" + name)));
  }
  EXPECT_TRUE(bytes_of_file(dir.file("again/sample.typ")) == bytes_of_file(test_data("sample.typ")));
  EXPECT_TRUE(has_text(read_whole_file(dir.file("again/install.bat")), "FAMILY_1234\\1 ")) << "the IDs of Info.xml";
}

// An output folder that is, holds or lies in an input bundle would lose
// or change that bundle: it is refused before anything is written, and
// the bundle stays as it was.
TEST(SplitMapsetInput, AnOutputThatIsOrHoldsOrLiesInAnInputBundleIsRefused) {
  struct Case {
    const char *label;
    std::vector<std::string> command;  // before -o
    std::string output;                // below the test folder
    std::string input;                 // below the test folder
    std::string message;               // with the folder it names
  };
  const std::string is = "Output folder is one of the input folders, folder ";
  const std::string inside = "Output folder lies inside one of the input folders, folder ";
  std::vector<Case> cases = {
      {"-S -B into the bundle's own folder", {"-S", "-B"}, "made", "made/Sample Family.gmapi",
       is + "@made/Sample Family.gmapi."},
      {"-S -B, the .gmap given", {"-S", "-B"}, "made", "made/Sample Family.gmapi/Sample Family.gmap",
       is + "@made/Sample Family.gmapi."},
      {"-S -B, a bundle holding the input", {"-S", "-B"}, "held", "held/Sample Family.gmapi/inner/Sample Family.gmap",
       is + "@held/Sample Family.gmapi."},
      {"-S -B into the bundle", {"-S", "-B"}, "made/Sample Family.gmapi", "made/Sample Family.gmapi",
       inside + "@made/Sample Family.gmapi."},
      {"-S -B into a map folder", {"-S", "-B"}, "made/Sample Family.gmapi/Sample Family.gmap/Product1",
       "made/Sample Family.gmapi", inside + "@made/Sample Family.gmapi/Sample Family.gmap/Product1."},
      {"-S into the bundle", {"-S"}, "made/Sample Family.gmapi/Sample Family.gmap", "made/Sample Family.gmapi",
       inside + "@made/Sample Family.gmapi/Sample Family.gmap."},
      {"-S into a new folder in it", {"-S"}, "made/Sample Family.gmapi/new", "made/Sample Family.gmapi",
       inside + "@made/Sample Family.gmapi/new."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    SplitDir dir;
    sample_bundle(dir);
    if (c.output == "held") {
      ASSERT_EQ(make_folders(dir.file("held/Sample Family.gmapi/inner")), 0);
      std::filesystem::rename(fs_path(dir.file("made/Sample Family.gmapi/Sample Family.gmap")),
                              fs_path(dir.file("held/Sample Family.gmapi/inner/Sample Family.gmap")));
    }
    auto before = tree_bytes(dir.path);
    std::set<std::string> names = tree_of(dir.path);
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"-o", dir.file(c.output), dir.file(c.input)});
    ToolResult r = run_tfg(args);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    std::string message = c.message;
    message.replace(message.find('@'), 1, dir.path + "/");
    EXPECT_TRUE(has_text(r.out, message + "\n")) << r.out;
    EXPECT_TRUE(tree_bytes(dir.path) == before) << "nothing written, nothing lost";
    EXPECT_EQ(tree_of(dir.path), names) << "no folder, no temporary";
  }
}

// A name that -S would write and that is one of its inputs is refused
// before the first file, not when the split reaches it.
TEST(SplitMapsetInput, AnOutputNameThatIsAnInputIsRefusedBeforeAnyFile) {
  struct Case {
    const char *label;
    std::string input;  // the sample mapset, copied under this name into the output folder
    std::vector<std::string> options;
  } cases[] = {{"the overview map", "mapset.img", {}},
               {"the overview map renamed by -n", "tiles.img", {"-n", "tiles"}},
               {"a tile of the input", "12340001.img", {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    SplitDir dir;
    write_whole_file(dir.file(c.input), read_whole_file(test_data("mapset.img")));
    std::vector<std::string> args = {"-E", "-S"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", ".", c.input});
    ToolResult r = run_tfg(args, dir.path);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    // The sample's search index is a device's, which a MapSource set leaves out.
    EXPECT_EQ(r.out, kBanner + "== Warning: Search index 00001234 in " + c.input +
                         " is made for a device, not for MapSource: left out.\nOutput file is one of the input files, file ./" +
                         c.input + ".\n");
    EXPECT_EQ(folder_set(dir.path), std::set<std::string>{c.input}) << "no tile written";
    EXPECT_EQ(read_whole_file(dir.file(c.input)), read_whole_file(test_data("mapset.img")));
  }
}
