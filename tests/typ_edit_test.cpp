// TYP replacement (-x) and correction (-y), called directly on copies of the
// mkgmap-made mapset and on crafted containers; results are read back from
// the file bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "img/dates.h"
#include "edit/typ.h"
#include "edit_helpers.h"
#include "fixture.h"
#include "img/model.h"

namespace {

// A TYP file: common header of length 0x5B, the IDs, then patterned bytes.
std::vector<uint8_t> typ_bytes(size_t size, uint16_t family_id, uint16_t product_id, uint16_t code_page,
                               uint8_t seed) {
  // Bytes past the header follow seed + 7i + i/509 kept to 8 bits, so different seeds give
  // different contents; e.g. seed 9 at i = 0x5B gives 9 + 637 + 0 = 646, stored as 134.
  std::vector<uint8_t> d = common_header_subfile("TYP", 0x5B, size);
  for (size_t i = 0x5B; i < size; ++i) d[i] = (uint8_t)(seed + i * 7 + i / 509);
  // The code page and both IDs are written into the header after the pattern.
  fixture_put16(d, 0x15, code_page);
  fixture_put16(d, 0x2F, family_id);
  fixture_put16(d, 0x31, product_id);
  return d;
}

std::string write_typ(const std::vector<uint8_t> &bytes, const std::string &name) {
  // A fresh folder per call lets tests reuse a file name; containers are written this way too.
  std::string path = make_temp_dir() + "/" + name;
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

struct EditRun {
  int result;
  std::string printed;
};

// The run time is pinned so expect_replaced can check the header date: 2030 at 0x39, then 7, 14,
// 9, 8, 7 from 0x3B.
void fix_run_time() { g_run_time = RunTimestamp{2030, 7, 14, 9, 8, 7, 0}; }

// The TYP file stands behind the container in the input list.
EditRun replace_in(const std::string &container, const std::string &typ, uint32_t family_id = ANY_ID,
                   uint32_t product_id = ANY_ID) {
  Analysis c = analyse_path(container);
  Analysis t = analyse_path(typ);
  EXPECT_EQ(c.result, 1) << c.printed;
  EXPECT_EQ(t.file->kind, MapKind::typ);
  // Linking the TYP after the container puts them in the input list in that order.
  c.file->next = t.file;
  fix_run_time();
  EditRunState run;
  testing::internal::CaptureStdout();
  int result = replace_typ_everywhere(t.file, c.file, family_id, product_id, &run);
  // Output printed through stdio is flushed first so all of it reaches the captured text.
  fflush(stdout);
  return EditRun{result, testing::internal::GetCapturedStdout()};
}

// Everything a replacement must leave: the new TYP bytes under the new name,
// every other subfile and its blocks as before, no block listed twice, the
// run date in the header, the checksum byte kept, a file of whole blocks
// that the tool's own reader takes without complaint.
void expect_replaced(const std::vector<uint8_t> &before, const std::string &path, const std::string &old_name,
                     const std::string &new_name, const std::vector<uint8_t> &typ, uint8_t key = 0) {
  std::vector<uint8_t> after = bytes_of_file(path);
  // Both images go through the same reader; a non-empty problem means the edited layout cannot be
  // read.
  ImgLayout a = read_layout(after), b = read_layout(before);
  ASSERT_EQ(a.problem, "");
  const ImgEntry *t = find_entry(a, new_name + "TYP");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(entry_data(a, *t) == typ);
  if (old_name != new_name) {
    EXPECT_EQ(find_entry(a, old_name + "TYP"), nullptr);
  }
  EXPECT_EQ(a.subfiles.size(), b.subfiles.size());
  // Every subfile but the replaced TYP must keep its block numbers and its bytes, so growing the
  // TYP never moves another subfile.
  for (const ImgEntry &e : b.subfiles) {
    if (e.name == old_name + "TYP") continue;
    const ImgEntry *now = find_entry(a, e.name);
    ASSERT_NE(now, nullptr) << e.name;
    EXPECT_EQ(now->blocks, e.blocks) << e.name;
    EXPECT_TRUE(entry_data(a, *now) == entry_data(b, e)) << e.name;
  }
  // Header blocks and all subfile blocks go into one set; a number listed twice would leave the
  // set smaller than the count.
  std::set<uint32_t> used(a.header_blocks.begin(), a.header_blocks.end());
  size_t listed = a.header_blocks.size();
  for (const ImgEntry &e : a.subfiles) {
    used.insert(e.blocks.begin(), e.blocks.end());
    listed += e.blocks.size();
    // Each listed block must start inside the file.
    for (uint32_t block : e.blocks) EXPECT_LT((uint64_t)block * a.block_size, after.size());
  }
  EXPECT_EQ(used.size(), listed) << "a block is listed twice";
  EXPECT_EQ(after.size() % a.block_size, 0u);
  EXPECT_EQ(le16(after, 0x39), 2030u);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 0x3B, after.begin() + 0x40), (std::vector<uint8_t>{7, 14, 9, 8, 7}));
  // The year 2030 appears again at 0x0B as 130, its distance from 1900, with month 7 at 0x0A.
  EXPECT_EQ(after[0x0A], 7);
  EXPECT_EQ(after[0x0B], 130);
  // The byte sum of the file as stored (key applied) stays, as every other
  // edit keeps it.
  uint32_t sum_before = 0, sum_after = 0;
  // `before` and `after` hold decoded bytes; XOR with the key turns them back into the stored
  // bytes whose sums are compared. With key 0 they are summed as they are.
  for (uint8_t byte : before) sum_before += (uint8_t)(byte ^ key);
  for (uint8_t byte : after) sum_after += (uint8_t)(byte ^ key);
  EXPECT_EQ(sum_after % 256, sum_before % 256);
  // The 16-bit count at 0x63 times the block size must cover the file: a 20480-byte file of
  // 512-byte blocks needs at least 40. From 65536 blocks on the field cannot hold the count, so
  // only 0 is asked.
  EXPECT_GE(le16(after, 0x63) * a.block_size, after.size() < 65536u * a.block_size ? after.size() : 0);
  // The tool's own analysis of the result must succeed and print no line with "Wrong".
  Analysis check = analyse_path(path);
  EXPECT_EQ(check.result, 1);
  EXPECT_EQ(check.printed.find("Wrong"), std::string::npos) << check.printed;
}

