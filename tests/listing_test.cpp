/*
 * Checks the text report that print_listing writes for analysed inputs. Real sample files are run
 * through the command-line runner and compared with stored golden reports. Synthetic containers
 * are built with the fixture helpers, and their expected lines are worked out from the bytes laid
 * down. The little-endian and MAPSOURC helpers build record bytes, analysed() turns bytes into an
 * InputFile and checks that analysis succeeded, and listing_of() captures what print_listing sends
 * to stdout. detailed_layout() gives a four-subfile container that several tests alter before
 * building, so each test starts from a report whose every line is known.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "fixture.h"
#include "info/listing.h"
#include "reader_helpers.h"

// Expected texts below are worked out from the bytes each test lays down; the
// reports of the real files in tests/data are derived from their bytes by
// tests/golden/derive_listing.py.

namespace {

// Golden reports live in a golden directory beside the test data directory and are read whole; the
// caller asserts the text is not empty, so a report that cannot be read fails instead of matching
// an empty output.
std::string golden(const std::string &name) { return read_whole_file(std::string(TFG_TEST_DATA) + "/../golden/" + name); }

// The report of one analysed file, as print_listing writes it.
std::string listing_of(const InputFile *file, bool verbose) {
  // Forces English message texts so the captured report can be compared with the English
  // expectations, whatever the environment.
  g_english = true;
  // Capture must start before print_listing runs; the fflush pushes any buffered C stdio output
  // into the capture before it is read back.
  testing::internal::CaptureStdout();
  print_listing(file, ListSettings{verbose});
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// A failed analysis is reported together with the tool's printed messages, but the file is still
// returned so the test goes on and later expectations show the differences.
InputFile *analysed(const std::vector<uint8_t> &bytes, const std::string &name = "fixture.img") {
  Analysis a = analyse_bytes(bytes, name);
  EXPECT_EQ(a.result, 1) << a.printed;
  return a.file;
}

// Returns the text from the first occurrence of marker onwards, marker included; when the marker
// is absent it returns "<no marker>", so the comparison fails with a readable value instead of
// substr throwing on npos.
std::string after(const std::string &text, const std::string &marker) {
  size_t at = text.find(marker);
  return at == std::string::npos ? "<no " + marker + ">" : text.substr(at);
}

// Each value is narrowed to char, so values such as 0x81 give that single byte.
std::string bytes_of(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += (char)v;
  return s;
}

// Low byte first: 1250 (0x04E2) gives the bytes E2 04; u32le puts the low 16 bits before the high
// ones.
std::string u16le(unsigned v) { return bytes_of({(int)(v & 0xFF), (int)(v >> 8 & 0xFF)}); }
std::string u32le(uint32_t v) { return u16le(v & 0xFFFF) + u16le(v >> 16); }

// One MAPSOURC record: letter, 16-bit length, contents.
std::string mps_record(char type, const std::string &contents) { return std::string(1, type) + u16le((unsigned)contents.size()) + contents; }

// An 'L' record: PID, FID, map number, the three texts as given (each with
// its own terminator or without), map ID, zero word.
std::string map_record(unsigned pid, unsigned fid, uint32_t map_id, const std::string &texts) {
  // The map ID is written twice, before the texts and after them, followed by a zero word; the 'L'
  // lines print the later copy and that zero as "(12345 0)".
  return mps_record('L', u16le(pid) + u16le(fid) + u32le(map_id) + texts + u32le(map_id) + u32le(0));
}

// Copies the characters byte for byte, embedded zeros included, which the MPS texts rely on.
std::vector<uint8_t> to_bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// No bounds check: the caller keeps at plus the text size within the vector.
void put_text(std::vector<uint8_t> &b, size_t at, const std::string &text) { memcpy(&b[at], text.data(), text.size()); }


// A map tile and a TYP whose every header field the listing shows is set.
FixtureLayout detailed_layout() {
  // TRE: old-style date (year 111, month 5), bounds at the edges of the
  // world, two levels and two product records beyond the 512 bytes kept,
  // and notices right after the header.
  std::vector<uint8_t> tre = common_header_subfile("TRE", 188, 1024);
  // With hour, minute and second taken from bytes 0x12 to 0x14, the report shows "date 15.06.2011
  // 01:02:03".
  fixture_put16(tre, 0x0E, 111);
  tre[0x10] = 5;
  tre[0x12] = 1, tre[0x13] = 2, tre[0x14] = 3;
  // The same raw value 0x800000 prints as +180 for north and -180 for west, and 0x7FFFFF prints as
  // 179.999985, as the expected "N:" line shows.
  fixture_put24(tre, 0x15, 0x800000);  // north: +180
  fixture_put24(tre, 0x18, 0x800001);  // east: the first negative value
  fixture_put24(tre, 0x1B, 0x7FFFFF);  // south: the last positive value
  fixture_put24(tre, 0x1E, 0x800000);  // west: -180
  // The levels section starts at 600 and is 8 bytes long, which makes two 4-byte levels. Those are
  // the bytes put at 600 further on, and they are listed as "levels [22,24], zoom [81,2]".
  fixture_put32(tre, 0x21, 600);
  fixture_put32(tre, 0x25, 8);
  // These section offsets all point past the 512 bytes kept of the header, so the notices read
  // from 188 are bounded by the end of the copy. TreTextsEndWhereTheFirstSectionStarts lowers the
  // one at 0x31.
  for (size_t at : {0x29, 0x31, 0x4A, 0x58, 0x66}) fixture_put32(tre, at, 608);
  // Together with bytes 0x40 and 0x43 to 0x45, this gives the line "priority 30, parameters 4 5 6
  // 2, transparent".
  tre[0x3F] = 2;
  tre[0x40] = 30;
  tre[0x43] = 4, tre[0x44] = 5, tre[0x45] = 6;
  // Printed in hex and in decimal as "map abcdef (11259375)": 0xABCDEF = 171*65536 + 205*256 +
  // 239.
  fixture_put32(tre, 0x74, 0xABCDEF);
  fixture_put32(tre, 0xA6, 0);  // key 0: stored records are the decoded ones
  // The product records start at 620 and take 10 bytes with a record size of 5, so there are two
  // records. The first, 39 30 07 01 02, reads as FID 0x3039 = 12345, PID 7, region 1,2; the second
  // gives FID 1, PID 9, region 3,4.
  fixture_put32(tre, 0xAE, 620);
  fixture_put32(tre, 0xB2, 10);
  fixture_put16(tre, 0xB6, 5);
  put_text(tre, 600, bytes_of({0x81, 22, 1, 0, 0x02, 24, 2, 0}));
  put_text(tre, 620, bytes_of({0x39, 0x30, 7, 1, 2, 0x01, 0x00, 9, 3, 4}));
  // The control byte 0x01 is shown as a dot, giving "Notice.one". The next text starts right after
  // the two terminators, at 200.
  put_text(tre, 188, std::string("Notice\x01one") + '\0' + '\0');
  // 198 'A's followed by the control byte 0x02 end one line with a dot, and "tail" follows on a
  // line of its own.
  put_text(tre, 200, std::string(198, 'A') + "\x02tail" + '\0');
  put_text(tre, 505, "XYZQQQQ");  // reaches the end of the copy without a terminator

  std::vector<uint8_t> lbl = common_header_subfile("LBL", 410, 1024);
  // The code page 1250 at 0xAC and the 12-byte sort description at 700 make up the line "CP 1250,
  // Polish sort".
  fixture_put16(lbl, 0xAA, 0);
  fixture_put16(lbl, 0xAC, 1250);
  fixture_put32(lbl, 0xB0, 700);
  fixture_put32(lbl, 0xB4, 12);
  put_text(lbl, 700, std::string("Polish sort") + '\0');
  // A section of 60 bytes with a record size of 12 is reported as "Bitmaps 5", with "size 4000"
  // coming from 0x196 and the 12 shown in parentheses.
  fixture_put32(lbl, 0x184, 800);
  fixture_put32(lbl, 0x188, 60);
  fixture_put16(lbl, 0x18C, 12);
  fixture_put32(lbl, 0x192, 900);
  fixture_put32(lbl, 0x196, 4000);

  // Two DEM layers. The bounds of the entry at offset 100 are 32-bit values at +40 and +44, with
  // 2^32 units per 360 degrees: -268435456 = -2^28 gives -22.5, and 600000000 gives 50.291420.
  std::vector<uint8_t> dem = common_header_subfile("DEM", 41, 512);
  fixture_put16(dem, 0x19, 2);
  fixture_put16(dem, 0x1F, 60);
  fixture_put32(dem, 0x21, 100);
  fixture_put32(dem, 100 + 40, (uint32_t)-268435456);  // west: -22.5 degrees
  fixture_put32(dem, 100 + 44, 600000000);

  // CP 1252 at 0x15, FID 77 at 0x2F and PID 3 at 0x31 make up the TYP detail line "CP 1252, PID 3,
  // FID 77".
  std::vector<uint8_t> typ = common_header_subfile("TYP", 156, 200);
  fixture_put16(typ, 0x15, 1252);
  fixture_put16(typ, 0x2F, 77);
  fixture_put16(typ, 0x31, 3);

  FixtureLayout layout;
  // The three subfiles named 00000001 make up one MPC map: 1024+1024+512 = 2560 bytes and three
  // subfiles. Its CP comes from LBL, its priority from TRE, and its PID and FID from the first
  // product record. TYPFILE1 is listed as a separate TYP map.
  layout.subfiles = {{"00000001", "TRE", tre}, {"00000001", "LBL", lbl}, {"00000001", "DEM", dem}, {"TYPFILE1", "TYP", typ}};
  return layout;
}

}  // namespace

// The real files of tests/data, run as a user runs them.
TEST(Listing, RealFilesMatchTheirGoldenReports) {
  // Each case pairs the command-line arguments with the golden report expected on stdout.
  struct Case {
    std::vector<std::string> args;
    const char *golden;
  };
  const Case cases[] = {
      {{"-E", "-i", "12340001.img"}, "listing_12340001_img_E.txt"},
      {{"-E", "-i", "-v", "12340001.img"}, "listing_12340001_img_E_v.txt"},
      {{"-E", "-i", "12340003.img"}, "listing_12340003_img_E.txt"},
      {{"-E", "-i", "-v", "12340003.img"}, "listing_12340003_img_E_v.txt"},
      {{"-E", "-i", "mapset.img"}, "listing_mapset_img_E.txt"},
      {{"-E", "-i", "-v", "mapset.img"}, "listing_mapset_img_E_v.txt"},
      {{"-E", "-i", "sample.typ"}, "listing_sample_typ_E.txt"},
      {{"-E", "-i", "-v", "sample.typ"}, "listing_sample_typ_E_v.txt"},
      {{"-P", "-i", "-v", "mapset.img"}, "listing_mapset_img_P_v.txt"},
      {{"-E", "-i", "-v", "dem.img"}, "listing_dem_img_E_v.txt"},
      {{"-E", "-i", "-v", "typset.img"}, "listing_typset_img_E_v.txt"},
  };
  for (const Case &c : cases) {
    std::string expected = golden(c.golden);
    // A report holding any byte of 0x80 or above depends on how text bytes are written out.
    bool beyond_ascii = std::any_of(expected.begin(), expected.end(), [](char ch) { return (unsigned char)ch >= 0x80; });
    // Such reports, and those of -P runs, are only compared where kTextBytesFollowLocale holds;
    // elsewhere the case is skipped.
    if (!kTextBytesFollowLocale && (c.args[0] == "-P" || beyond_ascii)) continue;
    // The tool runs with TFG_TEST_DATA as its folder, so the arguments name the files without a
    // directory.
    ToolResult r = run_tfg(c.args, TFG_TEST_DATA);
    EXPECT_EQ(r.exit_code, 0) << c.golden;
    ASSERT_FALSE(expected.empty()) << c.golden;
    EXPECT_EQ(r.out, expected) << c.golden;
  }
}

// The File line repeats the path exactly as given, while the Data line names only the base name; a
// separate file gets no map table.
TEST(Listing, SeparateFileLineNamesTheFileWithoutItsDirectory) {
  std::string path = test_data("sample.typ");
  ToolResult r = run_tfg({"-E", "-i", path});
  EXPECT_NE(r.out.find("File:\t\t" + path + ", length 200\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nData TYP:  length    200, PID 1, FID 1234, name sample.typ\n\n\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\nMap "), std::string::npos) << r.out;
}

// Every detail block of a map tile and a TYP, with -v.
TEST(Listing, DetailBlocksOfEveryParsedHeader) {
  // Built from detailed_layout() without changes, so every detail block of the TRE, LBL, DEM and
  // TYP headers appears.
  InputFile *file = analysed(build_fixture(detailed_layout()).bytes);
  std::string expected = std::string("\n\nFile:\t\t") + file->name +
                         ", length 6656\n"
                         "Header:   \t15.06.2011 12:30:45, DSKIMG, XOR 00, V 0.00, Ms 0\n"
                         "Mapset:   \tFixture\n"
                         "fat:\t\t400h - 600h - E00h, block 512\n"
                         "maps:\t\t2, sub-files 4\n"
                         "\nSub-file         fat     length\n"
                         " 00000001 TRE    600h      1024"
                         "\n\tmap abcdef (11259375)"
                         "\n\tPID 7, FID 12345, region 1,2"
                         "\n\tPID 9, FID 1, region 3,4"
                         "\n\tdate 15.06.2011 01:02:03"
                         "\n\tpriority 30, parameters 4 5 6 2, transparent"
                         "\n\tlevels [22,24], zoom [81,2]"
                         // Single-precision products: a double would give 179.999979.
                         "\n\tN: 180.000000, S: 179.999985, W: -180.000000, E: -179.999985"
                         "\n\tNotice.one"
                         "\n\t" +
                         std::string(198, 'A') +
                         "."
                         "\n\ttail"
                         "\n"
                         " 00000001 LBL    800h      1024"
                         "\n\tCP 1250, Polish sort"
                         "\n\tBitmaps 5, size 4000 (12)"
                         "\n"
                         " 00000001 DEM    A00h       512"
                         "\n\tDEM layers: 2, N: 50.291420, W: -22.500000"
                         "\n"
                         " TYPFILE1 TYP    C00h       200"
                         "\n\tdate 15.06.2011 00:00:00, CP 1252, PID 3, FID 77"
                         "\n"
                         "\nMap              length s-f  CP    prio  PID   FID  name\n"
                         " 00000001 MPC      2560  3  1250   30  T   7 12345\n"
                         " TYPFILE1 TYP       200  1  1252           3    77\n"
                         "\n\n";
  // With -v every subfile gets its detail lines, indented by a tab under its fat line.
  EXPECT_EQ(listing_of(file, true), expected);

  // Without -v only the header lines and the map table remain.
  std::string brief = std::string("\n\nFile:\t\t") + file->name +
                      ", length 6656\n"
                      "Header:   \t15.06.2011 12:30:45, DSKIMG, XOR 00, V 0.00, Ms 0\n"
                      "Mapset:   \tFixture\n"
                      "\nMap              length s-f  CP    prio  PID   FID  name\n"
                      " 00000001 MPC      2560  3  1250   30  T   7 12345\n"
                      " TYPFILE1 TYP       200  1  1252           3    77\n"
                      "\n\n";
  // The same analysed file listed again without -v, so both forms come from one model.
  EXPECT_EQ(listing_of(file, false), brief);
}

// Moves the first section start to 420, before the bytes laid at 430 and 505.
TEST(Listing, TreTextsEndWhereTheFirstSectionStarts) {
  FixtureLayout layout = detailed_layout();
  std::vector<uint8_t> &tre = layout.subfiles[0].data;
  fixture_put32(tre, 0x31, 420);  // a short header area: sections from 420 on
  put_text(tre, 430, std::string("SectionBytes") + '\0');
  // Only the notices before 420 may be listed.
  std::string report = listing_of(analysed(build_fixture(layout).bytes), true);
  EXPECT_NE(report.find("\n\tNotice.one"), std::string::npos) << report;
  EXPECT_EQ(report.find("SectionBytes"), std::string::npos) << report;
  EXPECT_EQ(report.find("XYZ"), std::string::npos) << report;
}

// The plain copy and the scrambled copy are built from the same layout, so their reports may
// differ only in the XOR key and the file name.
TEST(Listing, XorScrambledCopyListsLikeThePlainOneButTheKey) {
  FixtureLayout layout = detailed_layout();
  InputFile *plain = analysed(build_fixture(layout).bytes, "same.img");
  layout.xor_key = 0x5A;
  InputFile *scrambled = analysed(build_fixture(layout).bytes, "same.img");
  for (bool verbose : {false, true}) {
    std::string expected = listing_of(plain, verbose);
    // ", XOR 00," is exactly 9 characters, the length passed to replace.
    size_t at = expected.find(", XOR 00,");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 9, ", XOR 5A,");
    // The file line is replaced as well, so that only the key is left to differ.
    at = expected.find(plain->name);
    expected.replace(at, strlen(plain->name), scrambled->name);
    EXPECT_EQ(listing_of(scrambled, verbose), expected);
  }
}

// 600 bytes of RGN data need two 512-byte blocks.
TEST(Listing, FatProblemsAreFlaggedInTheReport) {
  FixtureLayout layout;
  layout.subfiles = {{"00000001", "RGN", std::vector<uint8_t>(600, 7)}};
  FixtureContainer c = build_fixture(layout);
  // The size still needs two blocks, but only the first one stays listed.
  fixture_put16(c.bytes, c.entry_offsets[0] + 32 + 2, 0xFFFF);
  InputFile *file = analysed(c.bytes);
  std::string out = listing_of(file, true);
  // The error line comes right after the File line and before the Header line.
  std::string head = std::string("\n\nFile:\t\t") + file->name + ", length 3072\nFile format errors (0)\nHeader:   \t";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(after(out, "\nSub-file"),
            "\nSub-file         fat     length\n"
            " 00000001 RGN    600h       512 ???\n"
            "\nMap              length s-f  CP    prio  PID   FID  name\n"
            " 00000001 MPC       512  1\n"
            "\n\n");

  // A sound container has no such line.
  layout.subfiles[0].data.resize(500);
  // 500 bytes fit in the single listed block, so the entry is consistent and the report has no
  // error line.
  EXPECT_EQ(listing_of(analysed(build_fixture(layout).bytes), true).find("File format errors"), std::string::npos);
}

// Years below 256 count from 1900 with the month counted from 0: 111 and 5 give 06.2011, and 255
// and 11 give 12.2155. From 256 on, year and month are printed as stored.
TEST(Listing, HeaderDateAndMapsetName) {
  struct Case {
    const char *what;
    unsigned year, month;
    std::string mapset;
    const char *date_line, *mapset_line;
  };
  const Case cases[] = {
      {"full year", 2011, 6, "Fixture", "15.06.2011 12:30:45", "Fixture"},
      {"years since 1900, month from 0", 111, 5, "Fixture", "15.06.2011 12:30:45", "Fixture"},
      {"year 255 still counts from 1900", 255, 11, "Fixture", "15.12.2155 12:30:45", "Fixture"},
      {"year 256 is taken as it stands", 256, 11, "Fixture", "15.11.0256 12:30:45", "Fixture"},
      {"50 blanks keep one", 2011, 6, "", "15.06.2011 12:30:45", " "},
      {"both pieces joined", 2011, 6, "A mapset name that is longer than 20", "15.06.2011 12:30:45",
       "A mapset name that is longer than 20"},
      {"trailing control bytes dropped", 2011, 6, std::string("Tail\x01\x1f", 6), "15.06.2011 12:30:45", "Tail"},
  };
  for (const Case &c : cases) {
    FixtureLayout layout;
    layout.mapset_name = c.mapset;
    // A single RGN subfile is enough for the container to analyse.
    layout.subfiles = {{"00000001", "RGN", std::vector<uint8_t>(100, 1)}};
    FixtureContainer fixture = build_fixture(layout);
    // Year as a 16-bit value at 0x39 and month byte at 0x3B, written after building so that each
    // case sets them directly.
    fixture_put16(fixture.bytes, 0x39, c.year);
    fixture.bytes[0x3B] = (uint8_t)c.month;
    // Bytes 2 and 5 are shown as "V 2.05" and byte 0x0E as "Ms 1".
    fixture.bytes[0x08] = 2, fixture.bytes[0x09] = 5, fixture.bytes[0x0E] = 1;
    std::string out = listing_of(analysed(fixture.bytes), false);
    EXPECT_NE(out.find(std::string("\nHeader:   \t") + c.date_line + ", DSKIMG, XOR 00, V 2.05, Ms 1\nMapset:   \t" +
                       c.mapset_line + "\n\nMap "),
              std::string::npos)
        << c.what << "\n"
        << out;
  }
}

// Every record type at the lengths where its line changes.
TEST(Listing, MapsourceRecordsAtEveryLength) {
  // A family name of 250 bytes: control byte 0x07, 249 'x' and a terminator, longer than the 198
  // bytes the F line keeps.
  std::string long_text = "\x07" + std::string(249, 'x') + '\0';
  struct Line {
    std::string record;
    const char *verbose_line;  // "" when nothing is printed
    bool always;               // printed without -v too
  };
  // A record too short for its fields is shown as "len. N", with N counting the 3-byte head: a 'D'
  // with 7 content bytes gives len. 10, while 8 bytes give the levels and the hex word. Only lines
  // marked always, the F and V lines with a text, also appear without -v.
  const Line lines[] = {
      {mps_record('D', ""), " D: len. 3\n", false},
      {mps_record('D', bytes_of({1, 2, 3, 4, 5, 6, 7})), " D: len. 10\n", false},
      {mps_record('D', u32le(0x12) + bytes_of({3, 9, 0, 0})), " D: levels [3 - 9], (0012)\n", false},
      {mps_record('F', bytes_of({1, 0, 2})), " F: len. 6\n", false},
      {mps_record('F', u16le(7) + u16le(300)), " F: PID 7, FID 300\n", false},
      {mps_record('F', u16le(7) + u16le(300) + "Q"), " F: PID 7, FID 300, Q\n", true},
      {mps_record('F', u16le(1) + u16le(2) + long_text), "", true},  // line built below
      {mps_record('L', bytes_of({1, 0, 2})), " L: len. 6\n", false},
      {mps_record('L', u16le(5) + u16le(6)), " L: PID 5, FID 6\n", false},
      {mps_record('L', u16le(5) + u16le(6) + std::string(14, '\0')), " L: PID 5, FID 6\n", false},
      {mps_record('L', u16le(5) + u16le(6) + u32le(17) + std::string("ab\0", 3) + u32le(0x1234) + u32le(0x99)),
       " L: PID 5, FID 6, map 1234, (17 99),  -  >-  >ab\n", false},
      {map_record(1, 2, 0x3039, std::string("Same\0Desc\0Same\0", 15)),
       " L: PID 1, FID 2, map 3039, (12345 0),  Desc  >Same\n", false},
      {map_record(1, 2, 0x303A, std::string("S\0D\0A", 5)), " L: PID 1, FID 2, map 303A, (12346 0),  D  >-  >S\n",
       false},
      // Two missing texts are not the same text: both dashes are printed.
      {map_record(1, 2, 0x303B, std::string(3, '\0')), " L: PID 1, FID 2, map 303B, (12347 0),  -  >-  >-\n", false},
      {mps_record('M', bytes_of({1, 2, 3})), " M: len. 6\n", false},
      {mps_record('M', u32le(0xABC)), " M: map ABC\n", false},
      {mps_record('M', u32le(0xABC) + bytes_of({1, 2, 3, 4, 5})), " M: map ABC\n", false},
      {mps_record('M', u32le(0xABC) + u32le(5) + bytes_of({2, 4})), " M: map ABC, levels [2 - 4], (0005)\n", false},
      {mps_record('P', bytes_of({1, 2, 3})), " P: len. 6\n", false},
      {mps_record('P', u16le(1) + u16le(2)), " P: PID 1, FID 2\n", false},
      {mps_record('P', u16le(1) + u16le(2) + bytes_of({0, 0, 0, 0, 0})), " P: PID 1, FID 2\n", false},
      {mps_record('P', u16le(1) + u16le(2) + u16le(0xA) + u16le(0xB) + u16le(0xC)), " P: PID 1, FID 2, (A B C)\n", false},
      {mps_record('V', ""), " V: len. 3\n", false},
      {mps_record('V', "W"), " V: W (57)\n", true},
      {mps_record('V', std::string("Map\x01set\0\x05", 9)), " V: Map\\x01set (5)\n", true},
      {mps_record('V', "Name"), " V: Name\n", true},
      {mps_record('Z', "ab"), " Z: len. 5\n", false},
      {mps_record('l', ""), " l: len. 3\n", false},
  };
  std::string mps, verbose_lines, brief_lines;
  for (const Line &line : lines) {
    mps += line.record;
    // The expected lines are built in record order, the same order in which the records are joined
    // into the one MPS subfile.
    std::string text = line.verbose_line;
    // The family name is cut to 198 bytes, its control byte shown escaped.
    if (text.empty()) text = " F: PID 1, FID 2, \\x07" + std::string(197, 'x') + "\n";
    verbose_lines += text;
    if (line.always) brief_lines += text;
  }
  FixtureLayout layout;
  layout.subfiles = {{"MAKEGMAP", "MPS", to_bytes(mps)}};
  InputFile *file = analysed(build_fixture(layout).bytes);
  // Every record is counted, short and unknown ones included, so no record is swallowed by the one
  // before it.
  ASSERT_EQ(file->mps_record_count, sizeof lines / sizeof lines[0]);
  // Everything after the Data MPS heading must be exactly these lines, followed by the two closing
  // newlines.
  EXPECT_EQ(after(listing_of(file, true), "\nData MPS\n"), "\nData MPS\n" + verbose_lines + "\n\n");
  EXPECT_EQ(after(listing_of(file, false), "\nData MPS\n"), "\nData MPS\n" + brief_lines + "\n\n");
}

// The map table's columns for maps bound to 'L' records of different shapes.
TEST(Listing, MapLinesShowTheirProductRecord) {
  FixtureLayout layout;
  std::vector<uint8_t> rgn(100, 1);
  // Texts come in the order series, description, area. The map numbers 12345 to 12348 match the
  // decimal tile names, and 00012349 has no record.
  std::string mps = map_record(1, 2, 12345, std::string("Same\0Desc\0Same\0", 15)) +
                    map_record(1, 2, 12346, std::string("S\0D\0A\0", 6)) +
                    map_record(0, 9, 12347, std::string("\0\0Area\0", 7)) +
                    mps_record('L', u16le(3) + u16le(4) + u32le(12348) + std::string(3, '\0') + u32le(12348) + u32le(0));
  layout.subfiles = {{"00012345", "RGN", rgn}, {"00012346", "RGN", rgn}, {"00012347", "RGN", rgn},
                   {"00012348", "RGN", rgn}, {"00012349", "RGN", rgn}, {"MAKEGMAP", "MPS", to_bytes(mps)}};
  InputFile *file = analysed(build_fixture(layout).bytes);
  // Without LBL or TRE the CP and prio columns stay blank.
  const char *header = "\nMap              length s-f  CP    prio  PID   FID  name\n";
  // Without a code page or TRE, a map with a record keeps both columns blank.
  EXPECT_EQ(after(listing_of(file, false), header),
            std::string(header) +
                " 00012345 MPC       100  1                 1     2  Desc\n"
                " 00012346 MPC       100  1                 1     2  D\n"
                " 00012347 MPC       100  1                 0     9\n"
                " 00012348 MPC       100  1                 3     4\n"
                " 00012349 MPC       100  1\n"
                " MAKEGMAP MPS       " +
                std::to_string(mps.size()) + "  1\n\nData MPS\n\n\n");
  // With -v the area name follows, and the series name unless it is the same.
  std::string verbose = after(listing_of(file, true), header);
  // The series equals the area, so only ">Same" follows the description.
  EXPECT_NE(verbose.find(" 00012345 MPC       100  1                 1     2  Desc  >Same\n"), std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find(" 00012346 MPC       100  1                 1     2  D  >A  >S\n"), std::string::npos)
      << verbose;
  // An empty description prints nothing before the area, and an empty series prints as "-".
  EXPECT_NE(verbose.find(" 00012347 MPC       100  1                 0     9  >Area  >-\n"), std::string::npos)
      << verbose;
  // A record whose three texts are all empty adds nothing after the FID.
  EXPECT_NE(verbose.find(" 00012348 MPC       100  1                 3     4\n"), std::string::npos) << verbose;
}

// Separate data files, built directly in the model: the kind names, the
// product numbers, the name without its directory and the data header lines
// of each type.
TEST(Listing, SeparateDataFileLineByKind) {
  // The model is filled by hand, so each kind and subfile type can be checked without a real file.
  struct Case {
    const char *name;
    MapKind kind;
    SubfileType type;
    uint32_t product_id, family_id;
    const char *line;
  };
  const Case cases[] = {
      {"dir/x.trf", MapKind::trf, SubfileType::trf, 0, 0, "\nData TRF:  length    100, name x.trf\n\tdate 15.06.2011 10:20:30, CP 1250\n"},
      {"c:\\dir\\x.mmr", MapKind::mmr, SubfileType::mmr, 4, 5,
       "\nData MMR:  length    100, PID 4, FID 5, name x.mmr\n\tmap 1234 (4660)\n\tPID 4, FID 5, region 0,1\n\tCP 1250\n"},
      {"c:x.md2", MapKind::md2, SubfileType::md2, 0, 0, "\nData MD2:  length    100, name x.md2\n\tdate 15.06.2011 10:20:30\n"},
      {"a\\b/x.idx", MapKind::ism, SubfileType::idx, 0, 0, "\nData ISM:  length    100, name x.idx\n\tdate 15.06.2011 10:20:30\n"},
      {"x.qsi", MapKind::qsi, SubfileType::qsi, 0, 66, "\nData QSI:  length    100, PID 0, FID 66, name x.qsi\n\tFID 66\n"},
      {"x.srt", MapKind::other, SubfileType::srt, 0, 0, "\nData SRT:  length    100, name x.srt\n"},
      {"x.bin", MapKind::other, SubfileType::none, 0, 0, "\nData  ? :  length    100, name x.bin\n"},
      {"x.odd", MapKind{5}, SubfileType::none, 0, 0, "\nData  ??:  length    100, name x.odd\n"},
  };
  for (const Case &c : cases) {
    DataInfo data{};
    data.type = c.type;
    data.code_page = 1250;
    data.family_id = c.family_id;
    data.product_id = c.product_id;
    // Only the MMR case gets a map number; 0x1234 is shown as "map 1234 (4660)".
    data.map_id = c.type == SubfileType::mmr ? 0x1234 : 0;
    // Read as FID 5 (05 00), PID 4, region 0,1, which gives the MMR line "PID 4, FID 5, region
    // 0,1".
    uint8_t product[21] = {5, 0, 4, 0, 1};
    data.product = ProductSection{0, 0, 5, 1, 5, c.type == SubfileType::mmr ? product : nullptr};
    data.bytes_read = 0x15;
    // Year 2011 low byte first, then month, day, hour, minute, second, placed at 0x0E. 0x0E plus 7
    // bytes is the 0x15 of bytes_read, so the whole date is inside the bytes read.
    uint8_t date[] = {2011 & 0xFF, 2011 >> 8, 6, 15, 10, 20, 30};
    memcpy(data.header + 0x0E, date, sizeof date);

    InputFile file{};
    file.name = c.name;
    file.file_size = 100;
    file.data_size = 100;
    file.kind = c.kind;
    file.product_id = c.product_id;
    file.family_id = c.family_id;
    file.separate.type = c.type;
    // Without a subfile type there is no DataInfo, and only the Data line is printed.
    file.separate.data = c.type != SubfileType::none ? &data : nullptr;
    std::string expected = std::string("\n\nFile:\t\t") + c.name + ", length 100\n" + c.line + "\n\n";
    EXPECT_EQ(listing_of(&file, true), expected) << c.name;
    // The data header lines need -v.
    std::string brief = c.line;
    // Without -v the line is kept only up to the first tab-indented detail line.
    brief = brief.substr(0, brief.find("\n\t") == std::string::npos ? brief.size() : brief.find("\n\t"));
    // When a cut was made the kept line has lost its newline; a line with no detail lines still
    // ends with one.
    if (brief.back() != '\n') brief += '\n';
    EXPECT_EQ(listing_of(&file, false), std::string("\n\nFile:\t\t") + c.name + ", length 100\n" + brief + "\n\n")
        << c.name;
  }
}

// Control bytes in texts taken from the file (the container's mapset name,
// subfile and map names, MPS texts, the sort description and the TRE
// notices) are shown as \xHH, so a name can never colour or clear the
// terminal; each line is otherwise the same as for a plain text.
TEST(Listing, ControlBytesInFileTextsAreShownEscaped) {
  FixtureLayout layout = detailed_layout();
  // ESC begins a colour sequence, which must appear as \x1B in the Mapset line.
  layout.mapset_name = "Red\x1B[31mMap";
  std::vector<uint8_t> &tre = layout.subfiles[0].data;
  put_text(tre, 188, std::string("Copy\x1B[5m") + std::string(4, '\0'));
  // Replaces the 0x02 after the 198 'A's, so the byte that ends the piece is now ESC.
  tre[200 + 198] = 0x1B;  // the byte that completes a 198-byte piece
  std::vector<uint8_t> &lbl = layout.subfiles[1].data;
  put_text(lbl, 700, std::string("Sort\x1B[0m") + std::string(4, '\0'));
  // The F name holds an OSC sequence ended by BEL, and the 'L' texts put ESC into the series and
  // description and DEL into the area name.
  std::string mps = mps_record('F', u16le(1) + u16le(2) + std::string("Set\x1B]0;t\x07", 9) + '\0') +
                    map_record(7, 12345, 0xABCDEF, std::string("Ser\x1B[1m\0Desc\x1B[31m\0Area\x7F\0", 24)) +
                    mps_record('V', "Ver\x1B[1m");
  // A subfile name with an erase sequence, which also becomes the name of its map.
  layout.subfiles.push_back({"A\x1B[2Jxyz", "RGN", std::vector<uint8_t>(100, 1)});
  layout.subfiles.push_back({"MAKEGMAP", "MPS", to_bytes(mps)});
  InputFile *file = analysed(build_fixture(layout).bytes);
  std::string brief = listing_of(file, false), verbose = listing_of(file, true);

  struct Case {
    const char *what;
    std::string text;
    bool verbose_only;
  } cases[] = {
      {"mapset name", "\nMapset:   \tRed\\x1B[31mMap\n", false},
      {"map name", "\n A\\x1B[2Jxyz MPC       100  1\n", false},
      {"map description", "   7 12345  Desc\\x1B[31m", false},
      {"MPS mapset name", "\n F: PID 1, FID 2, Set\\x1B]0;t\\x07\n", false},
      {"MPS version text", "\n V: Ver\\x1B[1m\n", false},
      {"area and series names", "   7 12345  Desc\\x1B[31m  >Area\\x7F  >Ser\\x1B[1m\n", true},
      {"subfile name", "\n A\\x1B[2Jxyz RGN ", true},
      {"sort description", "\n\tCP 1250, Sort\\x1B[0m\n", true},
      // Notices keep their form: every control byte a dot.
      {"TRE notice", "\n\tCopy.[5m\n", true},
      {"TRE notice piece end", "\n\t" + std::string(198, 'A') + ".\n\ttail\n", true},
  };
  // Checks without -v only the texts that the brief form shows.
  for (const Case &c : cases) {
    if (!c.verbose_only) {
      EXPECT_NE(brief.find(c.text), std::string::npos) << c.what << "\n" << brief;
    }
    EXPECT_NE(verbose.find(c.text), std::string::npos) << c.what << "\n" << verbose;
  }
  // No raw ESC, BEL or DEL may reach either report.
  EXPECT_EQ(brief.find_first_of("\x1B\x07\x7F"), std::string::npos) << brief;
  EXPECT_EQ(verbose.find_first_of("\x1B\x07\x7F"), std::string::npos) << verbose;
}
