/*
 * Exercises the container reader through analyse_path and analyse_bytes: real sample files are
 * checked field by field, and fixtures from build_fixture are read either intact or with chosen
 * bytes overwritten first. Each case then checks three things together: the return value, the
 * exact text printed to stdout, and the model left in InputFile. That model includes the subfiles,
 * the maps they are grouped into (map_order follows the FAT), the MAPSOURC records and any problem
 * flags. Helpers at the top produce recognisable data so that a misplaced or unscrambled block
 * shows up as a byte mismatch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fixture.h"
#include "img/mps.h"
#include "reader_helpers.h"

namespace {

// Since 7 is odd, i * 7 alone would repeat every 256 bytes. The i / 251 term adds 1 to 3 more at i
// + 256 or i + 512, so a block read from the wrong place, or from the wrong part of the file,
// never compares equal. For example, byte 251 of seed 0 is (1757 + 1) mod 256 = 222.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)(seed + i * 7 + i / 251);
  return data;
}

// Bytes of a TYP subfile: a valid common header, then a pattern.
std::vector<uint8_t> typ_bytes() {
  // The header overwrites the start of the pattern and the rest of the 700 bytes stays patterned,
  // so a reader that validates the TYP header still has body bytes to compare.
  std::vector<uint8_t> data = pattern(700, 2);
  std::vector<uint8_t> header = common_header_subfile("TYP", 91, 91);
  std::copy(header.begin(), header.end(), data.begin());
  return data;
}

// Two subfiles of one map: an RGN of 1500 bytes, which spans three 512-byte blocks, and a TYP.
// Most fixture cases start from this layout.
FixtureLayout two_subfile_layout() {
  FixtureLayout layout;
  layout.subfiles = {{"00000077", "RGN", pattern(1500, 1)}, {"00000077", "TYP", typ_bytes()}};
  return layout;
}

// Each name is followed by a space, so the expected strings below end in one.
std::string names_of(const InputFile *file) {
  std::string names;
  for (uint32_t i = 0; i < file->subfile_count; ++i) names += std::string(file->subfiles[i].name) + " ";
  return names;
}

// Swaps two whole FAT entries in place. Entries are 512 bytes long, and a and b are byte offsets
// into the container.
void swap_entries(std::vector<uint8_t> &bytes, unsigned a, unsigned b) {
  for (unsigned i = 0; i < 512; ++i) std::swap(bytes[a + i], bytes[b + i]);
}

}  // namespace

// Each map's total_size is the sum of its subfile sizes, e.g. 2003 + 912 for the index map. map_id
// is 0 for maps whose name is not a tile number.
TEST(Reader, RealMapsetIsGroupedIntoItsMaps) {
  Analysis a = analyse_path(test_data("mapset.img"));
  ASSERT_EQ(a.result, 1) << a.printed;
  InputFile *f = a.file;
  EXPECT_EQ(f->block_size, 512u);
  EXPECT_EQ(f->header_length, 8192u);
  EXPECT_EQ(f->header_entry, 0x400u);
  EXPECT_EQ(f->first_data_entry, 0x600u);
  EXPECT_EQ(f->xor_key, 0u);
  EXPECT_EQ(f->subfile_count, 13u);
  EXPECT_EQ(names_of(f),
            "00001234MDR 00001234SRT 12340001RGN 12340001TRE 12340001LBL 12340001NET 12340001NOD "
            "12340002RGN 12340002TRE 12340002LBL 12340002NET 12340002NOD MAKEGMAPMPS ");

  // Map order follows the FAT: the MPS entry comes first there.
  struct Expected {
    const char *name;
    MapKind kind;
    uint32_t subfiles, size, map_id;
  } expected[] = {{"MAKEGMAP", MapKind::mps, 1, 149, 0},
                  {"00001234", MapKind::idx, 2, 2003 + 912, 0},
                  {"12340001", MapKind::classic, 5, 1862 + 744 + 1718 + 612 + 5291, 12340001},
                  {"12340002", MapKind::classic, 5, 1877 + 744 + 1742 + 624 + 5830, 12340002}};
  ASSERT_EQ(f->map_count, 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    const MapRecord *map = f->map_order[i];
    EXPECT_STREQ(map->name, expected[i].name);
    EXPECT_EQ(map->kind, expected[i].kind) << map->name;
    EXPECT_EQ(map->subfile_count, expected[i].subfiles) << map->name;
    EXPECT_EQ(map->total_size, expected[i].size) << map->name;
    EXPECT_EQ(map->map_id, expected[i].map_id) << map->name;
  }
  EXPECT_TRUE(f->map_order[2]->has_nod);
  EXPECT_FALSE(f->map_order[2]->has_dem);

  // MAPSOURC records: L, L, F, V; each L bound to its tile.
  EXPECT_EQ(f->mps_size, 149u);
  EXPECT_EQ(f->mps_tail_length, 256u);
  ASSERT_EQ(f->mps_record_count, 4u);
  EXPECT_EQ(std::string(1, f->mps_records[0].type) + (char)f->mps_records[1].type + (char)f->mps_records[2].type +
                (char)f->mps_records[3].type,
            "LLFV");
  EXPECT_EQ(f->map_order[2]->mps_record, &f->mps_records[0]);
  EXPECT_EQ(f->map_order[3]->mps_record, &f->mps_records[1]);
  EXPECT_EQ(mps_record_map_id(&f->mps_records[1]), 12340002u);
}

// The key byte 0x5A is expected back as a 32-bit word of four copies. Comparing scrambled with
// plain alone would pass if both reads were equally wrong, hence the final check against the
// pattern itself.
TEST(Reader, XorScrambledCopyReadsLikeThePlainOne) {
  FixtureLayout layout = two_subfile_layout();
  Analysis plain = analyse_bytes(build_fixture(layout).bytes);
  layout.xor_key = 0x5A;
  Analysis scrambled = analyse_bytes(build_fixture(layout).bytes);
  ASSERT_EQ(plain.result, 1);
  ASSERT_EQ(scrambled.result, 1) << scrambled.printed;
  EXPECT_EQ(scrambled.file->xor_key, 0x5A5A5A5Au);
  EXPECT_EQ(names_of(scrambled.file), names_of(plain.file));
  for (uint32_t i = 0; i < plain.file->subfile_count; ++i)
    EXPECT_EQ(subfile_bytes(scrambled.file, scrambled.file->subfiles[i]),
              subfile_bytes(plain.file, plain.file->subfiles[i]));
  EXPECT_EQ(subfile_bytes(plain.file, plain.file->subfiles[0]), pattern(1500, 1));
}

// Every case damages a fresh, valid fixture, so each message is caused by exactly one change.
TEST(Reader, RejectsWhatIsNoUsableContainer) {
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
    const char *message;
  };
  // Offsets 0x12 and 0x44 lie in the signature text, 0x61 and 0x62 hold the block-size exponents,
  // and 0x400 is the first FAT entry, whose 32-bit field at +12 is the header length.
  const Case cases[] = {
      {"2047 bytes", [](std::vector<uint8_t> &b) { b.resize(2047); }, "Wrong header (DSKIMG GARMIN)"},
      {"damaged GARMIN after a plain G", [](std::vector<uint8_t> &b) { b[0x44] = 'X'; },
       "Wrong header (DSKIMG GARMIN)"},
      {"no DSKIMG", [](std::vector<uint8_t> &b) { b[0x12] = 'X'; }, "Wrong header (DSKIMG GARMIN)"},
      {"exponent 1 not 9", [](std::vector<uint8_t> &b) { b[0x61] = 8; }, "Wrong header (block size)"},
      {"exponent 2 of 12", [](std::vector<uint8_t> &b) { b[0x62] = 12; }, "Wrong header (block size)"},
      {"no header entry", [](std::vector<uint8_t> &b) { b[0x400] = 0; }, "Wrong header (first FAT)"},
      {"header longer than the file", [](std::vector<uint8_t> &b) { fixture_put32(b, 0x400 + 12, 1u << 30); },
       "Wrong header (fat size)"},
      {"no room for a data entry", [](std::vector<uint8_t> &b) { fixture_put32(b, 0x400 + 12, 0x600); },
       "Wrong header (fat size)"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes = build_fixture(two_subfile_layout()).bytes;
    c.damage(bytes);
    Analysis a = analyse_bytes(bytes);
    EXPECT_EQ(a.result, 0) << c.what;
    // rfind with position 0 matches only at the start, so this checks that the message is a
    // prefix. The file name that follows differs for each temporary file.
    EXPECT_EQ(a.printed.rfind(c.message, 0), 0u) << c.what << ": " << a.printed;
    EXPECT_EQ(a.file->status, InputStatus::header_rejected) << c.what;
  }
}

// Exponent 11 must give 1048576-byte blocks, while 12 is refused in the case above. The TYP, which
// sits after the RGN, is read back whole to prove the offsets scale with the block size.
TEST(Reader, BlockSizeExponentElevenIsAccepted) {
  FixtureLayout layout = two_subfile_layout();
  layout.block_exponent = 11;
  Analysis a = analyse_bytes(build_fixture(layout).bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(a.file->block_size, 1048576u);
  EXPECT_EQ(subfile_bytes(a.file, a.file->subfiles[1]), typ_bytes());
}

// A zero hint leaves the byte at 0x40 as the builder wrote it, and any other value overwrites it.
// The table fixes which placements must still be found despite a wrong hint: at 0x1600 a hint of 2
// must fail.
TEST(Reader, FindsTheFirstFatEntryByHintOrSearch) {
  struct Case {
    unsigned fat_offset;
    uint8_t hint;  // 0: keep the right one
    bool found;
  };
  const Case cases[] = {{0x1200, 0, true}, {0x1200, 3, true}, {0x800, 0x30, true},
                        {0x1600, 0, true}, {0x1600, 2, false}};
  for (const Case &c : cases) {
    FixtureLayout layout = two_subfile_layout();
    layout.fat_offset = c.fat_offset;
    std::vector<uint8_t> bytes = build_fixture(layout).bytes;
    if (c.hint != 0) bytes[0x40] = c.hint;
    Analysis a = analyse_bytes(bytes);
    EXPECT_EQ(a.result, c.found ? 1 : 0) << std::hex << c.fat_offset << " " << a.printed;
    if (c.found) {
      EXPECT_EQ(a.file->header_entry, c.fat_offset);
      EXPECT_EQ(a.file->subfile_count, 2u);
    } else {
      // When the entry is not found, the message names the file and ends the printed text, and
      // nothing else is printed.
      EXPECT_EQ(a.printed, "Wrong header (first FAT), file " + std::string(a.file->name) + ".\n");
    }
  }
}

// A subfile of three parts (more than 480 blocks of 512 bytes) between two others.
FixtureLayout three_part_layout() {
  // 512 * 500 bytes need 500 blocks. At most 240 block numbers fit in one entry, so the RGN takes
  // three entries (240 + 240 + 20) between the TRE and the LBL.
  FixtureLayout layout;
  // Headers too short to carry anything the analysis keeps.
  layout.subfiles = {{"00000001", "TRE", common_header_subfile("TRE", 100, 900)},
                   {"00000001", "RGN", pattern(512 * 500, 4)},
                   {"00000001", "LBL", common_header_subfile("LBL", 100, 800)}};
  return layout;
}

TEST(Reader, PartsListedOutOfOrderAreSorted) {
  FixtureContainer c = build_fixture(three_part_layout());
  unsigned first = c.entry_offsets[1];
  // entry_offsets[1] is the RGN's first entry, so swapping it with the next one lists part 1
  // before part 0. The reader must reorder the parts silently and still return every byte in
  // place.
  swap_entries(c.bytes, first, first + 512);  // parts 1, 0, 2
  Analysis a = analyse_bytes(c.bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(a.printed, "");
  const Subfile &rgn = a.file->subfiles[1];
  EXPECT_STREQ(rgn.name, "00000001RGN");
  EXPECT_EQ(subfile_bytes(a.file, rgn), pattern(512 * 500, 4));
}

TEST(Reader, MissingMiddlePartRejectsTheFile) {
  FixtureContainer c = build_fixture(three_part_layout());
  // Byte 0x11 of an entry is its part number. Writing 2 into the second entry leaves parts 0, 2,
  // 2, so part 1 is absent and the whole file is refused with fat_failed.
  c.bytes[c.entry_offsets[1] + 512 + 0x11] = 2;  // parts 0, 2, 2
  Analysis a = analyse_bytes(c.bytes);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.printed, "Wrong FAT for subfile 00000001RGN, file " + std::string(a.file->name) + ".\n");
  EXPECT_EQ(a.file->status, InputStatus::fat_failed);
}

TEST(Reader, LaterOfTwoLiveFirstPartsWins) {
  FixtureLayout layout = three_part_layout();
  // A second RGN of the same name, one part, later in the FAT.
  layout.subfiles.push_back({"00000001", "RGN", pattern(1000, 9)});
  Analysis a = analyse_bytes(build_fixture(layout).bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(names_of(a.file), "00000001TRE 00000001LBL 00000001RGN ");
  EXPECT_EQ(subfile_bytes(a.file, a.file->subfiles[2]), pattern(1000, 9));
  EXPECT_EQ(a.file->name_count, 3u);
  EXPECT_EQ(a.file->fat_problems, 0u);
}

TEST(Reader, SizeBeyondTheListedBlocksIsCutWithOneWarning) {
  FixtureContainer c = build_fixture(two_subfile_layout());
  // The size field claims 3500 bytes, but the entry lists only the three blocks of a 1500-byte
  // subfile. The size is cut to 3 * 512 = 1536, the claimed size stays in fat_size, and exactly
  // one warning is counted.
  fixture_put32(c.bytes, c.entry_offsets[0] + 12, 1500 + 2000);
  uint32_t warnings = g_warning_count;
  Analysis a = analyse_bytes(c.bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(g_warning_count, warnings + 1);
  EXPECT_EQ(a.printed, "Wrong FAT for subfile 00000077RGN, file " + std::string(a.file->name) + ".\n");
  const Subfile &rgn = a.file->subfiles[0];
  EXPECT_EQ(rgn.size, 1536u);
  EXPECT_EQ(rgn.fat_size, 3500u);
  EXPECT_EQ(rgn.fat_problems, FAT_SIZE_CUT);
  EXPECT_EQ(a.file->fat_problems, FAT_SIZE_CUT);
}

// The warning names the subfile with its control bytes escaped, as the
// listing does, so a name from the file cannot drive the terminal.
TEST(Reader, WarningShowsControlBytesOfTheSubfileNameEscaped) {
  FixtureLayout layout;
  // The map name carries an ESC byte, which must appear as the four characters \x1B in the
  // message.
  layout.subfiles = {{"B\x1B[31mxy", "RGN", pattern(1500, 1)}};
  FixtureContainer c = build_fixture(layout);
  fixture_put32(c.bytes, c.entry_offsets[0] + 12, 1500 + 2000);
  Analysis a = analyse_bytes(c.bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(a.printed, "Wrong FAT for subfile B\\x1B[31mxyRGN, file " + std::string(a.file->name) + ".\n");
}

// FAT sizes are the file's word: two subfiles of one map whose sizes add up
// past 4 GiB (their blocks listed over and over) give the largest total,
// not a sum that wrapped round to a small one.
TEST(Reader, MapTotalOfHugeSubfileSizesDoesNotWrap) {
  FixtureLayout layout;
  layout.block_exponent = 11;  // 1 MiB blocks
  layout.subfiles = {{"00000001", "RGN", pattern(100, 1)}, {"00000001", "NET", pattern(100, 2)}};
  FixtureContainer c = build_fixture(layout);
  // 0xC0000000 / 1048576 = 3072 blocks, which at 240 per entry is 12 full entries and one of 192:
  // 13 entries per subfile, 26 in all.
  const uint32_t size = 0xC0000000;  // 3 GiB each: 3072 blocks, 13 entries
  unsigned first_block = c.header_length / c.block_size;
  size_t at = c.entry_offsets[0];
  for (unsigned s = 0; s < 2; ++s) {
    const char *type = s == 0 ? "RGN" : "NET";
    for (unsigned part = 0, left = size / c.block_size; left > 0; ++part) {
      unsigned listed = left < 240 ? left : 240;
      // Each subfile lists one data block over and over, so 3 GiB can be claimed without the
      // container holding it.
      fixture_entry(c.bytes, at, "00000001", type, size, part, std::vector<unsigned>(listed, first_block + s));
      left -= listed;
      at += 512;
    }
  }
  // The 26 entries of 512 bytes must end before the data area, or they would overwrite it.
  ASSERT_LE(at, c.header_length);
  Analysis a = analyse_bytes(c.bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  ASSERT_EQ(a.file->map_count, 1u);
  EXPECT_EQ(a.file->subfiles[0].size, size);
  // Two sizes of 3 GiB add up past 32 bits, and the total must stop at UINT32_MAX rather than wrap
  // to 2 GiB.
  EXPECT_EQ(a.file->maps[0].total_size, UINT32_MAX);
}

TEST(Reader, LastEntryNeedingAnotherPartWarnsEntriesMissing) {
  FixtureLayout layout;
  layout.subfiles = {{"00000005", "RGN", pattern(512 * 240, 6)}};
  FixtureContainer c = build_fixture(layout);
  // 512 * 240 bytes fill one entry's 240 blocks exactly. The extra 10 bytes would need a 241st
  // block, which only a further entry, absent here, could list, so the size is cut back to 122880.
  fixture_put32(c.bytes, c.entry_offsets[0] + 12, 512 * 240 + 10);
  Analysis a = analyse_bytes(c.bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(a.file->subfiles[0].size, 512u * 240);
  EXPECT_EQ(a.file->subfiles[0].fat_problems, FAT_SIZE_CUT);
}

TEST(Reader, MapIdsFromNamesAndDuplicateNumbers) {
  FixtureLayout layout;
  // Under one name, two subfiles of unknown types become two maps of kind other, and they must
  // differ in duplicate_number (0 and 1 in either order). Names that do not parse as numbers give
  // map_id 0, including one padded with a space.
  layout.subfiles = {{"I00BC614", "RGN", pattern(10, 1)}, {"87654321", "RGN", pattern(10, 1)},
                   {"ABCDEFGH", "RGN", pattern(10, 1)}, {"1234567 ", "RGN", pattern(10, 1)},
                   {"12345678", "XYZ", pattern(10, 1)}, {"12345678", "ABC", pattern(10, 1)}};
  Analysis a = analyse_bytes(build_fixture(layout).bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  ASSERT_EQ(a.file->map_count, 6u);
  MapRecord **order = a.file->map_order;
  EXPECT_EQ(order[0]->map_id, 0xBC614u);
  EXPECT_EQ(order[1]->map_id, 87654321u);
  EXPECT_EQ(order[2]->map_id, 0u);
  EXPECT_EQ(order[3]->map_id, 0u);
  EXPECT_EQ(order[4]->kind, MapKind::other);
  EXPECT_EQ(order[5]->kind, MapKind::other);
  EXPECT_EQ(order[4]->duplicate_number + order[5]->duplicate_number, 1u);
}

TEST(Reader, SortSubfileJoinsTheMapOfItsName) {
  FixtureLayout layout;
  // Each SRT must join the map of its own name: the tile map then counts three subfiles and stays
  // classic, while the other SRT pairs with the MDR in an index map.
  layout.subfiles = {{"12345678", "SRT", pattern(10, 1)}, {"12345678", "TRE", pattern(10, 1)},
                   {"12345678", "RGN", pattern(10, 1)}, {"00000009", "MDR", pattern(10, 1)},
                   {"00000009", "SRT", pattern(10, 1)}};
  Analysis a = analyse_bytes(build_fixture(layout).bytes);
  ASSERT_EQ(a.result, 1) << a.printed;
  ASSERT_EQ(a.file->map_count, 2u);
  EXPECT_EQ(a.file->map_order[0]->kind, MapKind::classic);
  EXPECT_EQ(a.file->map_order[0]->subfile_count, 3u);
  EXPECT_EQ(a.file->map_order[1]->kind, MapKind::idx);
}

TEST(Reader, SeparateDataFilesAreRecognisedByExtensionAndContents) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool use_other_data;
    int result;
    MapKind kind;
    SubfileType type;
  };
  std::vector<uint8_t> typ = common_header_subfile("TYP", 91, 200);
  fixture_put16(typ, 0x15, 1250);
  fixture_put16(typ, 0x2F, 777);
  fixture_put16(typ, 0x31, 3);
  std::vector<uint8_t> tre_as_typ = common_header_subfile("TRE", 120, 200);
  std::vector<uint8_t> text(20, 'x');
  // Contents decide over extension: a TRE header in a .typ file gives type tre in a map of kind
  // other. Plain text is refused unless use_other_data, the second ReadSettings field, is set.
  const Case cases[] = {
      {"map.TYP", typ, false, 1, MapKind::typ, SubfileType::typ},
      {"map.typ", tre_as_typ, false, 1, MapKind::other, SubfileType::tre},
      {"notes.txt", text, false, 0, MapKind::none, SubfileType::none},
      {"notes.txt", text, true, 1, MapKind::other, SubfileType::none},
  };
  for (const Case &c : cases) {
    Analysis a = analyse_bytes(c.bytes, c.name, ReadSettings{false, c.use_other_data});
    EXPECT_EQ(a.result, c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(a.printed, "Wrong header (DSKIMG GARMIN), file " + std::string(a.file->name) + ".\n");
      continue;
    }
    EXPECT_EQ(a.file->kind, c.kind) << c.name;
    EXPECT_EQ(a.file->separate.type, c.type) << c.name;
    EXPECT_EQ(a.file->data_size, c.bytes.size());
  }
  // The TYP header supplies the code page at 0x15, the family at 0x2F and the product at 0x31. The
  // separate name takes the file name up to its first dot, "Some", padded to eight characters,
  // then the type.
  Analysis a = analyse_bytes(typ, "Some.Map.typ");
  EXPECT_EQ(a.file->code_page, 1250u);
  EXPECT_EQ(a.file->family_id, 777u);
  EXPECT_EQ(a.file->product_id, 3u);
  EXPECT_EQ(std::string(a.file->separate.name), "Some    TYP");
}

TEST(Reader, RealGmapsuppWithTypAndIndex) {
  Analysis a = analyse_path(test_data("typset.img"));
  ASSERT_EQ(a.result, 1) << a.printed;
  InputFile *f = a.file;
  struct Expected {
    const char *name;
    MapKind kind;
    uint32_t subfiles, size;
  } expected[] = {{"MAKEGMAP", MapKind::mps, 1, 153},
                  {"00000777", MapKind::idx, 2, 740 + 914},
                  {"55500001", MapKind::classic, 5, 352 + 719 + 433 + 101 + 512},
                  {"55500002", MapKind::classic, 5, 352 + 719 + 429 + 101 + 512},
                  {"00TYPSET", MapKind::typ, 1, 238}};
  ASSERT_EQ(f->map_count, 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_STREQ(f->map_order[i]->name, expected[i].name);
    EXPECT_EQ(f->map_order[i]->kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(f->map_order[i]->subfile_count, expected[i].subfiles) << expected[i].name;
    EXPECT_EQ(f->map_order[i]->total_size, expected[i].size) << expected[i].name;
  }
  EXPECT_EQ(f->map_order[2]->map_id, 55500001u);
  EXPECT_EQ(f->map_order[3]->map_id, 55500002u);
  EXPECT_NE(f->map_order[2]->mps_record, nullptr);
  EXPECT_EQ(mps_record_map_id(f->map_order[3]->mps_record), 55500002u);

  // A tile with DEM data is expected as one map of six subfiles with has_dem set.
  Analysis dem = analyse_path(test_data("dem.img"));
  ASSERT_EQ(dem.result, 1);
  ASSERT_EQ(dem.file->map_count, 1u);
  EXPECT_TRUE(dem.file->maps[0].has_dem);
  EXPECT_EQ(dem.file->maps[0].subfile_count, 6u);
}

// Values the header parsers take from the real tiles, as their bytes hold them.
TEST(Reader, RealTilesCarryTheirHeaderValues) {
  struct Case {
    const char *file;
    uint32_t map_index, map_id, code_page;
    int32_t north, south;
  } cases[] = {{"mapset.img", 2, 12340001, 1252, 2332499, 2330169},
               {"mapset.img", 3, 12340002, 1252, 2334829, 2332499},
               {"typset.img", 2, 55500001, 1250, 2331101, 2330169},
               {"latin1.img", 0, 55500003, 1252, 2333897, 2332965}};
  for (const Case &c : cases) {
    Analysis a = analyse_path(test_data(c.file));
    ASSERT_EQ(a.result, 1) << c.file;
    const MapRecord *map = a.file->map_order[c.map_index];
    ASSERT_NE(map->tre, nullptr) << c.file;
    ASSERT_NE(map->lbl, nullptr) << c.file;
    EXPECT_EQ(map->map_id, c.map_id);
    EXPECT_EQ(map->tre->map_id, c.map_id);
    EXPECT_EQ(map->code_page, c.code_page) << c.file;
    EXPECT_EQ(map->tre->header[0x40], 25);  // draw priority
    const uint8_t *h = map->tre->header;
    // North and south are 24-bit little-endian values at 0x15 and 0x1B of the TRE header, compared
    // here with what the parser kept.
    EXPECT_EQ(h[0x15] | h[0x16] << 8 | h[0x17] << 16, c.north);
    EXPECT_EQ(h[0x1B] | h[0x1C] << 8 | h[0x1D] << 16, c.south);
    EXPECT_EQ(map->tre->levels_size % 4, 0u);
  }
}

TEST(Reader, UnevenHeaderLengthIsReportedOnlyWhenVerbose) {
  FixtureLayout layout = two_subfile_layout();
  layout.block_exponent = 1;
  FixtureContainer c = build_fixture(layout);
  // The header length is set 512 bytes short of the built one. With the smaller blocks of exponent
  // 1 it then no longer ends on a block boundary, which is only a note: both runs still read both
  // subfiles.
  fixture_put32(c.bytes, layout.fat_offset + 12, c.header_length - 512);
  for (bool verbose : {false, true}) {
    Analysis a = analyse_bytes(c.bytes, "fixture.img", ReadSettings{verbose, false});
    ASSERT_EQ(a.result, 1) << a.printed;
    EXPECT_EQ(a.printed, verbose ? "Header length not even, file " + std::string(a.file->name) + ".\n" : "");
    EXPECT_EQ(a.file->subfile_count, 2u);
  }
}