// A container of a few subfiles with the TYP last; `spare` free entries
// follow it in the FAT (freed ones of a subfile whose blocks stay behind).
FixtureContainer typ_container(size_t typ_size, unsigned spare, uint8_t xor_key = 0) {
  FixtureLayout layout;
  layout.xor_key = xor_key;
  layout.subfiles.push_back({"00000001", "TRE", common_header_subfile("TRE", 0xBC, 1500)});
  layout.subfiles.push_back({"00000001", "RGN", common_header_subfile("RGN", 0x7D, 700)});
  // This TYP is FID 777, PID 2, code page 1250, the IDs the replacement tests use.
  layout.subfiles.push_back({"00000000", "TYP", typ_bytes(typ_size, 777, 2, 1250, 1)});
  for (unsigned i = 0; i < spare; ++i) layout.subfiles.push_back({"SPARE00" + std::to_string(i), "XYZ", {1, 2, 3}});
  FixtureContainer c = build_fixture(layout);
  // Each spare entry's 512 stored bytes are set to the key, so they decode to zeros: an entry
  // freed while its three data bytes stay in their block.
  for (unsigned i = 0; i < spare; ++i) {
    size_t at = c.entry_offsets[3 + i];
    memset(&c.bytes[at], xor_key, 512);
  }
  return c;
}

}  // namespace

