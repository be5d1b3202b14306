// The in-place edits of -w, run through the tool on copies of the sample
// files and on small crafted containers. Each test compares the whole file
// before and after: only the named places may change, and the bytes must
// still sum as they did.
#include <gtest/gtest.h>

#include <cstdio>

#include "img/dates.h"
#include "edit/write_changes.h"
#include "edit_helpers.h"
#include "img/input.h"
#include "img/model.h"

namespace {

// The TRE subfiles of the two maps in the sample mapset, named as the FAT names them: eight
// characters of map name, then the three-letter type.
const std::string kSampleTre1 = "12340001TRE", kSampleTre2 = "12340002TRE";

// Header bytes, block aligned FAT entry pieces and subfile bytes as ranges.
std::vector<ByteRange> tre_bytes(const ImgLayout &img, const std::string &name, size_t start, size_t end) {
  // Offsets are inside the subfile and the range is half open. For example, 0x3F to 0x41 covers
  // the transparency byte 0x3F and the priority byte 0x40. subfile_ranges turns them into file
  // positions, returned as a list of ranges.
  return subfile_ranges(img, name, start, end);
}

// Takes `a` by value so the caller's list stays as it was. Used to build up the set of places an
// edit may touch.
std::vector<ByteRange> plus(std::vector<ByteRange> a, const std::vector<ByteRange> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The container checksum byte. Any edit of a container may rewrite it so that the bytes of the
// file keep the sum they had.
const ByteRange kChecksum{0x0F, 0x10};

}  // namespace

TEST(EditPriority, SampleMapsetGetsPriorityAndTransparencyThenLosesIt) {
  std::string path = copy_to_temp(test_data("mapset.img"), "mapset.img");
  std::vector<uint8_t> before = bytes_of_file(path);
  // -t sets the transparency flag and -p the priority. -v makes the tool name the input and each
  // map it writes.
  ToolResult r = run_tfg({"-E", "-w", "-v", "-p", "30", "-t", path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "Input file: " + path + ".\nWrite: map file " + path + ".\n  Map 12340001 priority 30 T\n  Map 12340002 priority 30 T\n");
  std::vector<uint8_t> after = bytes_of_file(path);
  ImgLayout img = read_layout(before);
  // Only the two header bytes 0x3F and 0x40 of each map's TRE may change, plus the checksum byte
  // below.
  std::vector<ByteRange> allowed = plus(tre_bytes(img, kSampleTre1, 0x3F, 0x41), tre_bytes(img, kSampleTre2, 0x3F, 0x41));
  allowed.push_back(kChecksum);
  expect_changes_only_in(before, after, allowed);
  ImgLayout edited = read_layout(after);
  for (const std::string &tre : {kSampleTre1, kSampleTre2}) {
    std::vector<uint8_t> data = entry_data(edited, *find_entry(edited, tre));
    // The priority byte now holds the requested 30.
    EXPECT_EQ(data[0x40], 30) << tre;
    // The sample's 0x3F byte is 0x01 before this run, and -n below brings it back to 0x01. So the
    // flag is bit 0x02, and the low bit is kept through both edits.
    EXPECT_EQ(data[0x3F], 0x03) << tre;
  }
  ToolResult listing = run_tfg({"-E", "-i", path});
  // The listing shows the new priority 30 and the T mark in the map's row.
  EXPECT_NE(listing.out.find(" 12340001 MPC     10227  5  1252   30  T   1  1234  Sample A"), std::string::npos)
      << listing.out;

  // Without -v a successful edit prints nothing past the banner.
  r = run_tfg({"-E", "-w", "-n", path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner);
  std::vector<uint8_t> cleared = bytes_of_file(path);
  // Clearing the flag touches the same places as setting it, compared against the file as the
  // first run left it.
  expect_changes_only_in(after, cleared, allowed);
  ImgLayout back = read_layout(cleared);
  std::vector<uint8_t> data = entry_data(back, *find_entry(back, kSampleTre1));
  EXPECT_EQ(data[0x3F], 0x01);
  // -n alone leaves the priority set by the first run.
  EXPECT_EQ(data[0x40], 30);
  listing = run_tfg({"-E", "-i", path});
  // The row has no T between the priority and the next column any more.
  EXPECT_NE(listing.out.find("   30      1  1234  Sample A"), std::string::npos) << listing.out;
}

TEST(EditPriority, RequestsThatChangeNothingLeaveTheFileAlone) {
  // The sample maps already hold priority 25 and no transparency flag, so each request asks for
  // what is there.
  const std::vector<std::string> requests[] = {{"-p", "25"}, {"-n"}, {"-p", "25", "-n"}};
  for (const auto &request : requests) {
    std::string path = copy_to_temp(test_data("mapset.img"), "mapset.img");
    std::vector<std::string> args = {"-E", "-w"};
    args.insert(args.end(), request.begin(), request.end());
    args.push_back(path);
    ToolResult r = run_tfg(args);
    EXPECT_EQ(r.exit_code, 0);
    // The expected bytes are the sample put through zero_summed, so at most the checksum byte may
    // differ from the sample.
    EXPECT_TRUE(bytes_of_file(path) == zero_summed(bytes_of_file(test_data("mapset.img")))) << request[0];
  }
}

TEST(EditPriority, NtMapGetsItInsideItsGmpAndSeparateTreFileToo) {
  // The same TRE bytes serve twice: embedded in a GMP here, and written as a file of their own
  // further down.
  std::vector<uint8_t> tre = tre_subfile(188, 77, 20, 3, 0x00, 10);
  std::vector<uint8_t> gmp = common_header_subfile("GMP", 0x31, 1024);
  // The TRE header is copied to 0x40 below, and this field holds that same 0x40. The edited bytes
  // later land at 0x40 + 0x3F and 0x40 + 0x40.
  fixture_put32(gmp, 0x19, 0x40);
  fixture_put32(gmp, 0x1D, 0x300);
  std::copy(tre.begin(), tre.begin() + 0xBA, gmp.begin() + 0x40);
  // The five product-section bytes at 0x200 go to the same offset inside the GMP.
  std::copy(tre.begin() + 0x200, tre.begin() + 0x205, gmp.begin() + 0x200);
  FixtureLayout layout;
  // Every byte of the built container is XORed with this key. The tool must read and write through
  // it.
  layout.xor_key = 0x5C;
  layout.subfiles = {{"00000077", "GMP", gmp}};
  FixtureContainer c = build_fixture(layout);
  // The checksum is made over the bytes as stored, that is after the XOR.
  c.bytes = zero_summed(c.bytes);
  std::string path = write_temp(c.bytes, "nt.img");
  ToolResult r = run_tfg({"-E", "-w", "-v", "-p", "30", "-t", path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("  Map 00000077 priority 30 T\n"), std::string::npos) << r.out;
  std::vector<uint8_t> after = bytes_of_file(path);
  ImgLayout img;  // the layout read through the XOR key
  {
    std::vector<uint8_t> plain = after;
    // Undo the XOR byte by byte so read_layout sees the plain container.
    for (uint8_t &b : plain) b ^= 0x5C;
    img = read_layout(plain);
  }
  // 0x7F and 0x80 are TRE bytes 0x3F and 0x40 shifted by the 0x40 where the TRE header sits inside
  // the GMP.
  std::vector<ByteRange> allowed = subfile_ranges(img, "00000077GMP", 0x7F, 0x81);
  allowed.push_back(kChecksum);
  expect_changes_only_in(c.bytes, after, allowed);
  std::vector<uint8_t> data = entry_data(img, *find_entry(img, "00000077GMP"));
  EXPECT_EQ(data[0x40 + 0x40], 30);
  // The fixture TRE had 0x00 at 0x3F, so only the transparency bit 0x02 is set.
  EXPECT_EQ(data[0x40 + 0x3F], 0x02);

  // The same TRE as a file of its own: no container, no checksum.
  std::string tre_path = write_temp(tre, "00000077.tre");
  r = run_tfg({"-E", "-w", "-v", "-p", "31", "-t", tre_path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // A map given as a file of its own is named by its path, not by an eight-character map name.
  EXPECT_NE(r.out.find("  Map " + tre_path + " priority 31 T\n"), std::string::npos) << r.out;
  std::vector<uint8_t> edited = bytes_of_file(tre_path);
  std::vector<uint8_t> expected = tre;
  // The expected file is the input with exactly two bytes set. It has no container and so no
  // checksum byte to adjust.
  expected[0x3F] = 0x02;
  expected[0x40] = 31;
  EXPECT_TRUE(edited == expected);
}

// Two maps of families 20 and 21 in one container.
FixtureContainer two_family_container() {
  FixtureLayout layout;
  // Map 100 is of Family ID 20 and map 200 of 21, both with product 3.
  layout.subfiles = {{"00000100", "TRE", tre_subfile(188, 100, 20, 3)}, {"00000200", "TRE", tre_subfile(188, 200, 21, 3)}};
  return build_fixture(layout);
}

TEST(EditPriority, FamilyFilterKeepsOtherFamiliesMaps) {
  FixtureContainer c = two_family_container();
  c.bytes = zero_summed(c.bytes);
  std::string path = write_temp(c.bytes, "two.img");
  // -f 20 limits the edit to maps of Family ID 20.
  ToolResult r = run_tfg({"-E", "-w", "-p", "30", "-f", "20", path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<uint8_t> after = bytes_of_file(path);
  ImgLayout img = read_layout(after);
  EXPECT_EQ(entry_data(img, *find_entry(img, "00000100TRE"))[0x40], 30);
  // Map 200 keeps the 25 that the fixture TRE carries.
  EXPECT_EQ(entry_data(img, *find_entry(img, "00000200TRE"))[0x40], 25);
  // Without -t only the priority byte may change, not the transparency byte next to it.
  std::vector<ByteRange> allowed = subfile_ranges(img, "00000100TRE", 0x40, 0x41);
  allowed.push_back(kChecksum);
  expect_changes_only_in(c.bytes, after, allowed);

  // A Family ID that no map, record or header carries skips the file.
  r = run_tfg({"-E", "-w", "-p", "40", "-f", "99", path});
  EXPECT_EQ(r.exit_code, 0);
  // The message is checked letter for letter as the tool prints it.
  EXPECT_EQ(r.out, kBanner + "Write, FID mismatch, map skiped " + path + ".\n");
  // A skipped file is left byte for byte, the checksum byte included.
  EXPECT_TRUE(bytes_of_file(path) == after);
  // The second number is taken as the product. Map 200 is FID 21 but product 3, so product 4
  // matches no map and the file is skipped again.
  r = run_tfg({"-E", "-w", "-p", "40", "-f", "21,4", path});
  EXPECT_EQ(r.out, kBanner + "Write, FID mismatch, map skiped " + path + ".\n");
  EXPECT_TRUE(bytes_of_file(path) == after);
}

TEST(EditHeader, VersionAndDateAreWrittenOnlyWhenTheyChange) {
  std::string path = copy_to_temp(test_data("mapset.img"), "mapset.img");
  std::vector<uint8_t> before = bytes_of_file(path);
  // 1.00 is the version the sample already carries, so nothing is written and nothing printed.
  ToolResult r = run_tfg({"-E", "-w", "-c", "1.00", path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_TRUE(bytes_of_file(path) == before);

  r = run_tfg({"-E", "-w", "-c", "4.2,1", path});
  // "4.2,1" becomes version 4.02 with Ms 1.
  EXPECT_EQ(r.out, kBanner + "Header map version 4.02, Ms 1, file " + path + ".\n");
  std::vector<uint8_t> after = bytes_of_file(path);
  // 0x08 to 0x10 spans the version bytes, the Ms byte at 0x0E and the checksum at 0x0F.
  expect_changes_only_in(before, after, {{0x08, 0x10}});
  EXPECT_EQ(after[0x08], 4);
  EXPECT_EQ(after[0x09], 2);
  EXPECT_EQ(after[0x0E], 1);

  // -h refreshes the date. -c 4.2 alone keeps Ms at 1 from the previous run.
  r = run_tfg({"-E", "-w", "-h", "-c", "4.2", path});
  EXPECT_EQ(r.out, kBanner + "Refresh header date, file " + path + ".\nHeader map version 4.02, Ms 1, file " + path +
                       ".\n");
  std::vector<uint8_t> dated = bytes_of_file(path);
  // The version is already 4.02, so only the date fields at 0x0A and 0x0B, the checksum and the
  // second date block at 0x39 to 0x3F may change.
  expect_changes_only_in(after, dated, {{0x0A, 0x10}, {0x39, 0x40}});
  time_t now = time(nullptr);
  struct tm utc = utc_time(now);
  // The date is the current UTC date. 0x39 holds the full year as 16 bits, 0x0B the year minus
  // 1900, and 0x0A and 0x3B the month counted from 1.
  EXPECT_EQ(le16(dated, 0x39), (uint32_t)utc.tm_year + 1900);
  EXPECT_EQ(dated[0x0B], utc.tm_year);
  EXPECT_EQ(dated[0x0A], utc.tm_mon + 1);
  EXPECT_EQ(dated[0x3B], utc.tm_mon + 1);
  ToolResult listing = run_tfg({"-E", "-i", path});
  // The listing reads back the version and Ms from the edited header.
  EXPECT_NE(listing.out.find(", DSKIMG, XOR 00, V 4.02, Ms 1\n"), std::string::npos) << listing.out;
}

// The header edit in the process itself, so the run's date can be chosen.
TEST(EditHeader, YearByteSaturatesFrom2156) {
  const struct {
    uint16_t year;
    uint8_t year_byte;
  } cases[] = {{2007, 107}, {2155, 255}, {2156, 255}, {2300, 255}};
  for (const auto &c : cases) {
    std::string path = copy_to_temp(test_data("12340003.img"), "one.img");
    InputFile file{};
    file.name = path.c_str();
    // The analysis loads the header into file.header, which edit_header edits along with the file.
    ASSERT_TRUE(analyse_input(&file, ReadSettings()));
    // The run's timestamp is a global. It is replaced for this call and restored, so later tests
    // see the real run time.
    RunTimestamp saved = g_run_time;
    // Year, month 3 and further fields. The 7 is the value expected at byte 0x3F.
    g_run_time = RunTimestamp{c.year, 3, 4, 5, 6, 7, 0};
    EditRunState run;
    testing::internal::CaptureStdout();
    // true asks for the date refresh. A default Version is passed, and only the date bytes are
    // checked.
    EXPECT_EQ(edit_header(&file, true, Version{}, &run), 1);
    // The printed message is not checked here, only discarded.
    testing::internal::GetCapturedStdout();
    g_run_time = saved;
    std::vector<uint8_t> after = bytes_of_file(path);
    EXPECT_EQ(after[0x0B], c.year_byte) << c.year;
    // The 16-bit year at 0x39 holds the full year even where the byte at 0x0B is capped.
    EXPECT_EQ(le16(after, 0x39), c.year);
    EXPECT_EQ(after[0x3B], 3);
    EXPECT_EQ(after[0x3F], 7);
    EXPECT_EQ(file.header[0x0B], after[0x0B]) << "the header in memory follows the file";
    release_input(&file);
  }
}

TEST(EditMapsetName, SampleMapsetTakesTheNameInHeaderAndMps) {
  std::string path = copy_to_temp(test_data("mapset.img"), "mapset.img");
  std::vector<uint8_t> before = bytes_of_file(path);
  ImgLayout img = read_layout(before);
  ToolResult r = run_tfg({"-E", "-w", "-m", "New name", path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "File " + path + " write mapset name [New name] into MPS subfile.\nFile " + path +
                       " write mapset name [New name] into header.\n");
  std::vector<uint8_t> after = bytes_of_file(path);
  const ImgEntry *mps = find_entry(img, "MAKEGMAPMPS");
  ASSERT_NE(mps, nullptr);
  // The name has two header fields of 20 bytes (0x49) and 30 bytes (0x65). The FAT entry's 4 bytes
  // at 12 hold the MPS size, which grows with the name.
  std::vector<ByteRange> allowed = {kChecksum, {0x49, 0x5D}, {0x65, 0x83}, {mps->entry_offsets[0] + 12u, mps->entry_offsets[0] + 16u}};
  // The 'V' record is the last: 16 bytes at 133.
  allowed = plus(allowed, subfile_ranges(img, "MAKEGMAPMPS", 133, 149));
  expect_changes_only_in(before, after, allowed);
  ImgLayout edited = read_layout(after);
  const ImgEntry *new_mps = find_entry(edited, "MAKEGMAPMPS");
  // v_record adds 5 bytes to the name: 133 + 8 + 5 = 146.
  EXPECT_EQ(new_mps->size, 146u);
  std::vector<uint8_t> data = entry_data(edited, *new_mps);
  std::vector<uint8_t> old_data = entry_data(img, *mps);
  // Everything before the 'V' record is kept as it was.
  EXPECT_TRUE(std::equal(old_data.begin(), old_data.begin() + 133, data.begin()));
  std::vector<uint8_t> record(data.begin() + 133, data.end());
  EXPECT_TRUE(record == v_record("New name"));
  // The name fills the first field, padded with spaces to 20 bytes.
  EXPECT_EQ(std::string(after.begin() + 0x49, after.begin() + 0x5D), "New name            ");
  // A name of 20 characters or fewer leaves the second field all spaces.
  EXPECT_EQ(std::string(after.begin() + 0x65, after.begin() + 0x83), std::string(30, ' '));
  ToolResult listing = run_tfg({"-E", "-i", path});
  EXPECT_NE(listing.out.find("Mapset:   \tNew name\n"), std::string::npos) << listing.out;
  // The listing reads the name back both from the header and from the 'V' record.
  EXPECT_NE(listing.out.find(" V: New name (0)\n"), std::string::npos) << listing.out;

  // Longer than fifty characters: cut in both places and in the messages, with a warning.
  std::string long_name = "A mapset name that goes on for well over fifty characters in all";
  r = run_tfg({"-E", "-w", "-m", long_name, path});
  // The tool keeps the first 50 characters, 20 + 30, the two header fields together.
  std::string fifty = long_name.substr(0, 50);
  EXPECT_EQ(r.out, kBanner + "== Warning: Mapset name of 64 characters, the field holds 50: the rest is cut.\nFile " +
                       path + " write mapset name [" + fifty + "] into MPS subfile.\nFile " + path +
                       " write mapset name [" + fifty + "] into header.\n\nThere were warnings, result can be faulty.\n");
  std::vector<uint8_t> longer = bytes_of_file(path);
  // With exactly 50 characters both fields are full, so the joined fields carry no padding.
  EXPECT_EQ(std::string(longer.begin() + 0x49, longer.begin() + 0x5D) +
                std::string(longer.begin() + 0x65, longer.begin() + 0x83),
            fifty);
  ImgLayout grown = read_layout(longer);
  std::vector<uint8_t> grown_data = entry_data(grown, *find_entry(grown, "MAKEGMAPMPS"));
  // 50 characters plus the 5 bytes of the record.
  EXPECT_EQ(grown_data.size(), 133u + 55u);
  EXPECT_TRUE(std::vector<uint8_t>(grown_data.begin() + 133, grown_data.end()) == v_record(fifty));
  expect_sound_container(grown);
}

// An MPS of `size` bytes: 'D' filler, then the 'V' record of "Old name".
std::vector<uint8_t> mps_of_size(size_t size) {
  // 13 bytes: "Old name" with the record's overhead.
  std::vector<uint8_t> v = v_record("Old name");
  // An MPS record is 3 bytes of type and length plus its payload. The 'D' filler pads the MPS so
  // that the 'V' record ends at exactly `size`.
  std::vector<uint8_t> filler = mps_record('D', std::vector<uint8_t>(size - v.size() - 3, 0x11));
  return joined({filler, v});
}

TEST(EditMapsetName, RoomInTheLastBlockDecides) {
  const struct {
    size_t mps_size;
    std::string name;
    bool refused;
    std::vector<uint8_t> expected_v;  // when written
  } cases[] = {
      {512, "Longer name", true, {}},
      {512, "Short", true, {}},
      {512, "New name", false, v_record("New name")},
      {1024 + 3, "Old", false, joined({{'V', 10, 0}, {'O', 'l', 'd', ' ', ' ', ' ', ' ', ' ', 0, 0}})},
      {1024 + 100, "Old", false, v_record("Old")},
      {1024 + 100, std::string(50, 'x'), false, v_record(std::string(50, 'x'))},
  };
  for (const auto &c : cases) {
    FixtureLayout layout;
    // The TRE is there so the container holds a map beside the MPS.
    layout.subfiles = {{"MAPSOURC", "MPS", mps_of_size(c.mps_size)}, {"00000100", "TRE", tre_subfile(188, 100)}};
    FixtureContainer fixture = build_fixture(layout);
    std::string path = write_temp(zero_summed(fixture.bytes), "named.img");
    ToolResult r = run_tfg({"-E", "-w", "-m", c.name, path});
    EXPECT_EQ(r.exit_code, 0);
    // The header fields are written whether or not the MPS takes the name.
    std::string header_line = "File " + path + " write mapset name [" + c.name + "] into header.\n";
    std::vector<uint8_t> after = bytes_of_file(path);
    ImgLayout img = read_layout(after);
    std::vector<uint8_t> data = entry_data(img, *find_entry(img, "MAPSOURCMPS"));
    std::vector<uint8_t> original = mps_of_size(c.mps_size);
    if (c.refused) {
      // A refusal is printed, and the header write still follows.
      EXPECT_EQ(r.out, kBanner + "No place to insert mapset name, file " + path + ".\n" + header_line);
      EXPECT_TRUE(data == original);
    } else {
      EXPECT_EQ(r.out, kBanner + "File " + path + " write mapset name [" + c.name + "] into MPS subfile.\n" + header_line);
      // Where the old 'V' record began. The filler in front of it must be unchanged.
      size_t v_at = original.size() - v_record("Old name").size();
      EXPECT_TRUE(std::equal(original.begin(), original.begin() + v_at, data.begin())) << c.mps_size;
      EXPECT_TRUE(std::vector<uint8_t>(data.begin() + v_at, data.end()) == c.expected_v) << c.mps_size << c.name;
    }
    // Shrunk, grown or untouched, the MPS still has to form a well-built container.
    expect_sound_container(img);
    ToolResult listing = run_tfg({"-E", "-i", path});
    EXPECT_EQ(listing.exit_code, 0);
  }
}

TEST(EditMapId, SampleMapsetGetsNewIdsEverywhere) {
  std::string path = copy_to_temp(test_data("mapset.img"), "mapset.img");
  std::vector<uint8_t> before = bytes_of_file(path);
  ImgLayout img = read_layout(before);
  // -e 500 numbers the maps of the file consecutively from 500.
  ToolResult r = run_tfg({"-E", "-w", "-v", "-e", "500", path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // FAT names are eight decimal digits. The TRE, MDR and MPS lines print IDs in hex, and 1F4 is
  // 500.
  EXPECT_EQ(r.out, kBanner + "Input file: " + path + ".\nWrite: map file " + path +
                       ".\n"
                       "  FAT 12340001 -> 00000500\n  TRE 00BC4B21 -> 000001F4\n"
                       "  FAT 12340002 -> 00000501\n  TRE 00BC4B22 -> 000001F5\n"
                       "  subfile 00001234MDR\n  MDR 00BC4B21 -> 000001F4\n  MDR 00BC4B22 -> 000001F5\n"
                       "  data MPS MAKEGMAP\n  MPS L 00BC4B21 -> 000001F4\n  MPS L 00BC4B22 -> 000001F5\n");
  std::vector<uint8_t> after = bytes_of_file(path);
  ImgLayout edited = read_layout(after);

  std::vector<ByteRange> allowed = {kChecksum};
  // A subfile can have several FAT entries. The 8 name bytes at +1 of each entry of both maps'
  // subfiles may change. The MDR named 00001234 is no map's and keeps its name.
  for (const ImgEntry &e : img.subfiles)
    if (e.name.substr(0, 4) == "1234")
      for (unsigned at : e.entry_offsets) allowed.push_back({at + 1u, at + 9u});
  // 0x74 to 0xAE covers the map ID at 0x74 and the encoded values and key checked below.
  for (const std::string &tre : {kSampleTre1, kSampleTre2}) allowed = plus(allowed, subfile_ranges(img, tre, 0x74, 0xAE));
  // The MDR map list at 0x7CB and the two 'L' records' IDs.
  allowed = plus(allowed, subfile_ranges(img, "00001234MDR", 0x7CB, 0x7CB + 8));
  // The two 'L' records take the first 112 bytes, 56 each.
  allowed = plus(allowed, subfile_ranges(img, "MAKEGMAPMPS", 0, 112));
  expect_changes_only_in(before, after, allowed);

  std::vector<std::string> names = entry_names(edited);
  EXPECT_EQ(std::count(names.begin(), names.end(), "00000500TRE"), 1);
  // All five subfiles of each map move to the new name.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string &n) { return n.substr(0, 8) == "00000500"; }), 5);
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string &n) { return n.substr(0, 8) == "00000501"; }), 5);
  // No subfile name starting 1234 is left.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string &n) { return n.substr(0, 4) == "1234"; }), 0);
  for (uint32_t id : {500u, 501u}) {
    char name[16];
    // %08u gives the decimal name "00000500TRE" that the FAT uses.
    snprintf(name, sizeof name, "%08uTRE", id);
    const ImgEntry *entry = find_entry(edited, name);
    ASSERT_NE(entry, nullptr);
    std::vector<uint8_t> tre = entry_data(edited, *entry);
    std::vector<uint8_t> old_tre = entry_data(img, *find_entry(img, id == 500 ? kSampleTre1 : kSampleTre2));
    EXPECT_EQ(le32(tre, 0x74), id);
    // The key at 0xA6 is the one map_key derives from the new ID.
    EXPECT_EQ(le32(tre, 0xA6), map_key(id));
    // The map values decode to what they decoded to under the old key.
    std::vector<uint8_t> values(tre.begin() + 0x9A, tre.begin() + 0xA6), old_values(old_tre.begin() + 0x9A, old_tre.begin() + 0xA6);
    // The values are decoded under the new key and compared with the old bytes under the old key.
    // Equal results mean the tool re-encoded them.
    decode_product_section(values.data(), 12, 12, map_key(id));
    decode_product_section(old_values.data(), 12, 12, le32(old_tre, 0xA6));
    EXPECT_TRUE(values == old_values);
    EXPECT_EQ(le32(tre, 0xAA), le32(old_tre, 0xAA)) << "the fifth value stays";
  }
  std::vector<uint8_t> mdr = entry_data(edited, *find_entry(edited, "00001234MDR"));
  EXPECT_EQ(le32(mdr, 0x7CB), 500u);
  EXPECT_EQ(le32(mdr, 0x7CF), 501u);
  std::vector<uint8_t> mps = entry_data(edited, *find_entry(edited, "MAKEGMAPMPS"));
  // Each 'L' record carries the ID twice: at 7 and 8 bytes before its end.
  EXPECT_EQ(le32(mps, 7), 500u);
  EXPECT_EQ(le32(mps, 56 - 8), 500u);
  EXPECT_EQ(le32(mps, 56 + 7), 501u);
  EXPECT_EQ(le32(mps, 112 - 8), 501u);

  ToolResult listing = run_tfg({"-E", "-i", "-v", path});
  EXPECT_EQ(listing.exit_code, 0);
  EXPECT_NE(listing.out.find(" 00000500 MPC     10227  5  1252   25      1  1234  Sample A"), std::string::npos)
      << listing.out;
  // The verbose listing shows the MDR's map ID in hex and decimal.
  EXPECT_NE(listing.out.find("\tmap 1f4 (500)\n"), std::string::npos) << listing.out;
  // The second 'L' record now names map 501.
  EXPECT_NE(listing.out.find(" L: PID 1, FID 1234, map 1F5, (501 0),  Sample B"), std::string::npos) << listing.out;
}

TEST(EditMapId, ConsecutiveIdsRunOnAcrossFiles) {
  std::string one = copy_to_temp(test_data("12340001.img"), "one.img");
  std::string three = copy_to_temp(test_data("12340003.img"), "three.img");
  // 12340001.img holds one map, which takes 100. Numbering goes on into the next file with 101.
  ToolResult r = run_tfg({"-E", "-w", "-e", "100", one, three});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  ImgLayout a = read_layout(bytes_of_file(one)), b = read_layout(bytes_of_file(three));
  EXPECT_NE(find_entry(a, "00000100TRE"), nullptr);
  EXPECT_NE(find_entry(b, "00000101TRE"), nullptr);
  EXPECT_EQ(le32(entry_data(b, *find_entry(b, "00000101TRE")), 0x74), 101u);
  expect_sound_container(a);
}

// A container of the maps in `tres` (name, TRE data), with 'L' records when asked.
std::string write_maps(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &tres,
                       const std::vector<uint8_t> &mps = {}) {
  // The MPS, when given, comes first, then the TREs in order. The container is zero-summed before
  // it is written.
  FixtureLayout layout;
  if (!mps.empty()) layout.subfiles.push_back({"MAPSOURC", "MPS", mps});
  for (const auto &t : tres) layout.subfiles.push_back({t.first, "TRE", t.second});
  return write_temp(zero_summed(build_fixture(layout).bytes), "maps.img");
}

TEST(EditMapId, NamesTreHeadersAndProductSections) {
  // A decimal name and an "I" name with seven hex digits both carry ID 12345 (0x3039). The second
  // TRE's header is 120 bytes, which ends at 0x78, right after the ID field.
  std::string path = write_maps({{"00012345", tre_subfile(188, 12345, 20, 3)},
                                 {"I0003039", tre_subfile(120, 0x3039, 20, 3)}});
  std::vector<uint8_t> before = bytes_of_file(path);
  ImgLayout img = read_layout(before);
  // +5 adds 5 to each ID.
  ToolResult r = run_tfg({"-E", "-w", "-e", "+5", path});
  EXPECT_EQ(r.exit_code, 0);
  // Both maps share ID 12345, so the tool warns of a repeated ID. It still changes both.
  EXPECT_EQ(r.out, kBanner +
                       "\n== Warning: repeated map ID number.\n== Map ID 12345 (3039)"
                       "\nThere were warnings, result can be faulty.\n");
  std::vector<uint8_t> after = bytes_of_file(path);
  ImgLayout edited = read_layout(after);
  // Each name keeps its form: 12350 in decimal, 0x303E after the I.
  EXPECT_EQ(entry_names(edited), (std::vector<std::string>{"00012350TRE", "I000303ETRE"}));

  std::vector<ByteRange> allowed = {kChecksum, {img.subfiles[0].entry_offsets[0] + 1u, img.subfiles[0].entry_offsets[0] + 9u},
                                    {img.subfiles[1].entry_offsets[0] + 1u, img.subfiles[1].entry_offsets[0] + 9u}};
  allowed = plus(allowed, subfile_ranges(img, "00012345TRE", 0x74, 0xAE));
  // The 188-byte TRE's product section at 0x200 is re-encoded under the new key.
  allowed = plus(allowed, subfile_ranges(img, "00012345TRE", 0x200, 0x205));
  // The short TRE has no key or values past its ID, so only the ID bytes may change.
  allowed = plus(allowed, subfile_ranges(img, "I0003039TRE", 0x74, 0x78));
  expect_changes_only_in(before, after, allowed);

  std::vector<uint8_t> tre = entry_data(edited, edited.subfiles[0]);
  EXPECT_EQ(le32(tre, 0x74), 12350u);
  EXPECT_EQ(le32(tre, 0xA6), map_key(12350));
  std::vector<uint8_t> product(tre.begin() + 0x200, tre.begin() + 0x205);
  decode_product_section(product.data(), 5, 5, map_key(12350));
  // Decoded under the new key, the five bytes still read FID 20, PID 3 and region 7,9, as the
  // listing prints.
  EXPECT_TRUE(product == (std::vector<uint8_t>{20, 0, 3, 7, 9})) << "FID and PID survive the new key";
  std::vector<uint8_t> values(tre.begin() + 0x9A, tre.begin() + 0xA6);
  decode_product_section(values.data(), 12, 12, map_key(12350));
  for (int v = 0; v < 3; ++v) EXPECT_EQ(le32(values, 4 * v), kPlainValues[v]);
  EXPECT_EQ(le32(entry_data(edited, edited.subfiles[1]), 0x74), 0x303Eu);

  ToolResult listing = run_tfg({"-E", "-i", "-v", path});
  EXPECT_NE(listing.out.find("\tmap 303e (12350)\n"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("PID 3, FID 20, region 7,9"), std::string::npos) << listing.out;
}

TEST(EditMapId, FiltersRepeatsClashesAndNothingToDo) {
  // -f 20 leaves the map of family 21 alone.
  std::vector<uint8_t> mps = joined({l_record(100, 20, 1), l_record(200, 21, 1)});
  std::string path = write_maps({{"00000100", tre_subfile(188, 100)}, {"00000200", tre_subfile(188, 200)}}, mps);
  // Only map 100, of Family ID 20, is renumbered.
  ToolResult r = run_tfg({"-E", "-w", "-e", "+1", "-f", "20", path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  ImgLayout img = read_layout(bytes_of_file(path));
  EXPECT_EQ(entry_names(img), (std::vector<std::string>{"MAPSOURCMPS", "00000101TRE", "00000200TRE"}));
  std::vector<uint8_t> records = entry_data(img, img.subfiles[0]);
  // The first 'L' record's ID at 7 and at its end moves to 101.
  EXPECT_EQ(le32(records, 7), 101u);
  EXPECT_EQ(le32(records, l_record(1, 1, 1).size() - 8), 101u);
  // The second record's ID stays 200.
  EXPECT_EQ(le32(records, l_record(1, 1, 1).size() * 2 - 8), 200u);

  // Two maps of one ID both change; the repeat is told once.
  path = write_maps({{"00000300", tre_subfile(188, 300)}, {"I000012C", tre_subfile(188, 300)}});
  // 300 and 0x12C are the same ID: both change to 301, and the warning is printed once.
  r = run_tfg({"-E", "-w", "-e", "+1", path});
  EXPECT_EQ(r.out, kBanner + "\n== Warning: repeated map ID number.\n== Map ID 300 (12C)\nThere were warnings, result can be faulty.\n");
  img = read_layout(bytes_of_file(path));
  EXPECT_EQ(entry_names(img), (std::vector<std::string>{"00000301TRE", "I000012DTRE"}));

  // A new name that another map keeps is refused; names moving on are free.
  mps = joined({l_record(400, 20, 1), l_record(401, 21, 1), l_record(500, 20, 1), l_record(501, 20, 1)});
  path = write_maps({{"00000400", tre_subfile(188, 400)}, {"00000401", tre_subfile(188, 401)},
                     {"00000500", tre_subfile(188, 500)}, {"00000501", tre_subfile(188, 501)}}, mps);
  // 400 to 401 and 401 to 402 both succeed: a name is free when the map holding it moves on in the
  // same run. No warning is printed.
  r = run_tfg({"-E", "-w", "-e", "+1", path});
  EXPECT_EQ(r.out, kBanner);
  img = read_layout(bytes_of_file(path));
  EXPECT_EQ(entry_names(img),
            (std::vector<std::string>{"MAPSOURCMPS", "00000401TRE", "00000402TRE", "00000501TRE", "00000502TRE"}));

  // No map qualifies: nothing at all is written.
  std::vector<uint8_t> before = bytes_of_file(path);
  // No map has Family ID 77, so not even the checksum byte is written.
  r = run_tfg({"-E", "-w", "-e", "+1", "-f", "77", path});
  EXPECT_TRUE(bytes_of_file(path) == before);
}

// One map of a file that cannot take its new ID (the name is kept by a map
// left out by -f, or the ID is out of range) leaves every map of that file
// as it was; the other files of the run are still renumbered, and the run
// ends with exit code 4.
TEST(EditMapId, OneRefusedMapLeavesTheWholeFileUnchanged) {
  // Map 401 is of Family ID 21, so -f 20 leaves it where map 400 wants to go.
  std::vector<uint8_t> mps = joined({l_record(400, 20, 1), l_record(401, 21, 1), l_record(500, 20, 1)});
  const struct {
    const char *label;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> maps;
    std::vector<uint8_t> mps;
    std::vector<std::string> args;
    std::string warning;
    std::string other_name;
  } cases[] = {
      {"name kept by a map left out",
       {{"00000400", tre_subfile(188, 400)}, {"00000401", tre_subfile(188, 401)}, {"00000500", tre_subfile(188, 500)}},
       mps,
       {"-e", "+1", "-f", "20"},
       "\n== Warning: map name 00000401 is kept by another map, map ID 400 (190) -> 401 (191),\n== no changes made.\n\n",
       "00000701TRE"},
      {"ID out of range",
       {{"00012345", tre_subfile(188, 12345, 20, 3)}, {"05F5E0FC", tre_subfile(188, 99999996, 20, 3)}},
       {},
       {"-e", "+5"},
       "\n== Warning: wrong new map ID number.\n== Current map ID 99999996 (5F5E0FC), new map ID 100000001, "
       "(5F5E101),\n== no changes made.\n\n",
       "00000705TRE"},
  };
  for (const auto &c : cases) {
    std::string refused = write_maps(c.maps, c.mps);
    std::vector<uint8_t> before = bytes_of_file(refused);
    TempDir dir;
    std::string other = dir.file("other.img");
    // A second file whose one map, 700, moves to 701 or 705 to show the run goes on.
    write_whole_file(other, read_whole_file(write_maps({{"00000700", tre_subfile(188, 700)}}, joined({l_record(700, 20, 1)}))));
    std::vector<std::string> args = {"-E", "-w"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(refused);
    args.push_back(other);
    ToolResult r = run_tfg(args);
    // A refused file makes the run's exit code 4 even though the other file is changed.
    EXPECT_EQ(r.exit_code, 4) << c.label;
    EXPECT_EQ(r.out, kBanner + c.warning) << c.label;
    EXPECT_TRUE(bytes_of_file(refused) == before) << c.label;
    EXPECT_EQ(entry_names(read_layout(bytes_of_file(other))), (std::vector<std::string>{"MAPSOURCMPS", c.other_name}))
        << c.label;
  }
}

TEST(EditMapId, SeparateProductFilesOnlyWarn) {
  std::vector<uint8_t> trf = common_header_subfile("TRF", 80, 200);
  std::string path = write_temp(trf, "traffic.trf");
  // A TRF given as a file of its own is not renumbered. The tool only warns and keeps exit code 0.
  ToolResult r = run_tfg({"-E", "-w", "-e", "100", path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "\n== Warning: Changing MID in separate TRF subfile is unsupported, file " + path +
                       ".\n== no changes made.\n\n\nThere were warnings, result can be faulty.\n");
  EXPECT_TRUE(bytes_of_file(path) == trf);
}

TEST(EditFailure, FileThatCannotBeWrittenEndsTheRunWith4) {
  // The test needs a user who can be kept from writing a read-only file.
  if (!write_access_can_be_taken()) GTEST_SKIP() << "no user here is kept from writing a read-only file";
  std::string dir = make_temp_dir();
  std::string locked = dir + "/locked.img", open = dir + "/open.img";
  write_whole_file(locked, read_whole_file(test_data("12340003.img")));
  write_whole_file(open, read_whole_file(test_data("12340001.img")));
  chmod(open.c_str(), 0666);  // writable for whoever runs the tool
  std::vector<uint8_t> locked_before = bytes_of_file(locked);
  // The tool runs without write access to `locked` only.
  ToolResult r = run_tfg_without_write_access({"-E", "-w", "-p", "30", locked, open}, locked);
  // Write access is given back so the file can be read and cleaned up.
  chmod(locked.c_str(), 0644);
  EXPECT_EQ(r.exit_code, 4) << r.out;
  // Without -v the open error is the only line. The writable file's edit prints nothing.
  EXPECT_EQ(r.out, kBanner + "Open error, file " + locked + ".\n");
  EXPECT_TRUE(bytes_of_file(locked) == locked_before);
  ImgLayout img = read_layout(bytes_of_file(open));
  // The writable file is still changed.
  EXPECT_EQ(entry_data(img, *find_entry(img, "12340001TRE"))[0x40], 30) << "the next file is still changed";
}

// Under -v, a file that cannot be opened for writing shows no line of a
// change that was never made: the open comes before them.
TEST(EditFailure, NoChangeLinesForAFileThatCannotBeOpenedForWriting) {
  if (!write_access_can_be_taken()) GTEST_SKIP() << "no user here is kept from writing a read-only file";
  const struct {
    std::vector<std::string> options;
    std::string change_line;  // what a writable file would show
  } cases[] = {
      {{"-p", "30"}, "  Map 12340001 priority 30"},
      {{"-e", "500"}, "  FAT 12340001 -> 00000500"},
  };
  for (const auto &c : cases) {
    std::string dir = make_temp_dir();
    std::string locked = dir + "/locked.img";
    write_whole_file(locked, read_whole_file(test_data("mapset.img")));
    std::vector<uint8_t> before = bytes_of_file(locked);
    std::vector<std::string> args = {"-E", "-w", "-v"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(locked);
    ToolResult r = run_tfg_without_write_access(args, locked);
    // Write access is back, so the run below can show the line a writable file prints.
    chmod(locked.c_str(), 0644);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_EQ(r.out, kBanner + "Input file: " + locked + ".\nWrite: map file " + locked + ".\nOpen error, file " +
                         locked + ".\n");
    EXPECT_TRUE(bytes_of_file(locked) == before);
    ToolResult writable = run_tfg(args);
    // The change line does appear for a writable file, so its absence above has meaning.
    EXPECT_NE(writable.out.find(c.change_line), std::string::npos) << "the line exists: " << writable.out;
  }
}

TEST(EditFailure, NotAContainerIsNeverTouched) {
  // 3000 bytes of text are no container. The run ends with exit code 2 and the file keeps every
  // byte.
  std::string text(3000, 'x');
  std::string path = make_temp_dir() + "/text.img";
  write_whole_file(path, text);
  ToolResult r = run_tfg({"-E", "-w", "-p", "30", "-e", "5", path});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(read_whole_file(path), text);
}

// A read that fails after the analysis stops -e before its first write.
TEST(EditFailure, ReadFailureLeavesTheFileAsItWas) {
  std::string path = copy_to_temp(test_data("mapset.img"), "mapset.img");
  InputFile file{};
  file.name = path.c_str();
  ASSERT_TRUE(analyse_input(&file, ReadSettings()));
  // Cut the file inside the MDR map list, which -e reads only now.
  ImgLayout img = read_layout(bytes_of_file(path));
  // One byte before the first MDR map-list ID, so reading the list fails.
  size_t cut = position_in_file(img, *find_entry(img, "00001234MDR"), 0x7CB) - 1;
  std::filesystem::resize_file(fs_path(path), cut);
  file.identity.known = false;  // the cut stands for a failing read, not a changed file
  std::vector<uint8_t> before = bytes_of_file(path);
  // A copy of the header in memory, to show the failed edit leaves it unchanged too.
  std::vector<uint8_t> header_before(file.header, file.header + file.header_length);

  EditSettings settings;
  settings.map_id_mode = MapIdChange::consecutive;
  settings.new_map_id = 500;
  testing::internal::CaptureStdout();
  // -e from 500, with the settings built directly instead of from a command line.
  int result = edit_command(&file, settings);
  std::string out = testing::internal::GetCapturedStdout();
  // The read failure returns 0 and prints only the read error.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "Read error, file " + path + ".\n");
  EXPECT_TRUE(bytes_of_file(path) == before);
  EXPECT_TRUE(std::vector<uint8_t>(file.header, file.header + file.header_length) == header_before);
  // The map kept its old name in memory as well.
  EXPECT_EQ(std::string(file.map_order[2]->name), "12340001");
  release_input(&file);
}

// Map lists of product subfiles name maps by ID and the Family ID their own
// name stands for; an 'M' record names maps of Family ID 0.
TEST(EditMapId, ProductListsAndMpsRecords) {
  std::vector<uint8_t> trf = common_header_subfile("TRF", 80, 0x60 + 24);
  // The TRF's list is at 0x60: records of 8 bytes, 24 bytes in all, which makes three records.
  fixture_put32(trf, 0x3B, 0x60);
  fixture_put16(trf, 0x3F, 8);
  fixture_put32(trf, 0x41, 24);
  for (uint32_t r = 0; r < 3; ++r) {
    fixture_put32(trf, 0x60 + 8 * r, 0xEEEEEEEE);
    // Each record is 0xEEEEEEEE and a map ID: 100, 7 and 55.
    fixture_put32(trf, 0x60 + 8 * r + 4, r == 0 ? 100 : r == 1 ? 7 : 55);
  }
  std::vector<uint8_t> mdr = common_header_subfile("MDR", 64, 128);
  fixture_put32(mdr, 0x1D, 0x40);
  fixture_put32(mdr, 0x21, 10);
  // The MDR's list points to offset 0x40, length 10 and record size 5. The tool is expected to
  // warn that the MDR's structure is unknown and leave it.
  fixture_put16(mdr, 0x25, 5);  // a map list of records other than 4 bytes is not known
  std::vector<uint8_t> m(10, 0);
  fixture_put32(m, 0, 7);
  // The 'M' record's payload starts with map ID 7, at MPS offset 3 after the record's type and
  // length.
  std::vector<uint8_t> mps = joined({mps_record('M', m), v_record("Set")});
  FixtureLayout layout;
  layout.subfiles = {{"MAPSOURC", "MPS", mps},
                     {"00000100", "TRE", tre_subfile(188, 100, 20, 1)},
                     {"00000007", "TRE", tre_subfile(120, 7)},
                     {"00000020", "TRF", trf},
                     {"00000020", "MDR", mdr}};
  std::vector<uint8_t> before = zero_summed(build_fixture(layout).bytes);
  std::string path = write_temp(before, "lists.img");
  ImgLayout img = read_layout(before);
  ToolResult r = run_tfg({"-E", "-w", "-v", "-e", "+1", path});
  EXPECT_EQ(r.exit_code, 0);
  // Map 7's 120-byte TRE has no product section, so the 'M' record lists it as Family ID 0.
  EXPECT_EQ(r.out, kBanner + "Input file: " + path + ".\nWrite: map file " + path +
                       ".\n"
                       "  FAT 00000100 -> 00000101\n  TRE 00000064 -> 00000065\n"
                       "  FAT 00000007 -> 00000008\n  TRE 00000007 -> 00000008\n"
                       "  subfile 00000020TRF\n  TRF 00000064 -> 00000065\n"
                       "\n== Warning: unknown structure of MDR subfile.\n== Subfile 00000020MDR.\n"
                       "  data MPS MAPSOURC\n  MPS M 00000007 -> 00000008\n"
                       "\nThere were warnings, result can be faulty.\n");
  std::vector<uint8_t> after = bytes_of_file(path);
  ImgLayout edited = read_layout(after);
  std::vector<uint8_t> list = entry_data(edited, *find_entry(edited, "00000020TRF"));
  EXPECT_EQ(le32(list, 0x60 + 4), 101u);
  // The TRF list keeps 7: map 7 is of Family ID 0, and the TRF only renumbers maps of ID 20.
  EXPECT_EQ(le32(list, 0x60 + 12), 7u) << "map 7 has Family ID 0, not 20";
  // No map 55 exists, so its entry stays.
  EXPECT_EQ(le32(list, 0x60 + 20), 55u);
  // The 'M' record's ID at 3 follows map 7 to 8.
  EXPECT_EQ(le32(entry_data(edited, *find_entry(edited, "MAPSOURCMPS")), 3), 8u);
  std::vector<ByteRange> allowed = {kChecksum};
  for (int s = 1; s <= 2; ++s) allowed.push_back({img.subfiles[s].entry_offsets[0] + 1u, img.subfiles[s].entry_offsets[0] + 9u});
  allowed = plus(allowed, subfile_ranges(img, "00000100TRE", 0x74, 0xAE));
  allowed = plus(allowed, subfile_ranges(img, "00000100TRE", 0x200, 0x205));
  allowed = plus(allowed, subfile_ranges(img, "00000007TRE", 0x74, 0x78));
  // Only the first TRF record's ID, at 0x60 + 4, may change.
  allowed = plus(allowed, subfile_ranges(img, "00000020TRF", 0x64, 0x68));
  allowed = plus(allowed, subfile_ranges(img, "MAPSOURCMPS", 3, 7));
  expect_changes_only_in(before, after, allowed);
  expect_sound_container(edited);
}

// Edits of one run build on each other: the map ID change finds the 'L'
// records where the longer mapset name moved them, and the checksum byte
// each edit leaves is where the next one starts.
TEST(EditRun, AllEditsOfOneRunAgree) {
  std::string path = copy_to_temp(test_data("mapset.img"), "mapset.img");
  std::string name = "A longer name for the whole sample mapset";
  // Every edit at once on the sample. The order of the options on the command line does not set
  // the order of the edits.
  ToolResult r = run_tfg({"-E", "-w", "-h", "-c", "2.5", "-m", name, "-p", "30", "-t", "-e", "500", path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<uint8_t> after = bytes_of_file(path);
  ImgLayout img = read_layout(after);
  expect_sound_container(img);
  std::vector<uint8_t> mps = entry_data(img, *find_entry(img, "MAKEGMAPMPS"));
  // The 'V' record grew by name length plus 5, past the 133 bytes in front of it.
  EXPECT_EQ(mps.size(), 133u + name.size() + 5);
  // The 'L' records keep their offsets because they come before the grown 'V' record.
  EXPECT_EQ(le32(mps, 56 - 8), 500u);
  EXPECT_EQ(le32(mps, 112 - 8), 501u);
  EXPECT_TRUE(std::vector<uint8_t>(mps.begin() + 133, mps.end()) == v_record(name));
  std::vector<uint8_t> tre = entry_data(img, *find_entry(img, "00000501TRE"));
  EXPECT_EQ(tre[0x40], 30);
  EXPECT_EQ(le32(tre, 0x74), 501u);
  EXPECT_EQ(after[0x08], 2);
  EXPECT_EQ(after[0x09], 5);
  ToolResult listing = run_tfg({"-E", "-i", "-v", path});
  EXPECT_NE(listing.out.find(" 00000501 MPC     10817  5  1252   30  T   1  1234  Sample B"), std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find(" V: " + name + " (0)\n"), std::string::npos);
}

// A file named twice, under another spelling too, is the same file: edited
// twice from the picture taken before the first edit, the second pass would
// write stale bytes and a wrong checksum byte.
TEST(EditRun, FileNamedTwiceIsChangedOnce) {
  std::string once = copy_to_temp(test_data("mapset.img"), "mapset.img");
  std::string twice = copy_to_temp(test_data("mapset.img"), "mapset.img");
  // The same file under a second spelling, through "/./".
  std::string again = twice.substr(0, twice.rfind('/')) + "/./mapset.img";
  std::vector<std::string> edits = {"-E", "-w", "-m", "A longer name for the mapset", "-p", "30", "-t", "-e", "500"};
  std::vector<std::string> args = edits;
  args.push_back(once);
  ToolResult r = run_tfg(args);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  args = edits;
  // The second file is named twice, while `once` is edited on its own as the reference.
  args.insert(args.end(), {twice, again});
  r = run_tfg(args);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\n== Warning: file " + again + " given more than once, changed once.\n"), std::string::npos)
      << r.out;
  // Named twice, the file ends byte for byte as the one edited once.
  EXPECT_TRUE(bytes_of_file(twice) == bytes_of_file(once));
  expect_sound_container(read_layout(bytes_of_file(twice)));
}

namespace {

// Replaces every occurrence. The search goes on past the inserted text, so a `to` that contains
// `from` is not replaced again.
std::string with_name_replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// The command run again and again in one process, each time with settings
// of its own, edits as separate runs of the tool do: nothing of a run, such
// as where the consecutive numbering of -e stopped, reaches the next.
TEST(EditRun, RunsInOneProcessShareNothing) {
  const struct {
    std::vector<std::string> args;
    EditSettings settings;
  } runs[] = {
      {{"-v", "-e", "100"}, {.verbose = true, .map_id_mode = MapIdChange::consecutive, .new_map_id = 100}},
      {{"-v", "-e", "300"}, {.verbose = true, .map_id_mode = MapIdChange::consecutive, .new_map_id = 300}},
      {{"-v", "-p", "30", "-t"}, {.verbose = true, .priority = 30, .transparency = Transparency::transparent}},
      {{"-e", "+5"}, {.map_id_mode = MapIdChange::add, .new_map_id = 5}},
  };
  for (const auto &run : runs) {
    std::string tool_one = copy_to_temp(test_data("12340001.img"), "one.img");
    std::string tool_three = copy_to_temp(test_data("12340003.img"), "three.img");
    std::vector<std::string> args = {"-E", "-w"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    args.insert(args.end(), {tool_one, tool_three});
    // The reference: the tool itself on its own copies of the two files.
    ToolResult tool = run_tfg(args);
    ASSERT_EQ(tool.exit_code, 0) << tool.out;

    std::string one = copy_to_temp(test_data("12340001.img"), "one.img");
    std::string three = copy_to_temp(test_data("12340003.img"), "three.img");
    // The same two files analysed inside this process, on fresh copies.
    Analysis first = analyse_path(one), second = analyse_path(three);
    ASSERT_EQ(first.result, 1) << first.printed;
    ASSERT_EQ(second.result, 1) << second.printed;
    // Both files are chained through `next`, so one call handles them in order as the tool would.
    first.file->next = second.file;
    testing::internal::CaptureStdout();
    int result = edit_command(first.file, run.settings);
    // Flushed so that all of the command's output is in the capture.
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    // The tool names its inputs under -v as it reads the command line.
    std::string named = run.settings.verbose ? "Input file: " + one + ".\nInput file: " + three + ".\n" : "";
    // The banner and the analysis output are added in front to match what the tool prints.
    printed = kBanner + named + first.printed + second.printed + printed;

    EXPECT_EQ(result, 1) << args[2];
    // The bytes must match the tool's result, which also shows that the earlier runs' numbering
    // did not carry into this one.
    EXPECT_TRUE(bytes_of_file(one) == bytes_of_file(tool_one)) << args[2] << " " << args[3];
    EXPECT_TRUE(bytes_of_file(three) == bytes_of_file(tool_three)) << args[2] << " " << args[3];
    // The temporary paths differ between the two copies, so the tool's paths are replaced before
    // comparing.
    EXPECT_EQ(printed, with_name_replaced(with_name_replaced(tool.out, tool_one, one), tool_three, three));
  }
}
