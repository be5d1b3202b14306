// The split into maps (-s): every map its own container or plain file, read
// back byte for byte.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "split/split_maps.h"
#include "split_helpers.h"

namespace {

// Checks one container written by -s against the input it came from: sound,
// every subfile the input's under the same name, in the split order.
void expect_map_container(const std::string &path, const std::map<std::string, std::vector<uint8_t>> &input,
                          const std::string &map_name) {
  // Traces every failure below to the container being checked.
  SCOPED_TRACE(path);
  ImgLayout img = read_layout(bytes_of_file(path));
  expect_sound_container(img);
  // The expected count is the input subfiles whose first eight characters are the map name and
  // that hold bytes; an empty subfile of that map is not expected in the container.
  size_t expected = 0;
  for (const auto &[name, bytes] : input)
    if (name.compare(0, 8, map_name) == 0 && !bytes.empty()) ++expected;
  EXPECT_EQ(img.subfiles.size(), expected);
  // Starting at -1 lets the first entry have any rank; later entries may repeat a rank but never
  // fall below the one before, so types within a rank keep no fixed order.
  int last_rank = -1;
  for (const ImgEntry &e : img.subfiles) {
    EXPECT_EQ(e.name.substr(0, 8), map_name);
    auto found = input.find(e.name);
    ASSERT_NE(found, input.end()) << e.name;
    EXPECT_TRUE(entry_data(img, e) == found->second) << e.name << " differs from the input";
    int rank = type_rank(e.name.substr(8));
    EXPECT_GE(rank, last_rank) << e.name << " out of order";
    last_rank = rank;
  }
  // Byte 0x40 counts 512-byte units up to the FAT: 8 × 512 = 4096 here, while the -h test below
  // expects 2, giving 1024.
  EXPECT_EQ(img.bytes[0x40], 8) << "FAT at 4096 without -h";
}

// A file's identity, size and modification time in nanoseconds together; rewriting a file with the
// same bytes still changes the time, so an equal signature means the file was not touched, and
// "missing" marks a path whose status cannot be read.
std::string stat_signature(const std::string &path) {
  EntryStatus st;
  if (!path_status(path.c_str(), true, &st)) return "missing";
  return std::to_string(st.file_id) + ":" + std::to_string(st.size) + ":" + std::to_string(st.modified_ns);
}

// A GMP subfile holding a TRE header with the map ID.
std::vector<uint8_t> nt_subfile(uint32_t map_id) {
  // The GMP is laid out as its 64 header bytes, the TRE copy, then 20 spare bytes; 0x19 gets where
  // the TRE starts (64) and 0x1D where it ends (64 + TRE size).
  std::vector<uint8_t> tre = tre_subfile(map_id, kThreeLevels);
  std::vector<uint8_t> gmp = common_header_subfile("GMP", 0x3D, 64 + tre.size() + 20);
  fixture_put32(gmp, 0x19, 64);
  fixture_put32(gmp, 0x1D, (uint32_t)(64 + tre.size()));
  // The TRE's section offsets count from the start of the GMP.
  fixture_put32(tre, 0x21, 64 + 188);
  // Must come after the put32 on the TRE, so that the copied bytes carry the shifted offset.
  std::copy(tre.begin(), tre.end(), gmp.begin() + 64);
  return gmp;
}

// An ISM index subfile as the reader recognises it.
std::vector<uint8_t> ism_subfile(size_t size) {
  // The 16-bit 64 at offset 0 and "ISM.IDX" at offset 4 are what the test sets so the subfile is
  // read as an ISM index; the rest is plain filler.
  std::vector<uint8_t> d = plain_subfile(size, 21);
  fixture_put16(d, 0, 64);
  memcpy(&d[4], "ISM.IDX", 7);
  return d;
}

}  // namespace