// Sizes of 120 and 238 bytes fit in one 512-byte block, so the file keeps its size; 700 needs two
// blocks and 5000 needs ten, so blocks are added at the end.
TEST(TypReplace, MapsetTypReplacedBySmallerEqualAndLargerFiles) {
  struct Case {
    const char *what;
    size_t size;
    bool grows;
  } cases[] = {
      {"smaller, same block", 120, false},
      {"equal size", 238, false},
      {"larger, blocks beyond the end", 5000, true},
      {"larger by one block", 700, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on a fresh copy of the sample.
    std::string path = sample_copy("typset.img");
    std::vector<uint8_t> before = bytes_of_file(path);
    std::vector<uint8_t> typ = typ_bytes(c.size, 777, 2, 1252, 9);
    EditRun run = replace_in(path, write_typ(typ, "newstyle.typ"));
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.printed, "Map " + path + ", writing typ file.\n");
    // The new subfile name is the TYP file's base name, "newstyle".
    expect_replaced(before, path, "00TYPSET", "newstyle", typ);
    std::vector<uint8_t> after = bytes_of_file(path);
    EXPECT_EQ(after.size() > before.size(), c.grows);
    ImgLayout a = read_layout(after);
    // The replaced TYP keeps block 32, its old first block, and its second block is 35, the lowest
    // free one.
    EXPECT_EQ(find_entry(a, "newstyleTYP")->blocks[0], 32u) << "the first block stays";
    if (c.grows) {
      EXPECT_EQ(find_entry(a, "newstyleTYP")->blocks[1], 35u) << "lowest free block";
    }
  }
}

TEST(TypReplace, NoFreeEntryAfterTheTypLeavesTheFileUnchanged) {
  std::string path = sample_copy("typset.img");
  std::vector<uint8_t> before = bytes_of_file(path);
  // 241 blocks of data need a second FAT entry, since one entry's 480 slot bytes list 240 blocks;
  // with no free entry after the TYP nothing is written.
  EditRun run = replace_in(path, write_typ(typ_bytes(241 * 512, 777, 2, 1250, 3), "big.typ"));
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "Map " + path + ", no place to write typ file.\n");
  EXPECT_TRUE(bytes_of_file(path) == before);
}

TEST(TypReplace, OldBlockListReachingIntoTheHeaderIsNoPlace) {
  // The TYP's second block, damaged to a header block, must not take data.
  FixtureContainer c = typ_container(1000, 0);
  // The TYP's entry is the third; its block list starts 32 bytes in, and its second slot (offset
  // 2) is set to block 1, a header block. A 1000-byte TYP needs two blocks, so that slot would be
  // written.
  fixture_put16(c.bytes, c.entry_offsets[2] + 32 + 2, 1);
  std::string path = make_temp_dir() + "/damaged.img";
  write_whole_file(path, std::string(c.bytes.begin(), c.bytes.end()));
  EditRun run = replace_in(path, write_typ(typ_bytes(1000, 777, 2, 1250, 3), "new.typ"));
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "Map " + path + ", no place to write typ file.\n");
  EXPECT_TRUE(bytes_of_file(path) == c.bytes);
}

TEST(TypReplace, OtherFamilyOrFilteredTypLeavesTheContainerUnchanged) {
  std::string path = sample_copy("typset.img");
  std::vector<uint8_t> before = bytes_of_file(path);
  std::string other = write_typ(typ_bytes(300, 778, 2, 1250, 3), "other.typ");
  // A family no container holds is said, as a warning: the run would
  // otherwise end without a word about the file it was given.
  int warnings = g_warning_count;
  // With no filter and no TYP of FID 778 in the container, the run prints a warning and counts it
  // once.
  EXPECT_EQ(replace_in(path, other).printed,
            "\n== Warning: no map file holds a TYP subfile of FID 778, PID 2, file " + other +
                ".\n== no changes made.\n\n");
  EXPECT_EQ(g_warning_count, warnings + 1);
  std::string other_product = write_typ(typ_bytes(300, 777, 3, 1250, 3), "product.typ");
  EXPECT_NE(replace_in(path, other_product).printed.find("no map file holds a TYP subfile of FID 777, PID 3"),
            std::string::npos);
  std::string same = write_typ(typ_bytes(300, 777, 2, 1250, 3), "same.typ");
  // A filter that does not match the new TYP file's own IDs skips it without a word.
  EXPECT_EQ(replace_in(path, same, 778).printed, "") << "-f names another family";
  EXPECT_EQ(replace_in(path, same, 777, 3).printed, "") << "-f names another product";
  // None of the four runs changed the container.
  EXPECT_TRUE(bytes_of_file(path) == before);
}

