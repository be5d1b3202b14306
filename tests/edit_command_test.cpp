// The label case and TYP edits as a user runs them, through -w.
#include <gtest/gtest.h>

#include "edit_helpers.h"

namespace {

// Searches the raw container bytes for the text, so a label is found wherever its subfile lies,
// whether or not it is split across blocks.
bool holds(const std::vector<uint8_t> &bytes, const std::string &text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Returns the first subfile whose name ends in TYP, as a pointer into img.subfiles, valid only
// while that layout lives; nullptr when there is none.
const ImgEntry *typ_entry(const ImgLayout &img) {
  for (const ImgEntry &e : img.subfiles)
    if (e.name.substr(8) == "TYP") return &e;
  return nullptr;
}

}  // namespace

TEST(EditCommand, LabelCaseThroughTheDriver) {
  struct Case {
    std::string option, present, gone;
  } cases[] = {{"-1", "Rue De La Paix", "RUE DE LA PAIX"}, {"-l", "a4-west", "A4-WEST"}, {"-L", "BOIS DE LA PAIX", "Bois De La Paix"}};
  for (const Case &c : cases) {
    // A fresh copy for each case, so one option's edit never shows up under the next.
    std::string path = sample_copy("labels.img");
    ToolResult r = run_tfg({"-E", "-w", "-v", c.option, path});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("  Map 55500005 labels modified.\n"), std::string::npos) << r.out;
    std::vector<uint8_t> after = bytes_of_file(path);
    EXPECT_TRUE(holds(after, c.present)) << c.option;
    EXPECT_FALSE(holds(after, c.gone)) << c.option;
  }
}

TEST(EditCommand, TypCorrectionAndReplacementThroughTheDriver) {
  std::string path = sample_copy("typset.img");
  // The three values land in the TYP header as 16-bit little-endian numbers: 1252 at 0x15, 4321 at
  // 0x2F and 2 at 0x31, as checked below.
  ToolResult r = run_tfg({"-E", "-w", "-y", "4321,2,1252", path});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ImgLayout img = read_layout(bytes_of_file(path));
  const ImgEntry *typ = typ_entry(img);
  ASSERT_NE(typ, nullptr);
  std::vector<uint8_t> data = entry_data(img, *typ);
  EXPECT_EQ(le16(data, 0x15), 1252u);
  EXPECT_EQ(le16(data, 0x2F), 4321u);
  EXPECT_EQ(le16(data, 0x31), 2u);

  // A TYP file of that family, larger than the old subfile, takes its place.
  std::vector<uint8_t> replacement = data;
  // The replacement is 3000 bytes longer than the old subfile, so the container has to grow to
  // hold it.
  replacement.resize(data.size() + 3000, 0x5A);
  std::string typ_path = make_temp_dir() + "/newstyle.typ";
  write_whole_file(typ_path, std::string(replacement.begin(), replacement.end()));
  r = run_tfg({"-E", "-w", "-x", typ_path, path});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  img = read_layout(bytes_of_file(path));
  // Fetched again because the earlier pointer pointed into the layout that was just replaced.
  typ = typ_entry(img);
  ASSERT_NE(typ, nullptr);
  EXPECT_TRUE(entry_data(img, *typ) == replacement);
  EXPECT_EQ(img.problem, "");
}

TEST(EditCommand, TypReplacementGoesOnPastAContainerThatCannotBeWritten) {
  if (!write_access_can_be_taken()) GTEST_SKIP() << "no user here is kept from writing a read-only file";
  std::string dir = make_temp_dir();
  std::string locked = dir + "/locked.img", open = dir + "/open.img", typ_path = dir + "/newstyle.typ";
  write_whole_file(locked, read_whole_file(test_data("typset.img")));
  write_whole_file(open, read_whole_file(test_data("typset.img")));
  // The run may go as an unprivileged user, so this container must be writable by others.
  chmod(open.c_str(), 0666);  // writable for whoever runs the tool
  std::vector<uint8_t> locked_before = bytes_of_file(locked);
  ImgLayout img = read_layout(locked_before);
  std::vector<uint8_t> replacement = entry_data(img, *typ_entry(img));
  replacement.resize(replacement.size() + 1000, 0x33);
  write_whole_file(typ_path, std::string(replacement.begin(), replacement.end()));
  chmod(typ_path.c_str(), 0644);
  // The unwritable container comes first, so the run must go past its failure to reach the second.
  ToolResult r = run_tfg_without_write_access({"-E", "-w", "-x", typ_path, locked, open}, locked);
  chmod(locked.c_str(), 0644);
  // Exit code 4 here stands for a skipped container while the rest of the run still finished.
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_NE(r.out.find("Open error, file " + locked + ".\n"), std::string::npos) << r.out;
  EXPECT_TRUE(bytes_of_file(locked) == locked_before);
  ImgLayout after = read_layout(bytes_of_file(open));
  ASSERT_NE(typ_entry(after), nullptr);
  EXPECT_TRUE(entry_data(after, *typ_entry(after)) == replacement) << "the next container is still changed";
}