// -t writes split.lst. Both set inputs hold a MAKEGMAP.MPS, so the second write is refused as
// already existing, and sample.typ, a plain data file, is copied as it is.
TEST(SplitMaps, SampleMapsetsBecomeOneFilePerMapAndASecondRunOverwritesNothing) {
  SplitDir dir;
  std::string out = dir.file("out");
  ASSERT_EQ(make_folder(out), 0);
  std::vector<std::string> args = {"-E", "-s", "-t", "-o", out, test_data("mapset.img"), test_data("typset.img"),
                                   test_data("sample.typ")};
  ToolResult r = run_tfg(args);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The whole transcript is compared, so any change in wording, column widths or the order maps
  // are written breaks this test.
  EXPECT_EQ(r.out, kBanner + "Split map " + test_data("mapset.img") +
                       ".\n"
                       "Write map  00001234 ->     1234_mdr.img\n"
                       "Write map  12340001 ->     12340001.img\n"
                       "Write map  12340002 ->     12340002.img\n"
                       "Write data MAKEGMAP ->     MAKEGMAP.MPS\n"
                       "Split map " +
                       test_data("typset.img") +
                       ".\n"
                       "Write map  00000777 ->     0777_mdr.img\n"
                       "Write data 00TYPSET ->     00TYPSET.TYP\n"
                       "Write map  55500001 ->     55500001.img\n"
                       "Write map  55500002 ->     55500002.img\n"
                       "Write data MAKEGMAP ->     MAKEGMAP.MPS\n"
                       "Output file already exist, file " +
                       out + "/MAKEGMAP.MPS.\n" + "Split map, data file " + test_data("sample.typ") +
                       ".\n"
                       "Write data sample.typ\n");

  auto mapset = subfiles_of(test_data("mapset.img"));
  auto typset = subfiles_of(test_data("typset.img"));
  expect_map_container(out + "/1234_mdr.img", mapset, "00001234");
  expect_map_container(out + "/12340001.img", mapset, "12340001");
  expect_map_container(out + "/12340002.img", mapset, "12340002");
  expect_map_container(out + "/0777_mdr.img", typset, "00000777");
  expect_map_container(out + "/55500001.img", typset, "55500001");
  expect_map_container(out + "/55500002.img", typset, "55500002");
  // The file keeps the map set's bytes: the type set's MAKEGMAP.MPS was refused, not written over
  // it.
  EXPECT_TRUE(bytes_of_file(out + "/MAKEGMAP.MPS") == mapset.at("MAKEGMAPMPS"));
  EXPECT_TRUE(bytes_of_file(out + "/00TYPSET.TYP") == typset.at("00TYPSETTYP"));
  EXPECT_EQ(read_whole_file(out + "/sample.typ"), read_whole_file(test_data("sample.typ")));
  // The list names the containers' maps and data files in write order; sample.typ, copied as an
  // input data file, is not listed.
  EXPECT_EQ(read_whole_file(out + "/split.lst"),
            "1234_mdr.img\n12340001.img\n12340002.img\nMAKEGMAP.MPS\n0777_mdr.img\n00TYPSET.TYP\n55500001.img\n"
            "55500002.img\n");

  // The map's own 'L' record gives the container its description.
  std::vector<uint8_t> header = bytes_of_file(out + "/12340001.img");
  // Bytes 0x49 to 0x5C are the 20-byte description, padded with spaces.
  EXPECT_EQ(std::string(header.begin() + 0x49, header.begin() + 0x5D), "Sample A            ");

  // Signatures of every file after the first run, compared after the second.
  std::map<std::string, std::string> before;
  for (const std::string &name : folder_set(out)) before[name] = stat_signature(out + "/" + name);
  ToolResult again = run_tfg(args);
  EXPECT_EQ(again.exit_code, 0) << again.out;
  for (const char *name : {"1234_mdr.img", "12340001.img", "12340002.img", "MAKEGMAP.MPS", "0777_mdr.img",
                           "00TYPSET.TYP", "55500001.img", "55500002.img"})
    EXPECT_TRUE(has_text(again.out, "Output file already exist, file " + out + "/" + name + ".\n")) << name;
  EXPECT_TRUE(has_text(again.out, "Split map, data file " + test_data("sample.typ") + ".\n"));
  // The second run reports sample.typ as already there and does not copy it again.
  EXPECT_FALSE(has_text(again.out, "Write data sample.typ"));
  for (const std::string &name : folder_set(out)) {
    if (name == "split.lst") continue;
    EXPECT_EQ(stat_signature(out + "/" + name), before[name]) << name << " was touched";
  }
  // split.lst is the only file rewritten, and empty, because this run created nothing; that is why
  // the loop above skips it.
  EXPECT_EQ(read_whole_file(out + "/split.lst"), "") << "the list names what this run created";
}