TEST(TypReplace, GrowingIntoFreeEntriesAndShrinkingBackFreesThem) {
  struct Case {
    uint8_t key;
    unsigned spare;       // free entries after the TYP
    unsigned entries;     // the grown TYP's
  } cases[] = {
      // One spare entry stays in the kept FAT; of three, the kept FAT ends
      // at the TYP and the free ones are known only from the file.
      {0, 1, 2},
      {0, 3, 3},
      {0x5A, 3, 3},
  };
  for (const Case &k : cases) {
    uint8_t key = k.key;
    SCOPED_TRACE(std::to_string(key) + " " + std::to_string(k.spare));
    // The original TYP is 3000 bytes, six blocks, listed in one entry.
    FixtureContainer c = typ_container(3000, k.spare, key);
    std::string path = write_typ(c.bytes, "fixture.img");
    // The size is (entries − 1) × 240 + 1 full blocks plus 5 bytes: for 2 entries 241 × 512 + 5
    // bytes, 242 blocks, more than one entry's 240 slots but within two.
    std::vector<uint8_t> typ = typ_bytes(((k.entries - 1) * 240 + 1) * 512 + 5, 777, 2, 1250, 4);
    std::vector<uint8_t> before = c.bytes;
    // `before` is the decoded image; expect_replaced gets the key to compare sums of stored bytes.
    for (uint8_t &b : before) b ^= key;
    std::string typ_path = write_typ(typ, "grown.typ");
    EditRun run = replace_in(path, typ_path);
    EXPECT_EQ(run.result, 1) << run.printed;
    std::vector<uint8_t> plain = bytes_of_file(path);
    for (uint8_t &b : plain) b ^= key;
    // The decoded result goes to its own file, since read_layout and the header checks work on
    // plain bytes.
    std::string plain_path = write_typ(plain, "plain.img");
    // "grown" from grown.typ is padded with spaces to eight characters.
    expect_replaced(before, plain_path, "00000000", "grown   ", typ, key);
    ImgLayout a = read_layout(plain);
    const ImgEntry *t = find_entry(a, "grown   TYP");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->entry_offsets.size(), k.entries);
    // The first continuation entry takes the slot right after the TYP's own entry, the first spare
    // one.
    EXPECT_EQ(t->entry_offsets[1], c.entry_offsets[2] + 512);
    // Byte 0x11 of an entry holds its part number from 0, so the last of three holds 2.
    EXPECT_EQ(plain[t->entry_offsets[k.entries - 1] + 0x11], k.entries - 1) << "part number";
    // Only the first entry carries the subfile size; a continuation holds 0 at offset 12.
    EXPECT_EQ(le32(plain, t->entry_offsets[1] + 12), 0u) << "continuation size";

    // Back to one block: the continuation entries are freed, the slots after
    // the first block hold 0xFFFF.
    std::vector<uint8_t> small = typ_bytes(400, 777, 2, 1250, 5);
    // The 400-byte TYP needs a single block, so the earlier continuation entries are no longer
    // used.
    run = replace_in(path, write_typ(small, "small.typ"));
    EXPECT_EQ(run.result, 1) << run.printed;
    std::vector<uint8_t> shrunk = bytes_of_file(path);
    for (uint8_t &b : shrunk) b ^= key;
    ImgLayout s = read_layout(shrunk);
    const ImgEntry *st = find_entry(s, "small   TYP");
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(entry_data(s, *st) == small);
    EXPECT_EQ(st->blocks.size(), 1u);
    // The first entry's second block slot (0x20 + 2) ends its list with 0xFFFF.
    EXPECT_EQ(le16(shrunk, st->entry_offsets[0] + 0x22), 0xFFFFu);
    // A freed entry holds 32 zero bytes and every block slot 0xFF; the grown layout's offsets
    // still locate those entries.
    for (unsigned e = 1; e < k.entries; ++e) {
      size_t at = t->entry_offsets[e];
      EXPECT_EQ(std::vector<uint8_t>(shrunk.begin() + at, shrunk.begin() + at + 32), std::vector<uint8_t>(32, 0));
      EXPECT_EQ(std::vector<uint8_t>(shrunk.begin() + at + 32, shrunk.begin() + at + 512),
                std::vector<uint8_t>(480, 0xFF));
    }
    Analysis check = analyse_path(path);
    EXPECT_EQ(check.result, 1);
    EXPECT_EQ(check.printed.find("Wrong"), std::string::npos) << check.printed;
  }
}

