// The label case change, called directly on copies of mkgmap-made tiles; the
// labels are read back from each map's LBL label section in the file bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>

#include "edit/label_case.h"
#include "edit_helpers.h"
#include "img/model.h"
#include "io/update.h"
#include "msg/codepage.h"

namespace {

struct LabelSectionPlace {
  const ImgEntry *lbl = nullptr;
  size_t offset = 0;
  size_t length = 0;
};

LabelSectionPlace label_place(const ImgLayout &img, const std::string &map_name) {
  LabelSectionPlace place;
  place.lbl = find_entry(img, map_name + "LBL");
  if (place.lbl == nullptr) return place;
  std::vector<uint8_t> data = entry_data(img, *place.lbl);
  place.offset = le32(data, 0x15);
  place.length = le32(data, 0x19);
  return place;
}

// The labels of a map as the file holds them, split at the zero bytes.
std::vector<std::string> labels_of(const std::string &path, const std::string &map_name) {
  ImgLayout img = read_layout(bytes_of_file(path));
  LabelSectionPlace place = label_place(img, map_name);
  std::vector<std::string> labels;
  if (place.lbl == nullptr) return labels;
  std::vector<uint8_t> data = entry_data(img, *place.lbl);
  std::string current;
  for (size_t i = place.offset; i < place.offset + place.length; ++i) {
    if (data[i] != 0) {
      current += (char)data[i];
    } else if (!current.empty()) {
      labels.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) labels.push_back(current);
  return labels;
}

bool has_label(const std::vector<std::string> &labels, const std::string &label) {
  for (const std::string &l : labels)
    if (l == label) return true;
  return false;
}

struct EditRun {
  int result;
  std::string printed;
};

// `meanwhile` runs between the analysis and the edit.
EditRun change_case_of(const std::string &path, LabelCase mode, bool verbose = false, IdsGiven ids_given = IdsGiven::none,
                       uint32_t family_id = 0, const std::function<void()> &meanwhile = nullptr) {
  Analysis a = analyse_path(path);
  EXPECT_EQ(a.result, 1) << a.printed;
  // The file damaged meanwhile stands for one that fails to read: the check
  // that refuses a file changed since the analysis is left out of the way.
  if (meanwhile) {
    meanwhile();
    a.file->identity.known = false;
  }
  EditSettings settings;
  settings.label_case = mode;
  settings.verbose = verbose;
  settings.filter_ids_given = ids_given;
  settings.filter_family_id = family_id;
  EditRunState state;
  testing::internal::CaptureStdout();
  int result = change_label_case(a.file, settings, &state);
  fflush(stdout);
  return EditRun{result, testing::internal::GetCapturedStdout()};
}

// Places the label case change may touch: the label sections and the
// checksum byte.
std::vector<std::pair<size_t, size_t>> label_ranges(const std::vector<uint8_t> &bytes,
                                                    const std::vector<std::string> &maps) {
  ImgLayout img = read_layout(bytes);
  std::vector<std::pair<size_t, size_t>> ranges = {{15, 1}};
  for (const std::string &map : maps) {
    LabelSectionPlace place = label_place(img, map);
    if (place.lbl == nullptr) continue;
    for (const auto &r : subfile_ranges(img, *place.lbl, place.offset, place.length)) ranges.push_back(r);
  }
  return ranges;
}

std::string joined_of(const std::vector<std::string> &inputs) {
  std::string out = make_temp_dir() + "/joined.img";
  std::vector<std::string> args = {"-E", "-j", "-o", out};
  args.insert(args.end(), inputs.begin(), inputs.end());
  ToolResult r = run_tfg(args);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return out;
}


// A container of one map whose LBL label section, at 0x200, holds `labels`
// under the code page, in blocks of 512 << block_exponent bytes.
FixtureContainer label_container(const std::string &labels, unsigned code_page, unsigned block_exponent) {
  std::vector<uint8_t> lbl = common_header_subfile("LBL", 0xB0, 0x200 + labels.size());
  fixture_put32(lbl, 0x15, 0x200);
  fixture_put32(lbl, 0x19, (uint32_t)labels.size());
  lbl[0x1E] = 9;
  fixture_put16(lbl, 0xAA, code_page);
  memcpy(&lbl[0x200], labels.data(), labels.size());
  FixtureLayout layout;
  layout.block_exponent = block_exponent;
  layout.subfiles.push_back({"00000001", "TRE", common_header_subfile("TRE", 0xBC, 700)});
  layout.subfiles.push_back({"00000001", "LBL", lbl});
  return build_fixture(layout);
}

// The label section of map 00000001 as the file holds it.
std::string label_section_of(const std::string &path) {
  ImgLayout img = read_layout(bytes_of_file(path));
  LabelSectionPlace place = label_place(img, "00000001");
  if (place.lbl == nullptr) return "";
  std::vector<uint8_t> data = entry_data(img, *place.lbl);
  return std::string(data.begin() + place.offset, data.begin() + place.offset + place.length);
}

// Labels of every length, with words the word rule treats apart (numerals,
// apostrophes, numbers with a hyphen), so that pieces and blocks end inside
// them: each label once for every count of 'A's in front.
std::string varied_labels(size_t size) {
  static const char *const names[] = {"JANA PAW\xa3""A II", "MCDONALD'S", "3-GO MAJA", "XXXVIII LO", "MIX CIVIC DILL",
                                      "PLAC I ARMII", "ROCK'N'ROLL", "XXXVIIII", "ULICA 1-SZA XIV"};
  std::string text;
  for (size_t k = 0; text.size() < size; ++k) {
    text += std::string(k % 13, 'A') + " " + names[k % 9];
    text += '\0';
  }
  text.resize(size);
  return text;
}

std::string converted(const std::string &text, LabelCase mode, unsigned code_page) {
  std::string out = text;
  EXPECT_EQ(convert_case(mode, (uint8_t *)out.data(), out.size(), code_page), 1);
  return out;
}

#ifndef _WIN32
// Runs the tool under GNU time, which starts it from its own small process:
// a child started from this test process would be charged with the test
// process's own peak. Its peak resident memory in KiB, and its exit code;
// -1 when it could not be measured.
long peak_memory_of_run(const std::vector<std::string> &args, int *exit_code) {
  std::string dir = make_temp_dir();
  std::string command = "/usr/bin/time -f %M -o '" + dir + "/peak' '" TFG_BINARY "'";
  for (const std::string &a : args) command += " '" + a + "'";
  int status = system((command + " >/dev/null 2>&1").c_str());
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string peak = read_whole_file(dir + "/peak");
  // A run that fails adds a line before the figure.
  size_t last = peak.find_last_not_of("\n");
  if (last == std::string::npos) return -1;
  size_t start = peak.find_last_of('\n', last);
  return atol(peak.c_str() + (start == std::string::npos ? 0 : start + 1));
}
#endif

}  // namespace

TEST(LabelCase, ModesOnCapitalLabels) {
  struct Case {
    LabelCase mode;
    std::vector<std::string> expected;
  } cases[] = {
      {LabelCase::words, {"Rue De La Paix", "A4-West", "4th Ave", "Bois De La Paix", "Labelville", "Polska\x1dPl"}},
      {LabelCase::lower, {"rue de la paix", "a4-west", "4th ave", "program licenced under gpl v2"}},
      {LabelCase::upper, {"RUE DE LA PAIX", "A4-WEST", "4TH AVE", "PROGRAM LICENCED UNDER GPL V2", "POLSKA\x1dPL"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((int)c.mode);
    std::string path = sample_copy("labels.img");
    std::vector<uint8_t> before = bytes_of_file(path);
    EditRun run = change_case_of(path, c.mode, true);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.printed, "  Map 55500005 labels modified.\n");
    std::vector<std::string> labels = labels_of(path, "55500005");
    for (const std::string &label : c.expected) EXPECT_TRUE(has_label(labels, label)) << label;
    std::vector<uint8_t> after = bytes_of_file(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(sum_of(after) % 256, sum_of(before) % 256) << "byte sum kept";
    EXPECT_TRUE(changes_outside(before, after, label_ranges(before, {"55500005"})).empty());
  }
}

TEST(LabelCase, ScrambledContainerIsChangedThroughItsKey) {
  // Keys that keep and that flip the case bit; the byte sum kept is that of
  // the file as stored, key applied. Lower case changes 54 letters, a count
  // that a sum taken without the key gets wrong.
  for (uint8_t key : {0x5A, 0x65, 0xA5, 0xE7}) {
    SCOPED_TRACE(key);
    std::string path = sample_copy("labels.img");
    std::vector<uint8_t> plain = bytes_of_file(path), scrambled = plain;
    for (uint8_t &b : scrambled) b ^= key;
    write_whole_file(path, std::string(scrambled.begin(), scrambled.end()));
    EXPECT_EQ(change_case_of(path, LabelCase::lower).result, 1);
    std::vector<uint8_t> stored = bytes_of_file(path), after = stored;
    for (uint8_t &b : after) b ^= key;
    std::string unscrambled = make_temp_dir() + "/plain.img";
    write_whole_file(unscrambled, std::string(after.begin(), after.end()));
    EXPECT_TRUE(has_label(labels_of(unscrambled, "55500005"), "rue de la paix"));
    EXPECT_EQ(sum_of(stored) % 256, sum_of(scrambled) % 256);
    EXPECT_TRUE(changes_outside(plain, after, label_ranges(plain, {"55500005"})).empty());
  }
}

TEST(LabelCase, CodePageLettersChangeCase) {
  std::string path = sample_copy("cp1250.img");
  std::vector<uint8_t> before = bytes_of_file(path);
  ASSERT_TRUE(has_label(labels_of(path, "55500006"), "\xb3\xb9ka"));  // "łąka"
  EXPECT_EQ(change_case_of(path, LabelCase::upper).result, 1);
  std::vector<std::string> upper = labels_of(path, "55500006");
  EXPECT_TRUE(has_label(upper, "\xa3\xa5KA")) << "ŁĄKA";
  EXPECT_TRUE(has_label(upper, "WIE\x8c")) << "WIEŚ";
  EXPECT_EQ(change_case_of(path, LabelCase::words).result, 1);
  std::vector<std::string> words = labels_of(path, "55500006");
  EXPECT_TRUE(has_label(words, "\xa3\xb9ka")) << "Łąka";
  EXPECT_TRUE(has_label(words, "\xaf\xf3\xb3w")) << "Żółw";
  EXPECT_EQ(sum_of(bytes_of_file(path)) % 256, sum_of(before) % 256);
}

TEST(LabelCase, SixBitMapIsReportedAndLeftWhileTheOtherMapChanges) {
  std::string path = joined_of({test_data("sixbit.img"), test_data("labels.img")});
  std::vector<uint8_t> before = bytes_of_file(path);
  EditRun run = change_case_of(path, LabelCase::upper, true);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "  Map 55500007 label format not supported.\n  Map 55500005 labels modified.\n");
  std::vector<uint8_t> first = bytes_of_file(path);
  EXPECT_TRUE(changes_outside(before, first, label_ranges(before, {"55500005"})).empty())
      << "nothing outside the 8-bit map's labels";
  EXPECT_TRUE(has_label(labels_of(path, "55500005"), "BOIS DE LA PAIX"));
  EXPECT_EQ(sum_of(first) % 256, sum_of(before) % 256);

  // A second run finds nothing to change.
  EXPECT_EQ(change_case_of(path, LabelCase::upper).result, 1);
  EXPECT_TRUE(bytes_of_file(path) == first);
}

// Gives the map's MPS 'L' record the Family ID (mkgmap tiles carry none a
// joined container could take over).
void set_mps_family(const std::string &path, uint32_t map_number, uint16_t family_id) {
  std::vector<uint8_t> bytes = bytes_of_file(path);
  ImgLayout img = read_layout(bytes);
  const ImgEntry *mps = find_entry(img, "MAPSOURCMPS");
  ASSERT_NE(mps, nullptr);
  bool found = false;
  for (size_t at = 0; at + 11 <= mps->size;) {
    auto place = subfile_ranges(img, *mps, at, 11);
    std::vector<uint8_t> record;
    for (const auto &r : place) record.insert(record.end(), bytes.begin() + r.first, bytes.begin() + r.first + r.second);
    if (record[0] == 'L' && le32(record, 7) == map_number) {
      record[5] = (uint8_t)family_id;
      record[6] = (uint8_t)(family_id >> 8);
      size_t k = 0;
      for (const auto &r : place)
        for (size_t i = 0; i < r.second; ++i) bytes[r.first + i] = record[k++];
      found = true;
    }
    at += 3 + le16(record, 1);
  }
  ASSERT_TRUE(found);
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
}

TEST(LabelCase, FamilyFilterChangesOnlyTheMatchingMap) {
  std::string path = joined_of({test_data("labels.img"), test_data("cp1250.img")});
  set_mps_family(path, 55500005, 779);
  set_mps_family(path, 55500006, 780);
  std::vector<uint8_t> before = bytes_of_file(path);
  EXPECT_EQ(change_case_of(path, LabelCase::lower, false, IdsGiven::family, 780).result, 1);
  std::vector<uint8_t> after = bytes_of_file(path);
  EXPECT_TRUE(changes_outside(before, after, label_ranges(before, {"55500006"})).empty());
  EXPECT_TRUE(has_label(labels_of(path, "55500006"), "\xbf\xf3\xb3w")) << "żółw";
  EXPECT_TRUE(has_label(labels_of(path, "55500005"), "RUE DE LA PAIX"));
  // A family no map has changes nothing.
  EXPECT_EQ(change_case_of(path, LabelCase::lower, false, IdsGiven::family, 781).result, 1);
  EXPECT_TRUE(bytes_of_file(path) == after);
}

TEST(LabelCase, UnsuitableSectionsAndCodePagesAreRefused) {
  struct Case {
    const char *what;
    size_t header_offset;  // LBL header field to damage
    uint32_t value;
    unsigned width;
    const char *message;
  } cases[] = {
      {"section starting in the header", 0x15, 0, 4, "  Map 55500005 unknown LBL structure.\n"},
      {"section starting at the signature", 0x15, 2, 4, "  Map 55500005 unknown LBL structure.\n"},
      {"section running past the subfile", 0x19, 0x10000, 4, "  Map 55500005 unknown LBL structure.\n"},
      {"multi-byte code page", 0xAA, 932, 2, "  Map 55500005 codepage not supported.\n"},
      {"UTF-8 labels", 0x1E, 10, 1, "  Map 55500005 label format not supported.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = sample_copy("labels.img");
    std::vector<uint8_t> bytes = bytes_of_file(path);
    ImgLayout img = read_layout(bytes);
    const ImgEntry *lbl = find_entry(img, "55500005LBL");
    ASSERT_NE(lbl, nullptr);
    size_t at = (size_t)lbl->blocks[0] * img.block_size + c.header_offset;
    for (unsigned i = 0; i < c.width; ++i) bytes[at + i] = (uint8_t)(c.value >> (8 * i));
    write_whole_file(path, std::string(bytes.begin(), bytes.end()));
    EditRun run = change_case_of(path, LabelCase::lower, true);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.printed, c.message);
    EXPECT_TRUE(bytes_of_file(path) == bytes);
  }
}

TEST(LabelCase, SectionListedOverTheHeaderIsRefused) {
  // A damaged FAT entry that lists a header block under the label section
  // would turn the container's own directory into lower-case text.
  std::vector<uint8_t> lbl = common_header_subfile("LBL", 0xB0, 1200);
  fixture_put32(lbl, 0x15, 600);
  fixture_put32(lbl, 0x19, 100);
  lbl[0x1E] = 9;
  fixture_put16(lbl, 0xAA, 1252);
  memset(&lbl[600], 'A', 100);
  FixtureLayout layout;
  layout.subfiles.push_back({"00000001", "TRE", common_header_subfile("TRE", 0xBC, 700)});
  layout.subfiles.push_back({"00000001", "LBL", lbl});
  FixtureContainer c = build_fixture(layout);
  fixture_put16(c.bytes, c.entry_offsets[1] + 32 + 2, 0);
  std::string path = make_temp_dir() + "/damaged.img";
  write_whole_file(path, std::string(c.bytes.begin(), c.bytes.end()));
  EditRun run = change_case_of(path, LabelCase::lower, true);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "  Map 00000001 unknown LBL structure.\n");
  EXPECT_TRUE(bytes_of_file(path) == c.bytes);
}

TEST(LabelCase, FailuresBeforeTheFirstWriteLeaveTheFileAsItWas) {
  // The last map's label section lies beyond the end once the file is cut:
  // the first map, readable, must not be changed either.
  std::string path = joined_of({test_data("labels.img"), test_data("cp1250.img")});
  std::vector<uint8_t> bytes = bytes_of_file(path);
  ImgLayout img = read_layout(bytes);
  LabelSectionPlace place = label_place(img, "55500006");
  ASSERT_NE(place.lbl, nullptr);
  size_t cut = subfile_ranges(img, *place.lbl, place.offset, place.length).back().first;
  std::vector<uint8_t> shortened(bytes.begin(), bytes.begin() + cut);
  EditRun run = change_case_of(path, LabelCase::lower, false, IdsGiven::none, 0, [&] {
    write_whole_file(path, std::string(shortened.begin(), shortened.end()));
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_NE(run.printed.find("Read error, file"), std::string::npos) << run.printed;
  EXPECT_TRUE(bytes_of_file(path) == shortened);

  std::string gone = sample_copy("labels.img");
  run = change_case_of(gone, LabelCase::lower, false, IdsGiven::none, 0, [&] { remove_tree(gone); });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.printed, "Open error, file " + gone + ".\n");
}

TEST(LabelCase, SeparateDataFileIsLeftAlone) {
  std::string path = sample_copy("typset.typ");
  std::vector<uint8_t> before = bytes_of_file(path);
  EXPECT_EQ(change_case_of(path, LabelCase::upper).result, 1);
  EXPECT_TRUE(bytes_of_file(path) == before);
}

TEST(LabelCase, WordsCarryAcrossPieces) {
  ASSERT_TRUE(set_code_page(1252));
  const std::string text = std::string("RUE DE LA PAIX\0A4-WEST\0" "4TH AVE\x1d" "ABC", 27);
  std::string whole = text;
  ASSERT_EQ(convert_case(LabelCase::words, (uint8_t *)whole.data(), whole.size(), 1252), 1);
  EXPECT_EQ(whole, std::string("Rue De La Paix\0A4-West\0" "4th Ave\x1d" "Abc", 27));
  for (size_t cut = 1; cut < text.size(); ++cut) {
    std::string pieces = text;
    CaseState state;
    uint8_t *bytes = (uint8_t *)pieces.data();
    size_t ahead = std::min(LABEL_CASE_LOOKAHEAD, pieces.size() - cut);
    convert_case_piece(LabelCase::words, bytes, cut, (const uint8_t *)text.data() + cut, ahead, &state);
    convert_case_piece(LabelCase::words, bytes + cut, pieces.size() - cut, nullptr, 0, &state);
    EXPECT_EQ(pieces, whole) << "cut at " << cut;
  }
  std::string unknown = text;
  EXPECT_EQ(convert_case(LabelCase::upper, (uint8_t *)unknown.data(), unknown.size(), 65001), 0);
  EXPECT_EQ(unknown, text);
}

TEST(LabelCase, MkgmapTakesEditedTilesAsInput) {
  if (!have_command("mkgmap")) GTEST_SKIP() << "needs mkgmap";
  std::string words = sample_copy("labels.img");
  ASSERT_EQ(change_case_of(words, LabelCase::words).result, 1);
  std::string upper = sample_copy("cp1250.img");
  ASSERT_EQ(change_case_of(upper, LabelCase::upper).result, 1);
  std::string log;
  EXPECT_EQ(mkgmap_accepts({words, upper}, &log), 0) << log;
}

TEST(LabelCase, WordRuleKeepsNumeralsAndJoinedWords) {
  struct Case {
    unsigned code_page;
    std::string before;
    std::string after;
  } cases[] = {
      {1250, "JANA PAW\xa3" "A II", "Jana Paw\xb3" "a II"},
      {1250, "jana paw\xb3" "a ii", "Jana Paw\xb3" "a II"},
      {1252, "MCDONALD'S", "Mcdonald's"},
      {1252, "ROCK'N'ROLL", "Rock'n'roll"},
      {1252, "JEANNE D\x92" "ARC", "Jeanne D\x92" "arc"},  // the Windows right quote
      {1252, "'BAR ROMA'", "'Bar Roma'"},                   // quotes around a name start no word
      {1250, "3-GO MAJA", "3-go Maja"},
      {1250, "ULICA 1-SZA, 12-GO", "Ulica 1-sza, 12-go"},
      {1252, "A4-WEST", "A4-West"},  // the hyphen after a word with letters still starts one
      {1252, "4TH AVE", "4th Ave"},
      {1252, "3GO", "3go"},
      {1250, "PLAC I ARMII", "Plac I Armii"},
      {1252, "I", "I"},
      {1252, "LOUIS XIV", "Louis XIV"},
      {1252, "XXXIX XXXVIII IX IV VI V X XX", "XXXIX XXXVIII IX IV VI V X XX"},
      {1252, "MIX CIVIC DILL", "Mix Civic Dill"},
      {1252, "XL IIII VV IC XXXX XIIX VX", "Xl Iiii Vv Ic Xxxx Xiix Vx"},
      {1252, "XXXVIIII", "Xxxviiii"},
      {1252, "II-GO XI'S", "II-Go XI's"},
      {1252, "V2 X5", "V2 X5"},
      {1252, "POLSKA\x1dII", "Polska\x1dII"},
      {1250, "\xaf\xd3\xa3W III", "\xaf\xf3\xb3w III"},  // ŻÓŁW III
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(converted(c.before, LabelCase::words, c.code_page), c.after);
    // In pieces cut anywhere, with the bytes after each piece to look at.
    ASSERT_TRUE(set_code_page(c.code_page));
    for (size_t cut = 1; cut < c.before.size(); ++cut) {
      std::string pieces = c.before;
      CaseState state;
      uint8_t *bytes = (uint8_t *)pieces.data();
      size_t ahead = std::min(LABEL_CASE_LOOKAHEAD, pieces.size() - cut);
      convert_case_piece(LabelCase::words, bytes, cut, (const uint8_t *)c.before.data() + cut, ahead, &state);
      convert_case_piece(LabelCase::words, bytes + cut, pieces.size() - cut, nullptr, 0, &state);
      EXPECT_EQ(pieces, c.after) << "cut at " << cut;
    }
  }
}

TEST(LabelCase, WordRuleInTheFile) {
  std::string path = sample_copy("labels.img");
  ASSERT_EQ(change_case_of(path, LabelCase::words).result, 1);
  std::vector<std::string> labels = labels_of(path, "55500005");
  EXPECT_TRUE(has_label(labels, "Program Licenced Under Gpl V2"));
  EXPECT_TRUE(has_label(labels, "A4-West"));
}

TEST(LabelCase, SectionInScatteredBlocksChangesAsAWhole) {
  // The LBL's blocks listed in reverse order: the pieces that are consecutive
  // in the file are single blocks, and words run on from one to the next.
  const std::string labels = varied_labels(20 * 512 + 77);
  for (LabelCase mode : {LabelCase::words, LabelCase::upper, LabelCase::lower}) {
    SCOPED_TRACE((int)mode);
    FixtureContainer c = label_container(labels, 1250, 0);
    size_t entry = c.entry_offsets[1];
    std::vector<uint16_t> blocks;
    for (size_t at = entry + 32; at < entry + 512 && le16(c.bytes, at) != 0xFFFF; at += 2)
      blocks.push_back((uint16_t)le16(c.bytes, at));
    ASSERT_GT(blocks.size(), 20u);
    std::vector<uint8_t> moved = c.bytes;
    for (size_t i = 0; i < blocks.size(); ++i) {
      uint16_t to = blocks[blocks.size() - 1 - i];
      fixture_put16(moved, entry + 32 + 2 * i, to);
      std::copy_n(c.bytes.begin() + (size_t)blocks[i] * 512, 512, moved.begin() + (size_t)to * 512);
    }
    std::string path = make_temp_dir() + "/scattered.img";
    write_whole_file(path, std::string(moved.begin(), moved.end()));
    ASSERT_EQ(label_section_of(path), labels);
    EditRun run = change_case_of(path, mode, true);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.printed, "  Map 00000001 labels modified.\n");
    EXPECT_TRUE(label_section_of(path) == converted(labels, mode, 1250));
    std::vector<uint8_t> after = bytes_of_file(path);
    EXPECT_EQ(sum_of(after) % 256, sum_of(moved) % 256);
    EXPECT_TRUE(changes_outside(moved, after, label_ranges(moved, {"00000001"})).empty());
  }
}

#ifndef _WIN32
TEST(LabelCase, MemoryDoesNotGrowWithTheLabels) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#endif
  if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "needs GNU time in /usr/bin";
  // 48 MiB of labels, all changed: a change held in memory alone takes more
  // than the 32 MiB the run may use.
  const std::string labels = varied_labels(48u << 20);
  FixtureContainer c = label_container(labels, 1250, 7);
  std::string dir = make_temp_dir();
  std::string path = dir + "/big.img";
  write_whole_file(path, std::string(c.bytes.begin(), c.bytes.end()));
  std::vector<uint8_t>().swap(c.bytes);
  int exit_code = -1;
  long peak = peak_memory_of_run({"-E", "-w", "-1", path}, &exit_code);
  ASSERT_GE(peak, 0) << "the tool could not be run";
  EXPECT_EQ(exit_code, 0);
  EXPECT_LT(peak, 32 * 1024) << "peak resident memory in KiB";
  EXPECT_TRUE(label_section_of(path) == converted(labels, LabelCase::words, 1250));
  EXPECT_FALSE(file_exists_at(journal_path(path.c_str())));
}
#endif