TEST(SplitMaps, NamesComeFromMapIdsNumbersAndKinds) {
  SplitDir dir;
  FixtureLayout layout;
  // Expected names from this layout: I0001234 reads its digits as hex, 0x1234 = 4660, giving
  // 4660_mdr.img; INDEXES1 has no number and keeps its name; GMP plus SRT under 00000500 is an NT
  // map; the two LOOSE subfiles are separate maps, the second named LOOSE-1.
  layout.subfiles = {
      // Out of the split order on purpose; SRT and DEM join the classic map.
      {"55550001", "DEM", typed_subfile("DEM", 700, 1)},
      {"55550001", "NOD", typed_subfile("NOD", 600, 2)},
      {"55550001", "SRT", typed_subfile("SRT", 500, 3)},
      {"55550001", "NET", typed_subfile("NET", 400, 4)},
      {"55550001", "TRE", tre_subfile(55550001, kThreeLevels, {}, 100)},
      {"55550001", "RGN", typed_subfile("RGN", 300 * 1024 + 5, 5)},  // more than 240 blocks of 512
      {"55550001", "LBL", typed_subfile("LBL", 200, 6)},
      {"12345678", "TRE", tre_subfile(12345678, kThreeLevels)},
      {"12345678", "RGN", typed_subfile("RGN", 100, 7)},
      {"00000500", "SRT", typed_subfile("SRT", 450, 14)},
      {"00000500", "GMP", nt_subfile(500)},
      {"I0001234", "MDR", typed_subfile("MDR", 900, 8)},
      {"INDEXES1", "MDR", typed_subfile("MDR", 800, 9)},
      {"ABCD    ", "TYP", typed_subfile("TYP", 333, 10)},
      {"ISMDATA ", "IDX", ism_subfile(222)},
      {"LOOSE   ", "ZZZ", plain_subfile(111, 12)},
      {"LOOSE   ", "YYY", plain_subfile(99, 13)},  // a second map of that name: the repeat
  };
  std::string input = write_container(dir, "in.img", layout);
  // -o dir.file("") writes into the test folder itself, which is why in.img is among the names
  // expected below.
  ToolResult r = run_tfg({"-E", "-v", "-s", "-t", "-o", dir.file(""), input});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::set<std::string> expected = {"in.img",           "split.lst", "55550001.img", "12345678.img", "00000500.img",
                                    "4660_mdr.img",     "INDEXES1_mdr.img", "ABCD.TYP", "ISMDATA.dat",
                                    "LOOSE.ZZZ",        "LOOSE-1.YYY"};
  EXPECT_EQ(folder_set(dir.path), expected) << r.out;
  EXPECT_TRUE(has_text(r.out, "Write map  55550001 ->     55550001.img, file "));
  // The data line shows the name padded to eight, the written file and its length, 333 bytes.
  EXPECT_TRUE(has_text(r.out, "Write data ABCD     ->         ABCD.TYP, len.       333\n"));

  auto in = subfiles_of(input);
  ImgLayout big = read_layout(bytes_of_file(dir.file("55550001.img")));
  expect_sound_container(big);
  // The expected order is LBL, RGN, TRE, NET, NOD, then the joined SRT and DEM, whatever order the
  // input held them in.
  EXPECT_EQ(entry_names(big), (std::vector<std::string>{"55550001LBL", "55550001RGN", "55550001TRE", "55550001NET",
                                                        "55550001NOD", "55550001SRT", "55550001DEM"}));
  for (const ImgEntry &e : big.subfiles) EXPECT_TRUE(entry_data(big, e) == in.at(e.name)) << e.name;
  const ImgEntry *rgn = find_entry(big, "55550001RGN");
  ASSERT_NE(rgn, nullptr);
  // The RGN is 300 × 1024 + 5 = 307205 bytes, 601 blocks of 512, more than the 240 one FAT entry
  // covers, so it must use continuation entries; the message shows the block size actually chosen.
  EXPECT_GT(rgn->entry_offsets.size(), 1u) << "continuation entries, block " << big.block_size;

  ImgLayout small = read_layout(bytes_of_file(dir.file("12345678.img")));
  expect_sound_container(small);
  EXPECT_EQ(entry_names(small), (std::vector<std::string>{"12345678RGN", "12345678TRE"}));

  // An NT map: its GMP before the sort subfile that joined it.
  ImgLayout nt = read_layout(bytes_of_file(dir.file("00000500.img")));
  expect_sound_container(nt);
  EXPECT_EQ(entry_names(nt), (std::vector<std::string>{"00000500GMP", "00000500SRT"}));
  for (const ImgEntry &e : nt.subfiles) EXPECT_TRUE(entry_data(nt, e) == in.at(e.name)) << e.name;

  for (const char *name : {"4660_mdr.img", "INDEXES1_mdr.img"}) {
    ImgLayout mdr = read_layout(bytes_of_file(dir.file(name)));
    expect_sound_container(mdr);
    EXPECT_EQ(mdr.subfiles.size(), 1u) << name;
  }
  // Indexes follow the layout above (13 is ABCD TYP, 16 the repeated LOOSE); adding a subfile
  // above them shifts these numbers.
  EXPECT_TRUE(bytes_of_file(dir.file("ABCD.TYP")) == layout.subfiles[13].data);
  EXPECT_TRUE(bytes_of_file(dir.file("ISMDATA.dat")) == layout.subfiles[14].data);
  EXPECT_TRUE(bytes_of_file(dir.file("LOOSE.ZZZ")) == layout.subfiles[15].data);
  EXPECT_TRUE(bytes_of_file(dir.file("LOOSE-1.YYY")) == layout.subfiles[16].data);
  // A container of one map from an input of several: the input's
  // description and a space (no single name under -s).
  std::vector<uint8_t> header = bytes_of_file(dir.file("12345678.img"));
  // The fixture container's own description, space-padded to 20 bytes, rather than a name from the
  // map.
  EXPECT_EQ(std::string(header.begin() + 0x49, header.begin() + 0x5D), "Fixture             ");
}