TEST(TypReplace, InMemoryModelFollowsForASecondReplacement) {
  // Two TYP files of one family in the list: the second replacement works
  // on the FAT the first one left.
  FixtureContainer c = typ_container(3000, 3);
  std::string path = write_typ(c.bytes, "fixture.img");
  // 300 blocks need two entries and 700 need three, since two hold only 480, so the second run
  // must use an entry the first did not.
  std::vector<uint8_t> first = typ_bytes(300 * 512, 777, 2, 1250, 6), second = typ_bytes(700 * 512, 777, 2, 1250, 7);
  Analysis a = analyse_path(path);
  Analysis t1 = analyse_path(write_typ(first, "first.typ"));
  Analysis t2 = analyse_path(write_typ(second, "second.typ"));
  a.file->next = t1.file;
  t1.file->next = t2.file;
  fix_run_time();
  EditRunState run;
  testing::internal::CaptureStdout();
  // Both calls share one run state and the container's model; the second must see the entries and
  // blocks the first wrote.
  EXPECT_EQ(replace_typ_everywhere(t1.file, a.file, ANY_ID, ANY_ID, &run), 1);
  EXPECT_EQ(replace_typ_everywhere(t2.file, a.file, ANY_ID, ANY_ID, &run), 1);
  // The captured text is taken only to end capturing.
  testing::internal::GetCapturedStdout();
  expect_replaced(c.bytes, path, "00000000", "second  ", second);
}

TEST(TypReplace, NameOfAnotherSubfileIsRefused) {
  FixtureLayout layout;
  layout.subfiles.push_back({"00000000", "TYP", typ_bytes(400, 777, 2, 1250, 1)});
  layout.subfiles.push_back({"taken   ", "TYP", typ_bytes(400, 900, 2, 1250, 1)});
  FixtureContainer c = build_fixture(layout);
  std::string path = write_typ(c.bytes, "fixture.img");
  // "taken" from taken.typ pads to "taken   ", the name of the FID 900 TYP, so the FID 777 TYP
  // cannot take it.
  EditRun run = replace_in(path, write_typ(typ_bytes(400, 777, 2, 1250, 2), "taken.typ"));
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "Map " + path + ", subfile taken   .TYP already exists, typ file not written.\n");
  EXPECT_TRUE(bytes_of_file(path) == c.bytes);
}

