// The copy of unchanged bytes: the kernel path must give the bytes and the
// byte sum the portable path gives, for any block layout, and a failure in
// the middle of a kernel copy must end the run like any read error.
// POSIX only (signals, strace, mounts, permission bits): empty on Windows.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <numeric>

#include "fixture.h"
#include "io/copy.h"
#include "reader_helpers.h"

namespace {

std::vector<uint8_t> patterned(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = (uint8_t)x;
  }
  return data;
}

// Patterned bytes behind a common header the analysis accepts.
std::vector<uint8_t> subfile_data(const char *type, size_t size, uint32_t seed) {
  std::vector<uint8_t> data = patterned(size, seed);
  std::vector<uint8_t> head = common_header_subfile(type, 29, 29);
  std::copy(head.begin(), head.end(), data.begin());
  return data;
}

uint32_t plain_sum(const uint8_t *bytes, size_t count) { return std::accumulate(bytes, bytes + count, 0u); }

// Swaps the first and the last block of the first subfile, in the FAT and
// in the data area: the subfile's bytes stay, its blocks are out of order.
void scatter_first_subfile(FixtureContainer &c, uint8_t xor_key) {
  size_t entry = c.entry_offsets[0];
  auto block_at = [&](size_t k) {
    return (unsigned)((c.bytes[entry + 32 + 2 * k] ^ xor_key) | (c.bytes[entry + 33 + 2 * k] ^ xor_key) << 8);
  };
  size_t last = 0;
  while (last + 1 < 240 && block_at(last + 1) != 0xFFFF) ++last;
  unsigned first_block = block_at(0), last_block = block_at(last);
  for (int i = 0; i < 2; ++i) std::swap(c.bytes[entry + 32 + i], c.bytes[entry + 32 + 2 * last + i]);
  for (size_t i = 0; i < c.block_size; ++i)
    std::swap(c.bytes[(size_t)first_block * c.block_size + i], c.bytes[(size_t)last_block * c.block_size + i]);
}

struct CopyOutcome {
  int result;
  std::string printed;
  std::string written;  // what the output holds after the run, "" when none
  uint32_t sum;
  uint64_t kernel_pieces;
};

uint64_t g_pieces;
void count_piece(uint64_t) { ++g_pieces; }

// Copies bytes of a subfile into a new file between two marker bytes, which
// check that the output stream stands where the copy left it.
CopyOutcome copy_into_file(InputFile *file, const Subfile &s, uint64_t offset, uint64_t count, CopyPath path,
                           const std::string &output, void (*hook)(uint64_t) = count_piece, bool summing = true) {
  CopyOutcome outcome = {};
  g_copy_path = path;
  g_copy_piece_hook = hook;
  g_pieces = 0;
  std::vector<uint8_t> buffer(4096);
  OutputFile out;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(open_input(file, "rb"));
  EXPECT_EQ(create_output_at(&out, output.c_str(), true), 1);
  fputc('<', out.stream);
  CopyTarget to = {out.stream, out.path, buffer.data(), (uint32_t)buffer.size(), summing, 7};
  outcome.result = copy_subfile_range(file, s.first_slot, offset, count, &to);
  if (outcome.result) {
    fputc('>', out.stream);
    EXPECT_EQ(finish_output(&out), 1);
  } else {
    abandon_output(&out);
  }
  close_input(file);
  fflush(stdout);
  outcome.printed = testing::internal::GetCapturedStdout();
  outcome.sum = to.sum - 7;
  outcome.kernel_pieces = g_pieces;
  g_copy_path = COPY_AUTOMATIC;
  g_copy_piece_hook = nullptr;
  outcome.written = read_whole_file(output);
  return outcome;
}

}  // namespace