TEST(SplitMaps, ShortHeaderWhenEveryMapAllowsIt) {
  SplitDir dir;
  FixtureLayout layout;
  layout.subfiles = {{"12345678", "TRE", tre_subfile(12345678, kThreeLevels)},
                     {"12345678", "RGN", typed_subfile("RGN", 3000, 1)}};
  std::string input = write_container(dir, "in.img", layout);
  // -h asks for the short header, which is taken only when every map in the input allows it; this
  // one-map input does.
  ASSERT_EQ(run_tfg({"-E", "-s", "-h", "-o", dir.path, input}).exit_code, 0);
  ImgLayout img = read_layout(bytes_of_file(dir.file("12345678.img")));
  expect_sound_container(img);
  // 2 × 512 puts the FAT at 1024, which fat_offset confirms, with a block size no larger than
  // 1024.
  EXPECT_EQ(img.bytes[0x40], 2);
  EXPECT_EQ(img.fat_offset, 1024u);
  EXPECT_LE(img.block_size, 1024u);
}

// -x keeps only TYP data: the type set's 00TYPSET.TYP and the sample.typ file are written, while
// the map set and 12340003.img yield nothing; the list names only the TYP taken from a container.
TEST(SplitMaps, TypOnlyWritesTypMapsAndTypFiles) {
  SplitDir dir;
  ToolResult r = run_tfg({"-E", "-s", "-x", "-t", "-o", dir.path, test_data("mapset.img"), test_data("typset.img"),
                          test_data("sample.typ"), test_data("12340003.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(folder_set(dir.path), (std::set<std::string>{"00TYPSET.TYP", "sample.typ", "split.lst"}));
  EXPECT_EQ(read_whole_file(dir.file("split.lst")), "00TYPSET.TYP\n");
  EXPECT_TRUE(bytes_of_file(dir.file("00TYPSET.TYP")) == subfiles_of(test_data("typset.img")).at("00TYPSETTYP"));
}

TEST(SplitMaps, ACopyFailingPartWayEndsTheSplitAndLeavesNoFile) {
  SplitDir dir;
  std::vector<uint8_t> broken = typed_subfile("RGN", 5000, 3);
  // Overwriting six bytes at offset 2 makes the RGN fail when it is read during the copy, after
  // the TRE and LBL of the same map have already been copied.
  memcpy(&broken[2], "BROKEN", 6);
  FixtureLayout layout;
  layout.subfiles = {{"11111111", "TRE", tre_subfile(11111111, kThreeLevels)},
                     {"11111111", "LBL", typed_subfile("LBL", 3000, 1)},
                     {"11111111", "RGN", broken},
                     {"22222222", "TRE", tre_subfile(22222222, kThreeLevels)}};
  std::string input = write_container(dir, "in.img", layout);
  std::string out = dir.file("out");
  ASSERT_EQ(make_folder(out), 0);
  ToolResult r = run_tfg({"-E", "-s", "-o", out, input});
  // The failure ends the whole split with code 4: map 22222222 is never begun, as the transcript
  // shows.
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, kBanner + "Split map " + input +
                       ".\n"
                       "Write map  11111111 ->     11111111.img\n"
                       "Read, wrong data in file " +
                       input + ".\n");
  // The half-written 11111111.img is removed as well.
  EXPECT_EQ(folder_set(out), std::set<std::string>{}) << "no partial file, no temporary";
}

TEST(SplitMaps, VerboseAndPolishLinesAndAListThatCannotBeMade) {
  SplitDir dir;
  ToolResult r = run_tfg({"-E", "-s", "-v", "-t", "-o", dir.path, test_data("12340003.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(has_text(r.out, "Output path: " + dir.path + "\nCreating file split.lst\nSplit map "));
  EXPECT_TRUE(has_text(r.out, "Write map  12340003 ->     12340003.img, file "));
  // Either block size is accepted; the test checks only that -v reports one.
  EXPECT_TRUE(has_text(r.out, ", block 512\n") || has_text(r.out, ", block 1024\n")) << r.out;

  // Polish, in code page 1250 where the console is not UTF-8.
  std::string polish_out = dir.file("pl");
  ASSERT_EQ(make_folder(polish_out), 0);
  ToolResult p = run_tfg({"-P", "-s", "-v", "-o", polish_out, test_data("12340003.img")});
  ASSERT_EQ(p.exit_code, 0) << p.out;
  // The cp1250 bytes are checked only where output bytes follow the locale; the line after them is
  // plain ASCII and is checked everywhere.
  if (kTextBytesFollowLocale) {
    EXPECT_TRUE(has_text(p.out, "Katalog wyj\x9C" "ciowy: " + polish_out + "\nPodzia\xB3 mapy ")) << p.out;
  }
  EXPECT_TRUE(has_text(p.out, "Zapis mapy 12340003 ->     12340003.img, plik ")) << p.out;

  // A list that cannot be created is a failure; the split goes on.
  std::string blocked = dir.file("blocked");
  ASSERT_EQ(make_folder(blocked), 0);
  // A folder already named split.lst makes creating the list fail.
  ASSERT_EQ(make_folder((blocked + "/split.lst")), 0);
  ToolResult w = run_tfg({"-E", "-s", "-t", "-o", blocked, test_data("12340003.img")});
  // The list failure alone gives exit code 4, yet the map is still written, as the next check
  // shows.
  EXPECT_EQ(w.exit_code, 4) << w.out;
  EXPECT_TRUE(has_text(w.out, "Create output file error, file " + blocked + "/split.lst.\n")) << w.out;
  EXPECT_TRUE(file_exists_at(blocked + "/12340003.img"));
}

struct NameCase {
  MapKind kind;
  const char *name;  // 8 bytes
  // Also decides whether the test gives the record a TRE at all.
  uint32_t tre_map_id;  // 0: no TRE data
  uint32_t repeat;
  uint32_t counter;
  const char *expected;
  // The number map_file_name returns; 0 where the name gives none.
  uint32_t number;
};

TEST(SplitMaps, MapFileNameTable) {
  // Worked cases: 777 from the TRE pads to 00000777; I0000010 is hex, 16; idx numbers keep four
  // digits plus "_mdr" and a repeat goes before that suffix; 0x800123 from the counter is 8388899,
  // padded to 08388899; a TRE ID of nine digits loses to the name.
  const NameCase cases[] = {
      {MapKind::classic, "12345678", 12345678, 0, 0, "12345678.img", 12345678},
      {MapKind::classic, "12345678", 12345678, 1, 0, "12345678-1.img", 12345678},
      {MapKind::classic, "ANYNAME1", 777, 0, 0, "00000777.img", 777},  // the TRE's map ID before the name
      {MapKind::nt, "I0000010", 0, 0, 0, "00000016.img", 16},
      {MapKind::idx, "I0001234", 0, 0, 0, "4660_mdr.img", 4660},
      {MapKind::idx, "I0001234", 0, 2, 0, "4660-2_mdr.img", 4660},
      {MapKind::srt, "00000042", 0, 0, 0, "0042_srt.img", 42},
      {MapKind::idx, "INDEXES1", 0, 0, 0, "INDEXES1_mdr.img", 0},
      {MapKind::classic, "ABC     ", 0, 0, 0, "ABC.img", 0},
      {MapKind::classic, "ABC     ", 0, 0, 0x800123, "08388899.img", 0x800123},  // the counter of -S
      {MapKind::idx, "NONUMBER", 0, 0, 5, "0005_mdr.img", 5},
      {MapKind::classic, "99999999", 123456789, 0, 0, "99999999.img", 99999999},  // ID out of range
      {MapKind::classic, "A/B..\\x ", 0, 0, 0, "A_B___x.img", 0},
      {MapKind::classic, "..\0\0\0\0\0\0", 0, 0, 0, "________.img", 0},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.expected);
    MapRecord map = {};
    map.kind = c.kind;
    memcpy(map.name, c.name, 8);
    map.duplicate_number = c.repeat;
    TreInfo tre = {};
    tre.map_id = c.tre_map_id;
    // Only a nonzero ID attaches a TRE, so the zero cases test naming from the name and counter
    // alone.
    if (c.tre_map_id != 0) map.tre = &tre;
    ImgBuilder builder = {};
    builder.number_counter = c.counter;
    char name[64];
    EXPECT_EQ(map_file_name(&map, &builder, name, sizeof name), c.number);
    EXPECT_STREQ(name, c.expected);
    // The counter advances by one only when the returned number came from it: 0x800123 becomes
    // 0x800124, and NONUMBER's 5 becomes 6.
    if (c.counter != 0) {
      EXPECT_EQ(builder.number_counter, c.counter + (c.number == c.counter ? 1 : 0));
    }
  }
}

#ifndef _WIN32
// ulimit -f 100 caps any file the tool writes at 100 blocks, far below the 200 KiB RGN; trap ''
// XFSZ ignores SIGXFSZ so the oversized write fails with "File too large" instead of killing the
// process, and exec makes the shell's status the tool's own.
TEST(SplitMaps, AWriteFailingPartWayLeavesNoFileAndFails) {
  SplitDir dir;
  FixtureLayout layout;
  layout.subfiles = {{"11111111", "TRE", tre_subfile(11111111, kThreeLevels)},
                     {"11111111", "RGN", typed_subfile("RGN", 200 * 1024, 1)}};
  std::string input = write_container(dir, "in.img", layout);
  std::string out = dir.file("out");
  ASSERT_EQ(make_folder(out), 0);
  // A file size limit below the map's size stands for a full disk; the signal it
  // raises is ignored so that the write itself fails.
  std::string command = "trap '' XFSZ; ulimit -f 100; exec '" + std::string(TFG_BINARY) + "' -E -s -o '" + out +
                        "' '" + input + "' >'" + dir.file("log") + "' 2>'" + dir.file("err") + "'";
  int status = system(("sh -c \"" + command + "\"").c_str());
  // Fails if the tool was ended by a signal rather than exiting, as it would be without the trap.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(read_whole_file(dir.file("log")), kBanner + "Split map " + input +
                                                  ".\nWrite map  11111111 ->     11111111.img\n"
                                                  "Write error, file " +
                                                  out +
                                                  "/11111111.img.\n");
  // The system's error text for the failed write is expected on standard error, after the program
  // name and the file.
  EXPECT_TRUE(has_text(read_whole_file(dir.file("err")), "tfg: " + out + "/11111111.img: File too large"));
  EXPECT_EQ(folder_set(out), std::set<std::string>{}) << "no partial file, no temporary";
}
#endif