TEST(TypReplace, MkgmapReadsTheEditedContainer) {
  if (!have_command("mkgmap")) GTEST_SKIP() << "needs mkgmap";
  std::string path = sample_copy("typset.img");
  std::vector<uint8_t> before = bytes_of_file(path);
  std::vector<uint8_t> typ = typ_bytes(5000, 777, 2, 1250, 9);
  ASSERT_EQ(replace_in(path, write_typ(typ, "NEWSTYLE.typ")).result, 1);
  std::string log;
  // mkgmap_accepts is given the edited image and must end with 0.
  EXPECT_EQ(mkgmap_accepts({path}, &log), 0) << log;

  // mkgmap's own container reader hands out every subfile's bytes.
  const char *jar = "/usr/share/mkgmap/mkgmap.jar";
  // The per-subfile check also needs the jar at that path and javac; without them the test ends
  // here as skipped.
  if (access(jar, R_OK) != 0 || system("command -v javac >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs javac";
  std::string dir = make_temp_dir();
  std::string source = std::string(TFG_TEST_DATA) + "/../java/ImgDump.java";
  // ImgDump is compiled against the mkgmap jar into dir/classes.
  ASSERT_EQ(system(("javac -d '" + dir + "/classes' -cp '" + jar + "' '" + source + "' >/dev/null 2>&1").c_str()), 0);
  std::string command = "java -cp '" + std::string(jar) + ":" + dir + "/classes' ImgDump '" + path + "' '" + dir +
                        "' > '" + dir + "/listing' 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << read_whole_file(dir + "/listing");
  // The listing must name the new subfile with its 5000 bytes, and its extracted file must hold
  // exactly the new TYP.
  EXPECT_NE(read_whole_file(dir + "/listing").find("NEWSTYLE.TYP 5000"), std::string::npos)
      << read_whole_file(dir + "/listing");
  EXPECT_TRUE(bytes_of_file(dir + "/NEWSTYLE.TYP") == typ);
  ImgLayout b = read_layout(before);
  for (const ImgEntry &e : b.subfiles) {
    if (e.name == "00TYPSETTYP") continue;
    // An 11-character entry name splits into 8 characters, a dot and the 3-character type to name
    // the extracted file.
    std::string name = e.name.substr(0, 8) + "." + e.name.substr(8);
    EXPECT_TRUE(bytes_of_file(dir + "/" + name) == entry_data(b, e)) << name;
  }
}

namespace {

EditRun correct(const std::string &path, TypCorrection request, uint32_t family_id = ANY_ID,
                uint32_t product_id = ANY_ID) {
  Analysis a = analyse_path(path);
  EXPECT_EQ(a.result, 1) << a.printed;
  // The warning count starts from 0 so a test can compare it with an absolute number.
  g_warning_count = 0;
  EditRunState run;
  testing::internal::CaptureStdout();
  int result = correct_typ(a.file, &request, family_id, product_id, &run);
  fflush(stdout);
  return EditRun{result, testing::internal::GetCapturedStdout()};
}

// The TYP bytes at 0x15 (code page) and 0x2F (Family ID, Product ID).
std::vector<uint32_t> typ_fields(const std::vector<uint8_t> &typ) {
  return {le16(typ, 0x15), le16(typ, 0x2F), le16(typ, 0x31)};
}

}  // namespace

// With parts 1 only the FID changes and PID 2 and code page 1250 stay; with parts 4 only the code
// page changes; the printed line gives the values after the change.
TEST(TypCorrect, ContainerTypGetsTheGivenParts) {
  struct Case {
    TypCorrection request;
    std::vector<uint32_t> fields;  // code page, Family ID, Product ID
    const char *line;
  } cases[] = {
      {{7, 4321, 2, 1252}, {1252, 4321, 2}, "FID 4321, PID 2, CP 1252"},
      {{1, 4321, 0, 0}, {1250, 4321, 2}, "FID 4321, PID 2, CP 1250"},
      {{4, 0, 0, 1257}, {1257, 777, 2}, "FID 777, PID 2, CP 1257"},
  };
  for (const Case &c : cases) {
    std::string path = sample_copy("typset.img");
    std::vector<uint8_t> before = bytes_of_file(path);
    EditRun run = correct(path, c.request);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.printed, "TYP correction: file " + path + ", " + c.line + "\n");
    std::vector<uint8_t> after = bytes_of_file(path);
    ImgLayout a = read_layout(after);
    const ImgEntry *t = find_entry(a, "00TYPSETTYP");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(typ_fields(entry_data(a, *t)), c.fields);
    EXPECT_EQ(sum_of(after) % 256, sum_of(before) % 256);
    // Beyond the code page and ID bytes only byte 15 of the image may change, while the byte sum
    // mod 256 must stay.
    std::vector<std::pair<size_t, size_t>> allowed = {{15, 1}};
    // subfile_ranges maps an offset within the TYP onto file ranges through its blocks.
    for (const auto &r : subfile_ranges(a, *t, 0x15, 2)) allowed.push_back(r);
    for (const auto &r : subfile_ranges(a, *t, 0x2F, 4)) allowed.push_back(r);
    EXPECT_TRUE(changes_outside(before, after, allowed).empty());
    // When the code page was not asked for, its byte stays as it was.
    if (!(c.request.parts & TYP_CODE_PAGE_GIVEN)) {
      EXPECT_EQ(after[t->blocks[0] * 512 + 0x15], before[t->blocks[0] * 512 + 0x15]);
    }
  }
}

TEST(TypCorrect, ScrambledContainerKeepsTheSumOfItsStoredBytes) {
  FixtureContainer c = typ_container(1000, 0, 0x5A);
  std::string path = make_temp_dir() + "/scrambled.img";
  write_whole_file(path, std::string(c.bytes.begin(), c.bytes.end()));
  EditRun run = correct(path, TypCorrection{7, 4321, 3, 1252});
  EXPECT_EQ(run.result, 1) << run.printed;
  std::vector<uint8_t> after = bytes_of_file(path);
  // The sum is taken over the stored, scrambled bytes; the image is then decoded with 0x5A to read
  // the fields.
  EXPECT_EQ(sum_of(after) % 256, sum_of(c.bytes) % 256);
  for (uint8_t &b : after) b ^= 0x5A;
  ImgLayout a = read_layout(after);
  const ImgEntry *t = find_entry(a, "00000000TYP");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(typ_fields(entry_data(a, *t)), (std::vector<uint32_t>{1252, 4321, 3}));
}

TEST(TypCorrect, SeparateTypFileWithAndWithoutFilter) {
  std::string path = sample_copy("typset.typ");
  std::vector<uint8_t> before = bytes_of_file(path);
  TypCorrection request{7, 4321, 2, 1250};
  // A family filter of 778 does not match the file's FID 777, so nothing is printed or written.
  EXPECT_EQ(correct(path, request, 778).printed, "");
  EXPECT_TRUE(bytes_of_file(path) == before);
  EditRun run = correct(path, request, 777, 2);
  EXPECT_EQ(run.printed, "TYP correction: file " + path + ", FID 4321, PID 2, CP 1250\n");
  std::vector<uint8_t> after = bytes_of_file(path);
  EXPECT_EQ(typ_fields(after), (std::vector<uint32_t>{1250, 4321, 2}));
  // A lone TYP file may change only at 0x15–0x16 and 0x2F–0x32; unlike a container, no other byte
  // is allowed.
  EXPECT_TRUE(changes_outside(before, after, {{0x15, 2}, {0x2F, 4}}).empty());
}

TEST(TypCorrect, TwoTypSubfilesNeedTheFilter) {
  FixtureLayout layout;
  layout.subfiles.push_back({"FIRSTTYP", "TYP", typ_bytes(400, 100, 1, 1250, 1)});
  layout.subfiles.push_back({"OTHERTYP", "TYP", typ_bytes(400, 200, 1, 1250, 2)});
  FixtureContainer c = build_fixture(layout);
  std::string path = write_typ(c.bytes, "two.img");
  TypCorrection request{3, 4321, 2, 0};
  EditRun run = correct(path, request);
  EXPECT_EQ(run.result, 1);
  // Two TYP subfiles and no filter: one warning, counted once since correct reset the count, and
  // no change.
  EXPECT_EQ(run.printed, "\n== Warning: multiple TYP subfile in file " + path + ".\n== no changes made.\n\n");
  EXPECT_EQ(g_warning_count, 1u);
  EXPECT_TRUE(bytes_of_file(path) == c.bytes);

  // FID 200 selects OTHERTYP; parts 3 sets FID and PID and keeps its code page 1250, while
  // FIRSTTYP keeps 100 and 1.
  run = correct(path, request, 200);
  EXPECT_EQ(run.printed, "TYP correction: file " + path + ", FID 4321, PID 2, CP 1250\n");
  ImgLayout a = read_layout(bytes_of_file(path));
  EXPECT_EQ(typ_fields(entry_data(a, *find_entry(a, "OTHERTYPTYP"))), (std::vector<uint32_t>{1250, 4321, 2}));
  EXPECT_EQ(typ_fields(entry_data(a, *find_entry(a, "FIRSTTYPTYP"))), (std::vector<uint32_t>{1250, 100, 1}));
  EXPECT_EQ(sum_of(a.bytes) % 256, sum_of(c.bytes) % 256);

  // Nothing but zeros asked: nothing to do.
  std::vector<uint8_t> now = bytes_of_file(path);
  // Parts 7 with every value 0 prints nothing and writes nothing.
  EXPECT_EQ(correct(path, TypCorrection{7, 0, 0, 0}, 200).printed, "");
  EXPECT_TRUE(bytes_of_file(path) == now);
}