TEST(CopyLayer, KernelPathCopiesAndSumsWhatThePortablePathDoes) {
  struct Case {
    const char *what;
    unsigned block_exponent;
    uint8_t xor_key;
    size_t size;
    bool scattered;
    uint64_t offset, count;  // count 0: to the end
  } cases[] = {
      {"small blocks in order", 0, 0, 40000, false, 0, 0},
      {"small blocks out of order", 0, 0, 40000, true, 0, 0},
      {"a range starting mid-block", 0, 0, 40000, true, 700, 30001},
      {"several windows, out of order", 6, 0, 9 * 1024 * 1024 + 4321, true, 0, 0},
      {"a scrambled input", 0, 0x5A, 40000, true, 100, 0},
  };
  TempDir dir;
  for (const Case &c : cases) {
    FixtureLayout layout;
    layout.block_exponent = c.block_exponent;
    layout.xor_key = c.xor_key;
    std::vector<uint8_t> expected = subfile_data("RGN", c.size, 1);
    layout.subfiles = {{"00000042", "RGN", expected}, {"00000042", "NET", subfile_data("NET", 3000, 2)}};
    FixtureContainer container = build_fixture(layout);
    if (c.scattered) scatter_first_subfile(container, c.xor_key);
    Analysis a = analyse_bytes(container.bytes);
    ASSERT_EQ(a.result, 1) << c.what << a.printed;
    const Subfile &s = a.file->subfiles[0];
    ASSERT_EQ(s.size, c.size) << c.what;
    uint64_t count = c.count != 0 ? c.count : c.size - c.offset;

    std::string between((const char *)expected.data() + c.offset, count);
    CopyOutcome portable = copy_into_file(a.file, s, c.offset, count, COPY_PORTABLE, dir.file("portable.img"));
    CopyOutcome kernel = copy_into_file(a.file, s, c.offset, count, COPY_KERNEL, dir.file("kernel.img"));
    CopyOutcome automatic = copy_into_file(a.file, s, c.offset, count, COPY_AUTOMATIC, dir.file("automatic.img"));
    CopyOutcome unsummed =
        copy_into_file(a.file, s, c.offset, count, COPY_AUTOMATIC, dir.file("unsummed.img"), count_piece, false);
    for (const CopyOutcome *o : {&portable, &kernel, &automatic, &unsummed}) {
      EXPECT_EQ(o->result, 1) << c.what << o->printed;
      EXPECT_TRUE(o->written == "<" + between + ">") << c.what;
      if (o != &unsummed) {
        EXPECT_EQ(o->sum, plain_sum(expected.data() + c.offset, count)) << c.what;
      }
    }
    EXPECT_EQ(portable.kernel_pieces, 0u) << c.what;
#if defined(TFG_PORTABLE)
    // Built as for a system without the kernel copy: every path falls back
    // to the portable one, whose bytes and sums were compared above.
    continue;
#endif
    // By default summed bytes take the portable path and bytes without a
    // sum the kernel's: each was the faster where measured.
    if (getenv("TFG_COPY") == nullptr) {
      EXPECT_EQ(automatic.kernel_pieces, 0u) << c.what;
      EXPECT_EQ(unsummed.kernel_pieces > 0, c.xor_key == 0) << c.what;
    }
    // Scrambled bytes must be unscrambled on the way: they never take the kernel path.
    if (c.xor_key == 0) {
      EXPECT_GT(kernel.kernel_pieces, 0u) << c.what;
    } else {
      EXPECT_EQ(kernel.kernel_pieces, 0u) << c.what;
    }
  }
}

namespace {

std::string g_shrinking_input;
uint64_t g_shrink_at;
off_t g_shrink_to;
void shrink_input(uint64_t copied) {
  if (copied == g_shrink_at) {
    EXPECT_EQ(truncate(g_shrinking_input.c_str(), g_shrink_to), 0);
  }
}

}  // namespace

// The input loses its end while the kernel copies it: before the first
// piece (the summing thread then reads pages the file no longer has) or
// after it. Either is a read error naming the input, and the earlier file
// of the output's name stays as it was.
TEST(CopyLayer, InputShrinkingDuringKernelCopyIsAReadError) {
#if defined(TFG_PORTABLE)
  GTEST_SKIP() << "built without the kernel copy";
#endif
  struct Case {
    uint64_t shrink_at;
  } cases[] = {{0}, {64 * 1024}};
  for (const Case &c : cases) {
    TempDir dir;
    FixtureLayout layout;
    layout.block_exponent = 6;
    layout.subfiles = {{"00000042", "RGN", subfile_data("RGN", 12 * 1024 * 1024, 3)}};
    FixtureContainer container = build_fixture(layout);
    std::string input = dir.file("input.img");
    write_whole_file(input, std::string(container.bytes.begin(), container.bytes.end()));
    Analysis a = analyse_path(input);
    ASSERT_EQ(a.result, 1) << a.printed;
    const Subfile &s = a.file->subfiles[0];
    write_whole_file(dir.file("out.img"), "earlier");

    g_shrinking_input = input;
    g_shrink_at = c.shrink_at;
    g_shrink_to = (off_t)container.header_length + 2 * 1024 * 1024;
    CopyOutcome o = copy_into_file(a.file, s, 0, s.size, COPY_KERNEL, dir.file("out.img"), shrink_input);
    EXPECT_EQ(o.result, 0) << c.shrink_at;
    EXPECT_EQ(o.printed, "Read error, file " + input + ".\n") << c.shrink_at;
    EXPECT_EQ(o.written, "earlier") << c.shrink_at;
    EXPECT_EQ(folder_names(dir.path), (std::vector<std::string>{"input.img", "out.img"})) << c.shrink_at;
  }
}

