// The Family ID change (-w -F): on a joined mkgmap mapset of two families
// and on crafted containers with every place that carries the IDs.
#include <gtest/gtest.h>

#include "edit_helpers.h"
#include "io/bytes.h"

namespace {

// Replaces `from` by `to` where it stands as a whole number.
std::string replace_number(std::string text, const std::string &from, const std::string &to) {
  // A match counts only when neither neighbour is a digit, so "00001234" is left alone inside
  // "000012345". After a rejected match the search resumes past it, and after a replacement it
  // resumes past the inserted text, so a `to` that contains `from` is not rewritten again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    bool digit_before = at > 0 && isdigit((unsigned char)text[at - 1]);
    bool digit_after = at + from.size() < text.size() && isdigit((unsigned char)text[at + from.size()]);
    if (digit_before || digit_after) {
      at += from.size();
      continue;
    }
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Unlike replace_number, this takes every occurrence, even inside longer numbers. The search
// restarts after the inserted text, so replacing "a" by "aa" ends instead of looping.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The code page goes at 0x15 and the Family and Product IDs at 0x2F and 0x31. These are the same
// offsets the third test reads back with le16 from a real TYP file after the change.
std::vector<uint8_t> typ_of_family(uint16_t family_id, uint16_t product_id) {
  std::vector<uint8_t> d = common_header_subfile("TYP", 0x5B, 200);
  fixture_put16(d, 0x15, 1252);
  fixture_put16(d, 0x2F, family_id);
  fixture_put16(d, 0x31, product_id);
  return d;
}

// The QSI subfile is 64 zero bytes with its tag at the start and only a Family ID at 0x10. The
// expected list in the second test shows the reader reporting Product ID 0 for it.
std::vector<uint8_t> qsi_subfile(uint16_t family_id) {
  std::vector<uint8_t> d(64, 0);
  memcpy(d.data(), "QSI", 3);
  fixture_put16(d, 0x10, family_id);
  return d;
}

// Two families: maps 101 and 102 of family 500, map 201 of family 600, a TYP
// and a QSI of each, and MPS records for both.
std::vector<uint8_t> two_family_container(uint8_t xor_key) {
  FixtureLayout layout;
  // The second test builds this container with key 0 and with 0x5A, so every place is checked both
  // plain and scrambled.
  layout.xor_key = xor_key;
  // Each entry is name, type and contents. The MPS subfile holds one L record per map plus F and P
  // records passed as raw bytes, and id_places reads all of them at the same offsets.
  layout.subfiles = {
      {"00000101", "TRE", tre_subfile(188, 101, 500, 1)},
      {"00000102", "TRE", tre_subfile(188, 102, 500, 1)},
      {"00000201", "TRE", tre_subfile(188, 201, 600, 3)},
      {"00000500", "TYP", typ_of_family(500, 1)},
      {"00000600", "TYP", typ_of_family(600, 3)},
      {"00000500", "QSI", qsi_subfile(500)},
      {"00000600", "QSI", qsi_subfile(600)},
      {"MAKEGMAP", "MPS",
       joined({l_record(101, 500, 1), l_record(102, 500, 1), l_record(201, 600, 3), mps_record('F', {1, 0, 0xF4, 1, 'A', 0}),
               mps_record('F', {3, 0, 0x58, 2, 'B', 0}), mps_record('P', {1, 0, 0xF4, 1, 0, 0, 0, 0, 0, 0})})},
  };
  return build_fixture(layout).bytes;
}

// Family and Product ID of each place the reader finds, as "place:FID/PID".
std::vector<std::string> id_places(InputFile *file) {
  std::vector<std::string> places;
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    const Subfile &s = file->subfiles[i];
    // The 11 characters are the 8-character name followed by the 3-character type, as in
    // "00000101TRE".
    std::string name(s.name, 11);
    // Only the first TRE product record is read: family as 16 bits at offset 0, product as the
    // single byte at offset 2. That one byte is why a Product ID of 300 cannot be stored there in
    // the third test.
    if (s.tre != nullptr && s.tre->product.records != nullptr)
      places.push_back(name + ":" + std::to_string(get_u16(s.tre->product.records, s.tre->product.size, 0)) + "/" +
                       std::to_string(s.tre->product.records[2]));
    // In the crafted container, the subfiles with parsed IDs are the TYP and QSI ones, as the
    // expected list shows.
    if (s.data != nullptr)
      places.push_back(name + ":" + std::to_string(s.data->family_id) + "/" + std::to_string(s.data->product_id));
  }
  for (uint32_t i = 0; i < file->mps_record_count; ++i) {
    const MpsRecord &r = file->mps_records[i];
    // Every MPS record, whatever its type letter, has its family read at offset 5 and its product
    // at offset 3, both bounded by the record's length.
    places.push_back(std::string(1, (char)r.type) + ":" + std::to_string(get_u16(r.record, r.length, 5)) + "/" +
                     std::to_string(get_u16(r.record, r.length, 3)));
  }
  return places;
}

}  // namespace

