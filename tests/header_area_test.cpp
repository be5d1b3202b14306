// A container whose header area claims nearly 4 GiB (its FAT length field
// 0xFFFFFE00, a sparse file of that size that FAT32 still holds): every
// command that reads it must come to an end, with positions counted in 64
// bits. Each run has a time guard, so a loop that never ends fails the test
// instead of hanging it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.h"
#include "tool_runner.h"

namespace {

constexpr uint32_t kHugeHeader = 0xFFFFFE00;
constexpr unsigned kGuardSeconds = 60;

// The fixture's header with its FAT length set to kHugeHeader, the real
// bytes filling the first 72 KB, the rest a hole up to that length.
std::string huge_header_file(const TempDir &dir) {
  FixtureLayout layout;
  layout.mapset_name = "Huge header";
  FixtureContainer c = build_fixture(layout);
  fixture_put32(c.bytes, layout.fat_offset + 12, kHugeHeader);
  c.bytes.resize(72 * 1024, 0);
  std::string path = dir.file("h.img");
  write_whole_file(path, std::string(c.bytes.begin(), c.bytes.end()));
  std::error_code error;
  std::filesystem::resize_file(fs_path(path), kHugeHeader, error);
  if (error) return "";
  return path;
}

}  // namespace

TEST(HeaderArea, LengthNear4GiBEndsEveryReadingCommand) {
  TempDir dir;
  std::string path = huge_header_file(dir);
  ASSERT_FALSE(path.empty()) << "no sparse file could be made";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string line;  // a line the run prints
  } cases[] = {
      {{"-E", "-i", "h.img"}, 0, "Mapset:   \tHuge header"},
      {{"-E", "-K", "h.img"}, 0, "Check: no problems, 1 file, 0 maps."},
      {{"-E", "-j", "-o", "out.img", "h.img"}, 0, "Writing: header"},
      // Last: it changes the file.
      {{"-E", "-w", "-m", "New name", "h.img"}, 0, "File h.img write mapset name [New name] into header."},
  };
  for (const Case &c : cases) {
    ToolResult r = run_tfg(c.args, dir.path, "C", "", kGuardSeconds);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << c.args[1] << "\n" << r.out;
  }
}