namespace {

// Runs tfg with TFG_COPY set to `path`; the output files it leaves in `out_dir`.
struct PathRun {
  ToolResult result;
  std::vector<std::pair<std::string, std::string>> files;
};

PathRun run_with_copy_path(const char *path, const std::vector<std::string> &args, const std::string &out_dir) {
  const char *before = getenv("TFG_COPY");
  std::string kept = before != nullptr ? before : "";
  setenv("TFG_COPY", path, 1);
  PathRun run{run_tfg(args), {}};
  if (before != nullptr)
    setenv("TFG_COPY", kept.c_str(), 1);
  else
    unsetenv("TFG_COPY");
  for (const std::string &name : folder_names(out_dir)) {
    std::string bytes = read_whole_file(out_dir + "/" + name);
    // The run's date and time (and the checksum byte they change) differ
    // between runs; the check of the sum stays with the copy.
    if (bytes.size() > 0x40 && bytes.compare(0x10, 6, "DSKIMG") == 0) {
      EXPECT_EQ(plain_sum((const uint8_t *)bytes.data(), bytes.size()) & 0xFF, 0u) << name;
      for (size_t at : {0x0A, 0x0B, 0x0F, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F}) bytes[at] = 0;
    }
    run.files.push_back({name, bytes});
    unlink((out_dir + "/" + name).c_str());
  }
  return run;
}

}  // namespace

// Whole runs: a join, a join of a scrambled input, a join with conversion
// to NT, a split and a join into volumes write the same files either way
// (but for the time of the run), and every container written sums to 0.
TEST(CopyPath, KernelAndPortableRunsWriteTheSameFiles) {
  TempDir dir;
  FixtureLayout layout;
  layout.xor_key = 0x96;
  layout.subfiles = {{"00000077", "RGN", subfile_data("RGN", 300 * 1024, 9)}};
  FixtureContainer scrambled = build_fixture(layout);
  write_whole_file(dir.file("scrambled.img"), std::string(scrambled.bytes.begin(), scrambled.bytes.end()));
  std::string out = dir.file("out");
  make_folder(out);

  struct Case {
    const char *what;
    std::vector<std::string> args;
    size_t files;
  } cases[] = {
      {"join", {"-E", "-j", "-o", out + "/all.img", test_data("12340001.img"), test_data("12340003.img"),
                test_data("sample.typ")}, 1},
      {"scrambled join", {"-E", "-j", "-o", out + "/all.img", dir.file("scrambled.img"), test_data("12340001.img")}, 1},
      {"NT join", {"-E", "-j", "-z", "-o", out + "/all.img", test_data("12340001.img"), test_data("dem.img")}, 1},
      {"split", {"-E", "-s", "-o", out, test_data("mapset.img")}, 0},
      {"volumes", {"-E", "-j", "-d", "1", "-o", out + "/vol.img", test_data("mapset.img"), test_data("dem.img")}, 0},
  };
  for (const Case &c : cases) {
    PathRun portable = run_with_copy_path("portable", c.args, out);
    PathRun kernel = run_with_copy_path("kernel", c.args, out);
    EXPECT_EQ(portable.result.exit_code, 0) << c.what << portable.result.out;
    EXPECT_EQ(kernel.result.exit_code, 0) << c.what << kernel.result.out << kernel.result.err;
    EXPECT_EQ(kernel.result.out, portable.result.out) << c.what;
    ASSERT_EQ(kernel.files.size(), portable.files.size()) << c.what;
    if (c.files != 0) {
      EXPECT_EQ(kernel.files.size(), c.files) << c.what;
    }
    EXPECT_FALSE(kernel.files.empty()) << c.what;
    for (size_t i = 0; i < kernel.files.size(); ++i) {
      EXPECT_EQ(kernel.files[i].first, portable.files[i].first) << c.what;
      EXPECT_TRUE(kernel.files[i].second == portable.files[i].second) << c.what << " " << kernel.files[i].first;
    }
  }
}

// The disk fills while the kernel copies (input and output on one small
// file system, so the kernel does copy between them), and while the
// portable path writes: a write error with its reason, and the earlier
// output stays.
TEST(CopyPath, FullFileSystemDuringKernelCopyKeepsTheEarlierOutput) {
  TempDir dir;
  std::string card = dir.file("card");
  make_folder(card);
  if (mount("tmpfs", card.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a small file system here";
  FixtureLayout layout;
  layout.subfiles = {{"00000042", "RGN", subfile_data("RGN", 1300 * 1024, 5)}};
  FixtureContainer c = build_fixture(layout);
  write_whole_file(card + "/big.img", std::string(c.bytes.begin(), c.bytes.end()));
  std::string earlier(300 * 1024, 'E');
  for (const char *path : {"kernel", "portable"}) {
    write_whole_file(card + "/gmapsupp.img", earlier);
    PathRun run = run_with_copy_path(path, {"-E", "-j", "-o", card + "/gmapsupp.img", card + "/big.img"}, dir.file("out"));
    const ToolResult &r = run.result;
    EXPECT_EQ(r.exit_code, 4) << path;
    EXPECT_NE(r.out.find("Write error, file " + card + "/gmapsupp.img.\n"), std::string::npos) << path << r.out;
    EXPECT_EQ(r.err, "tfg: " + card + "/gmapsupp.img: No space left on device\n") << path;
    EXPECT_TRUE(read_whole_file(card + "/gmapsupp.img") == earlier) << path;
    EXPECT_EQ(folder_names(card), (std::vector<std::string>{"big.img", "gmapsupp.img"})) << path;
  }
  umount(card.c_str());
}

#endif  // _WIN32
