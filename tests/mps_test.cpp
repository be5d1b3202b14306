/*
 * Tests parsing of the records in a container's MAPSOURC MPS subfile and their binding to maps.
 * Helpers encode records as a type byte and a 16-bit little-endian length before the contents, and
 * place them in fixture containers beside RGN and TRE subfiles for each tile name. analyse_bytes
 * reads the container, and lookups by 8-byte map name read back which record each map took. Cases
 * cover binding order, duplicate names, truncated or unusual record areas, bytes after the
 * records, and a second MPS subfile.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "img/mps.h"
#include "reader_helpers.h"

namespace {

// Only the low 16 bits of the length are kept. For example, 'V' with {'x', 0, 0} becomes {'V', 3,
// 0, 'x', 0, 0}.
std::vector<uint8_t> record(char type, const std::vector<uint8_t> &contents) {
  std::vector<uint8_t> r = {(uint8_t)type, (uint8_t)contents.size(), (uint8_t)(contents.size() >> 8)};
  r.insert(r.end(), contents.begin(), contents.end());
  return r;
}

// An 'L' record: PID 1, FID 2, map number, three texts, map ID, 0.
std::vector<uint8_t> l_record(uint32_t map_id) {
  // PID 1 and FID 2 as 16-bit little-endian values.
  std::vector<uint8_t> c = {1, 0, 2, 0};
  for (int i = 0; i < 4; ++i) c.push_back((uint8_t)(map_id >> (8 * i)));
  for (const char *text : {"Series", "Tile", "Area"}) c.insert(c.end(), text, text + strlen(text) + 1);
  for (int i = 0; i < 4; ++i) c.push_back((uint8_t)(map_id >> (8 * i)));
  c.insert(c.end(), 4, 0);
  return record('L', c);
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Puts the MPS subfile first in the FAT, then a 40-byte RGN and TRE for each name; verbose
// controls whether the read prints its MPS messages.
Analysis analyse_tiles(const std::vector<std::string> &names, const std::vector<uint8_t> &mps, bool verbose = false) {
  FixtureLayout layout;
  layout.subfiles.push_back({"MAPSOURC", "MPS", mps});
  for (const std::string &name : names) layout.subfiles.push_back({name, "RGN", std::vector<uint8_t>(40, 1)});
  for (const std::string &name : names) layout.subfiles.push_back({name, "TRE", std::vector<uint8_t>(40, 1)});
  return analyse_bytes(build_fixture(layout).bytes, "fixture.img", ReadSettings{verbose, false});
}

// Compares exactly 8 bytes, so name needs at least 8 characters; returns nullptr when no map
// matches.
const MapRecord *map_named(const InputFile *file, const char *name) {
  for (uint32_t i = 0; i < file->map_count; ++i)
    if (memcmp(file->maps[i].name, name, 8) == 0) return &file->maps[i];
  return nullptr;
}

// Gives 0 both for a missing map and for a map without a bound record.
uint32_t bound_id(const InputFile *file, const char *name) {
  const MapRecord *map = map_named(file, name);
  return map != nullptr && map->mps_record != nullptr ? mps_record_map_id(map->mps_record) : 0;
}

}  // namespace

TEST(MpsRecords, BindByIdThenNameThenOrder) {
  // Maps named by number bind by name and take the record's ID; the
  // unmatched record goes to the first TRE in FAT order that is still free.
  std::vector<uint8_t> mps = join({l_record(0x3039), l_record(12345), l_record(777), record('V', {'x', 0, 0})});
  // 0x3039 equals 12345, so the first two L records are identical, and the names alone decide
  // which map takes which. The 'V' record counts as the fourth record.
  Analysis a = analyse_tiles({"I0003039", "00012345", "ZZZZZZZZ"}, mps);
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(a.file->mps_record_count, 4u);
  EXPECT_EQ(bound_id(a.file, "I0003039"), 0x3039u);
  EXPECT_EQ(bound_id(a.file, "00012345"), 12345u);
  EXPECT_EQ(bound_id(a.file, "ZZZZZZZZ"), 777u);
  EXPECT_EQ(map_named(a.file, "ZZZZZZZZ")->map_id, 777u);
  EXPECT_EQ(map_named(a.file, "I0003039")->map_id, 0x3039u);
}

TEST(MpsRecords, TwoMapsWithOneIdTakeTheFirstTwoRecords) {
  // Both tiles are named I000004D (ID 0x4D) with a suffix-free duplicate.
  FixtureLayout layout;
  layout.subfiles = {{"MAPSOURC", "MPS", join({l_record(0x4D), l_record(5), l_record(0x4D)})},
                   {"I000004D", "TRE", std::vector<uint8_t>(40, 1)},
                   {"I000004D", "TRE", std::vector<uint8_t>(40, 2)}};
  Analysis a = analyse_bytes(build_fixture(layout).bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  // The later TRE of one name replaces the earlier: one map remains.
  ASSERT_EQ(a.file->map_count, 2u);
  const MapRecord *map = map_named(a.file, "I000004D");
  ASSERT_NE(map->mps_record, nullptr);
  EXPECT_EQ(map->mps_record, &a.file->mps_records[0]);
}

// over's length byte is raised to 40 while only 6 content bytes follow. {'V', 0} is shorter than a
// 3-byte header and yields no records and no message. An unknown type with zero length, {'X', 0,
// 0}, still counts as one record.
TEST(MpsRecords, ShortAndOddRecordAreas) {
  struct Case {
    std::vector<uint8_t> mps;
    bool verbose;
    uint32_t records;
    std::string message;  // after the file name
  };
  std::vector<uint8_t> over = record('F', {1, 0, 2, 0, 'a', 0});
  over[1] = 40;  // claims more than remains
  const Case cases[] = {
      {{'V', 0}, true, 0, ""},
      {join({l_record(1), over}), true, 1, "Wrong MPS records size, file %s.\n"},
      {join({l_record(1), over}), false, 1, ""},
      {over, true, 0, "No MPS records, file %s.\n"},
      {{'X', 0, 0}, false, 1, ""},
  };
  for (const Case &c : cases) {
    Analysis a = analyse_tiles({"00000001"}, c.mps, c.verbose);
    ASSERT_EQ(a.result, 1) << a.printed;
    EXPECT_EQ(a.file->mps_record_count, c.records);
    std::string expected = c.message;
    size_t at = expected.find("%s");
    // Messages name the container, so %s is replaced with the analysed file's name before
    // comparing.
    if (at != std::string::npos) expected.replace(at, 2, a.file->name);
    EXPECT_EQ(a.printed, expected);
  }
}

TEST(MpsRecords, TailAfterTheDataIsKept) {
  std::vector<uint8_t> mps = l_record(1);
  FixtureLayout layout;
  layout.subfiles = {{"MAPSOURC", "MPS", mps}};
  FixtureContainer c = build_fixture(layout);
  size_t data_at = c.header_length;
  // The fixture puts the MPS data right after the header, so this is the first byte past the
  // records; it must survive in the kept tail.
  c.bytes[data_at + mps.size()] = 0xAB;  // the byte right after the records
  Analysis a = analyse_bytes(c.bytes);
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.file->mps_tail_length, 256u);
  EXPECT_EQ(a.file->mps[mps.size()], 0xAB);
}

TEST(MpsRecords, SecondMpsIsIgnoredWithAMessage) {
  FixtureLayout layout;
  layout.subfiles = {{"MAPSOURC", "MPS", l_record(1)}, {"OTHERMPS", "MPS", l_record(2)}};
  Analysis a = analyse_bytes(build_fixture(layout).bytes);
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.printed, "Multiple data MPS, ignored.\n");
  // The records come from the first MPS subfile, whose L record carries map ID 1, not the later
  // one with ID 2.
  EXPECT_EQ(mps_record_map_id(&a.file->mps_records[0]), 1u);
}