TEST(FamilyIdChange, JoinedMkgmapMapsetOfTwoFamilies) {
  TempDir dir;
  ASSERT_EQ(run_tfg({"-E", "-j", "-o", "joined.img", test_data("typset.img"), test_data("mapset.img")}, dir.path)
                .exit_code,
            0);
  std::vector<uint8_t> before_bytes = bytes_of_file(dir.file("joined.img"));
  // This verbose listing is the baseline from which the expected listing after the change is
  // derived.
  std::string before = run_tfg({"-E", "-i", "-v", "joined.img"}, dir.path).out;
  ToolResult k_before = run_tfg({"-E", "-K", "joined.img", test_data("mapset.img")}, dir.path);
  // Before the change, the joined set and the original mapset share family 1234, so -K must report
  // a problem.
  EXPECT_FALSE(lines_starting(k_before.out, "Problem: Family ID 1234 ").empty()) << k_before.out;

  // -f 1234 restricts the change to family 1234, and -F 7000,2 sets both the new family and the
  // new product.
  ToolResult r = run_tfg({"-E", "-w", "-v", "-f", "1234", "-F", "7000,2", "joined.img"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(lines_starting(r.out, "  MPS L MAKEGMAP: ").size() + lines_starting(r.out, "  MPS L MAPSOURC: ").size(), 2u)
      << r.out;
  EXPECT_NE(r.out.find("New Family ID 7000, file joined.img, 4 places changed.\n"), std::string::npos) << r.out;

  // Every record that showed family 1234 shows 7000 (and product 2), nothing else changed.
  std::string expected = replace_all(before, "PID 1, FID 1234", "PID 2, FID 7000");
  expected = replace_all(expected, "   1  1234", "   2  7000");
  expected = replace_number(expected, "00001234", "00007000");
  // This guards against a vacuous comparison if none of the three patterns occurs in the listing.
  ASSERT_NE(expected, before);
  EXPECT_EQ(run_tfg({"-E", "-i", "-v", "joined.img"}, dir.path).out, expected);

  std::vector<uint8_t> after_bytes = bytes_of_file(dir.file("joined.img"));
  EXPECT_EQ(after_bytes.size(), before_bytes.size());
  // The change keeps the file size and the byte sum modulo 256.
  EXPECT_EQ(sum_of(after_bytes) % 256, sum_of(before_bytes) % 256);

  // -G still parts it into two families, now under the new ID.
  ASSERT_EQ(make_folder(dir.file("families")), 0);
  ASSERT_EQ(run_tfg({"-E", "-G", "-o", "families", "joined.img"}, dir.path).exit_code, 0);
  // The other family, 0777, keeps its own file, and only family 1234's file takes the new name.
  EXPECT_EQ(folder_names(dir.file("families")), (std::vector<std::string>{"FAM_0777.img", "FAM_7000.img"}));

  std::string log;
  // The mkgmap check runs only where mkgmap is installed.
  if (have_command("mkgmap")) {
    EXPECT_EQ(mkgmap_accepts({dir.file("joined.img")}, &log), 0) << log;
  }

  // Beside the other family's own file it no longer clashes once the map IDs move too.
  ASSERT_EQ(run_tfg({"-E", "-w", "-e", "+10000", "joined.img"}, dir.path).exit_code, 0);
  ToolResult k_after = run_tfg({"-E", "-K", "joined.img", test_data("mapset.img")}, dir.path);
  EXPECT_EQ(k_after.exit_code, 0) << k_after.out;
}

TEST(FamilyIdChange, CraftedPlacesFollowTheFilterAndKeepTheByteSum) {
  for (uint8_t key : {0, 0x5A}) {
    std::string path = write_temp(two_family_container(key), "two.img");
    std::vector<uint8_t> before = bytes_of_file(path);
    // -f 500 selects family 500 only. -F without a product keeps each place's own Product ID.
    ToolResult r = run_tfg({"-E", "-w", "-f", "500", "-F", "7000", path});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<uint8_t> after = bytes_of_file(path);
    EXPECT_EQ(sum_of(after) % 256, sum_of(before) % 256) << (int)key;
    Analysis a = analyse_path(path);
    ASSERT_EQ(a.result, 1) << a.printed;
    // -F with a Family ID alone keeps every Product ID.
    std::vector<std::string> expected = {
        "00000101TRE:7000/1", "00000102TRE:7000/1", "00000201TRE:600/3", "00000500TYP:7000/1", "00000500QSI:7000/0",
        "00000600TYP:600/3",  "00000600QSI:600/0",  "L:7000/1",          "L:7000/1",          "L:600/3",
        "F:7000/1",           "F:600/3",            "P:7000/1"};
    // Family 600's TRE, TYP, QSI, L and F places stay 600/3 or 600/0, while every place of family
    // 500 now reads 7000.
    EXPECT_EQ(id_places(a.file), expected) << (int)key;
  }
}

TEST(FamilyIdChange, AFileThatCannotTakeTheIdsIsLeftWholeAndTheOthersAreChanged) {
  TempDir dir;
  std::string crafted = dir.file("two.img");
  // The crafted container is copied next to the TYP file so that both are changed in one run.
  write_whole_file(crafted, read_whole_file(write_temp(two_family_container(0), "two.img")));
  std::string typ = dir.file("own.typ");
  write_whole_file(typ, read_whole_file(test_data("typset.typ")));
  std::vector<uint8_t> crafted_before = bytes_of_file(crafted);

  // A Product ID above 255 does not fit the TRE product records.
  ToolResult r = run_tfg({"-E", "-w", "-F", "7000,300", crafted, typ});
  // Exit code 4 comes with the crafted file left byte for byte as it was, while the TYP file in
  // the same run is still changed.
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_EQ(bytes_of_file(crafted), crafted_before);
  std::vector<uint8_t> typ_after = bytes_of_file(typ);
  EXPECT_EQ(le16(typ_after, 0x2F), 7000u);
  EXPECT_EQ(le16(typ_after, 0x31), 300u);
  // The TYP file's message gives the Product ID and no count of places.
  EXPECT_NE(r.out.find("New Family ID 7000, Product ID 300, file " + typ + ".\n"), std::string::npos) << r.out;
}

TEST(FamilyIdChange, JoinWarnsAboutOneFamilyForTwoMapsetsUntilOneIsGivenANewId) {
  TempDir dir;
  write_whole_file(dir.file("one.img"), read_whole_file(test_data("mapset.img")));
  write_whole_file(dir.file("two.img"), read_whole_file(test_data("mapset.img")));
  // Renaming the set and moving its map numbers leaves the Family ID as the only thing the two
  // copies share.
  ASSERT_EQ(run_tfg({"-E", "-w", "-m", "Other", "-e", "+1000", "two.img"}, dir.path).exit_code, 0);
  const std::string warning =
      "\n== Warning: Family ID 1234 in one.img and two.img for different mapsets.\n"
      "== Give one of them a new Family ID first: tfg -w -F FID two.img\n\n";
  struct Case {
    const char *output;
    bool warned;
  } cases[] = {{"first.img", true}, {"second.img", false}};
  for (const Case &c : cases) {
    if (!c.warned) {
      ASSERT_EQ(run_tfg({"-E", "-w", "-F", "4321", "two.img"}, dir.path).exit_code, 0);
    }
    ToolResult r = run_tfg({"-E", "-j", "-o", c.output, "one.img", "two.img"}, dir.path);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The warning and the closing "There were warnings" line appear together or not at all.
    EXPECT_EQ(r.out.find(warning) != std::string::npos, c.warned) << r.out;
    EXPECT_EQ(r.out.find("There were warnings") != std::string::npos, c.warned) << r.out;
  }
}

// The count of places is the number of places listed: a map named after its
// family is one place, however many subfiles (an index's MDR and SRT) and
// FAT entries carry its name; a product section of two records is two.
TEST(FamilyIdChange, CountOfPlacesIsTheNumberListed) {
  TempDir dir;
  ASSERT_EQ(run_tfg({"-E", "-j", "-o", "joined.img", test_data("typset.img"), test_data("mapset.img")}, dir.path)
                .exit_code,
            0);
  // The count is checked on a real joined mkgmap set and on the crafted container.
  for (const std::string &name : {dir.file("joined.img"), write_temp(two_family_container(0), "two.img")}) {
    SCOPED_TRACE(name);
    // Without -f, every family in the file is changed to 7000.
    ToolResult r = run_tfg({"-E", "-w", "-v", "-F", "7000", name});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    size_t listed = 0;
    // Only indented lines that show the arrow to the new ID count as listed places.
    for (const std::string &line : lines_starting(r.out, "  "))
      if (line.find(" -> FID 7000 ") != std::string::npos) ++listed;
    std::string total = "New Family ID 7000, file " + name + ", " + std::to_string(listed) +
                        " places changed.\n";
    // A zero count would make the total check pass trivially, so it is ruled out.
    EXPECT_GT(listed, 0u);
    EXPECT_NE(r.out.find(total), std::string::npos) << r.out;
  }
}
