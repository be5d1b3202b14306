/*
 * These tests cover the file layer. Subfile bytes are read and written through the block lists of
 * the FAT entries, undoing or applying the XOR key, and a write that would reach the header area
 * is refused outright; 64-bit positions are checked too. Output files are written to a temporary
 * that finish_output renames over the target, while abandon_output or a signal removes it.
 * HandMadeFile and make_file build an InputFile over a raw file with a hand-made FAT and no
 * container header. Tests call open_input before read_subfile or write_subfile and close_input
 * after. captured_read returns whatever the read printed, so error messages can be compared.
 */
#include <algorithm>
#ifndef _WIN32
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>


#include "app/options.h"
#include "fixture.h"
#include "io/files.h"
#include "io/input_file.h"
#include "reader_helpers.h"

namespace {

// An InputFile over `path` whose FAT is `entries` (512 bytes each, in
// order), without any container header: enough for the file layer.
struct HandMadeFile {
  // The fat buffer doubles as the header area, and slots point into it. file holds pointers into
  // path, slots and fat, so a HandMadeFile is used where make_file filled it.
  std::vector<uint8_t> fat;
  std::vector<FatSlot> slots;
  std::string path;
  InputFile file = {};
};

// Each entry is the subfile size in bytes and its list of block numbers. An entry of size 0
// continues the previous one, as the 240-block test shows. The 4096 extra zero bytes sit after the
// last entry.
void make_file(HandMadeFile &h, const std::string &path, uint32_t block_size, uint8_t key,
               const std::vector<std::pair<uint32_t, std::vector<unsigned>>> &entries) {
  h.fat.assign(512 * entries.size() + 4096, 0);
  for (size_t i = 0; i < entries.size(); ++i)
    fixture_entry(h.fat, 512 * i, "00000001", "RGN", entries[i].first, (unsigned)i, entries[i].second);
  for (size_t i = 0; i < entries.size(); ++i)
    h.slots.push_back(FatSlot{(uint32_t)(512 * i), 0, 0, &h.fat[512 * i], &h.fat[512 * i], (uint32_t)(512 * i)});
  h.path = path;
  h.file.name = h.path.c_str();
  h.file.block_size = block_size;
  // The one-byte key is repeated in all four bytes, so 0x5A gives 0x5A5A5A5A.
  h.file.xor_key = key * 0x01010101u;
  h.file.slots = h.slots.data();
  h.file.slot_count = (uint32_t)entries.size();
  // Because the header area is the FAT buffer itself, write_fat_entries puts the entries back from
  // file offset 0.
  h.file.header = h.fat.data();
}

std::string temp_file(const std::string &bytes) {
  // Each call makes a fresh temporary folder, so the fixed name "data.bin" never collides.
  std::string path = make_temp_dir() + "/data.bin";
  write_whole_file(path, bytes);
  return path;
}

std::string captured_read(InputFile *file, std::vector<uint8_t> &out, uint64_t offset, uint64_t count, bool *ok) {
  // out is cleared to count zeros first, so bytes a failed read does not fill stay zero.
  out.assign(count, 0);
  testing::internal::CaptureStdout();
  *ok = read_subfile(file, out.data(), 0, offset, count);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(FileLayer, ReadCrossesIntoTheNextListedBlock) {
  // Blocks of 16 bytes; the subfile lists block 3, then block 1.
  std::string bytes(64, '.');
  for (int i = 0; i < 16; ++i) {
    bytes[48 + i] = (char)('a' + i);
    bytes[16 + i] = (char)('A' + i);
  }
  HandMadeFile h;
  make_file(h, temp_file(bytes), 16, 0, {{32, {3, 1}}});
  ASSERT_TRUE(open_input(&h.file, "rb"));
  std::vector<uint8_t> out;
  bool ok;
  EXPECT_EQ(captured_read(&h.file, out, 6, 20, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ghijklmnopABCDEFGHIJ");

  // A read of zero bytes at the very end (offset 32 of a 32-byte subfile) succeeds. One more byte,
  // or 20 + 13 = 33, passes the end and fails.
  EXPECT_EQ(captured_read(&h.file, out, 32, 0, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(captured_read(&h.file, out, 32, 1, &ok), "Read structure error, file " + std::string(h.file.name) + ".\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(captured_read(&h.file, out, 20, 13, &ok), "Read structure error, file " + std::string(h.file.name) + ".\n");
  close_input(&h.file);
}

// The first entry lists blocks 0 to 239. Offset 240 * 16 + 2 lies past them, so it maps to byte 2
// of block 241, the only block of the continuing entry.
TEST(FileLayer, ByteAfter240BlocksComesFromTheSecondEntry) {
  std::vector<unsigned> first;
  for (unsigned i = 0; i < 240; ++i) first.push_back(i);
  std::string bytes(16 * 242, 0);
  bytes[16 * 241 + 2] = 'X';
  HandMadeFile h;
  make_file(h, temp_file(bytes), 16, 0, {{16 * 241, first}, {0, {241}}});
  ASSERT_TRUE(open_input(&h.file, "rb"));
  std::vector<uint8_t> out;
  bool ok;
  captured_read(&h.file, out, 240 * 16 + 2, 1, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out[0], 'X');
  close_input(&h.file);
}

TEST(FileLayer, XorIsUndoneOnReadAndAppliedOnWrite) {
  std::string plain = "0123456789abcdef";
  std::string scrambled = plain;
  for (char &c : scrambled) c ^= 0x5A;
  HandMadeFile h;
  std::string path = temp_file(scrambled);
  make_file(h, path, 16, 0x5A, {{16, {0}}});
  ASSERT_TRUE(open_input(&h.file, "r+b"));
  std::vector<uint8_t> out;
  bool ok;
  captured_read(&h.file, out, 0, 16, &ok);
  EXPECT_EQ(std::string(out.begin(), out.end()), plain);

  std::string change = "ZZ";
  std::string caller_copy = change;
  // Two bytes go to subfile offset 4. On disk they land scrambled, and byte 3 keeps its old
  // scrambled value.
  EXPECT_TRUE(write_subfile(&h.file, change.data(), 0, 4, 2));
  EXPECT_EQ(change, caller_copy);  // the caller's buffer is left as it was
  close_input(&h.file);
  std::string on_disk = read_whole_file(path);
  EXPECT_EQ(on_disk[4], (char)('Z' ^ 0x5A));
  EXPECT_EQ(on_disk[3], (char)('3' ^ 0x5A));

  // The FAT entry goes back scrambled too.
  h.file.identity.known = false;  // written by this test itself
  ASSERT_TRUE(open_input(&h.file, "r+b"));
  EXPECT_TRUE(write_fat_entries(&h.file, 0, 16));
  close_input(&h.file);
  on_disk = read_whole_file(path);
  // The first byte and the 8-character name of the FAT entry must reach the file XORed with the
  // key.
  EXPECT_EQ((uint8_t)on_disk[0], 1 ^ 0x5A);
  std::string name = "00000001";
  for (char &c : name) c ^= 0x5A;
  EXPECT_EQ(on_disk.substr(1, 8), name);
  EXPECT_EQ(h.fat[0], 1);  // the header area in memory stays plain
}

// With a header length of 32, blocks 0 and 1 belong to the header area.
TEST(FileLayer, WriteThroughABlockOfTheHeaderAreaIsRefusedWhole) {
  // Blocks of 16 bytes, the first two the header and FAT; the subfile lists
  // block 3, then block 1 inside that area.
  std::string bytes(64, '.');
  HandMadeFile h;
  std::string path = temp_file(bytes);
  make_file(h, path, 16, 0, {{32, {3, 1}}});
  h.file.header_length = 32;
  ASSERT_TRUE(open_input(&h.file, "r+b"));
  std::string change(20, 'W');
  testing::internal::CaptureStdout();
  // 20 bytes from offset 4 would fill offsets 4 to 15 of block 3 and then 8 bytes of block 1. The
  // whole write is refused, and nothing of it reaches the file.
  bool written = write_subfile(&h.file, change.data(), 0, 4, 20);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write structure error, file " + path + ".\n");
  EXPECT_FALSE(written);
  // A write that stays in the subfile's own block goes through.
  EXPECT_TRUE(write_subfile(&h.file, change.data(), 0, 4, 12));
  close_input(&h.file);
  EXPECT_EQ(read_whole_file(path), std::string(52, '.') + std::string(12, 'W'));
}

TEST(FileLayer, PositionsBeyondFourGigabytes) {
  std::string path = make_temp_dir() + "/sparse.bin";
  // 65535 blocks of 64 KiB start just below 4 GiB, and 5000 blocks of 1 MiB start above it. Block
  // number times block size must therefore be carried in 64 bits.
  const uint64_t blocks[] = {65535ull * 65536, 5000ull * 1048576};
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (uint64_t position : blocks) {
    // Seeking past the end and writing leaves a gap, so the large file needs no writes of its own.
    ASSERT_TRUE(seek_stream(f, position + 7));
    fputs("far", f);
  }
  fclose(f);

  struct Case {
    uint32_t block_size;
    unsigned block;
  } cases[] = {{65536, 65535}, {1048576, 5000}};
  for (const Case &c : cases) {
    HandMadeFile h;
    make_file(h, path, c.block_size, 0, {{100, {c.block}}});
    ASSERT_TRUE(open_input(&h.file, "rb"));
    std::vector<uint8_t> out;
    bool ok;
    EXPECT_EQ(captured_read(&h.file, out, 7, 3, &ok), "");
    EXPECT_EQ(std::string(out.begin(), out.end()), "far") << c.block;
    close_input(&h.file);
  }
  remove_tree(path);
}

TEST(FileLayer, OutputFilesRespectTheOverwriteRuleAndDirectory) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/out.img";
  write_whole_file(path, "keep");
  g_english = true;
  OutputFile out;
  testing::internal::CaptureStdout();
  // With overwrite off, an existing file makes create_output_at return 0 with a message, and the
  // file keeps "keep".
  EXPECT_EQ(create_output_at(&out, path.c_str(), false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Output file already exist, file " + path + ".\n");
  EXPECT_EQ(read_whole_file(path), "keep");

  // The old file stays whole until the new one is complete.
  ASSERT_EQ(create_output_at(&out, path.c_str(), true), 1);
  fputs("new", out.stream);
  fflush(out.stream);
  EXPECT_EQ(read_whole_file(path), "keep");
  // While unfinished, the output exists only as a temporary beside the old file, which makes two
  // names in the folder.
  EXPECT_EQ(folder_names(dir).size(), 2u);
  ASSERT_EQ(finish_output(&out), 1);
  EXPECT_EQ(read_whole_file(path), "new");
  EXPECT_EQ(folder_names(dir), std::vector<std::string>{"out.img"});

  // An abandoned output leaves the old file and no temporary.
  ASSERT_EQ(create_output_at(&out, path.c_str(), true), 1);
  fputs("partial", out.stream);
  abandon_output(&out);
  EXPECT_EQ(read_whole_file(path), "new");
  EXPECT_EQ(folder_names(dir), std::vector<std::string>{"out.img"});

  struct Case {
    std::string directory, expected;
  } cases[] = {{dir + "/maps", dir + "/maps/x.img"}, {dir + "/maps/", dir + "/maps/x.img"},
               {dir + "/maps\\", dir + "/maps\\x.img"}, {dir + "/d:", dir + "/d:x.img"}};
  make_folder((dir + "/maps"));
  for (const Case &c : cases) {
    ASSERT_EQ(create_output(&out, c.directory, "x.img", false), 1) << c.directory;
    ASSERT_EQ(finish_output(&out), 1);
    EXPECT_TRUE(file_exists(c.expected.c_str())) << c.expected;
    remove_tree(c.expected);
  }

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A missing folder gives return value 0, a message on stdout, and the system's error text on
  // stderr.
  EXPECT_EQ(create_output_at(&out, (dir + "/missing/x").c_str(), true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Create output file error, file " + dir + "/missing/x.\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tfg: " + dir + "/missing/x: No such file or directory\n");
}

TEST(FileLayer, NoOverwriteOutputKeepsAFileThatAppearedMeanwhile) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/late.img";
  g_english = true;
  OutputFile out;
  // The name is free at creation. A file that appears before finish_output wins: the run returns
  // 0, keeps "theirs" and leaves no temporary.
  ASSERT_EQ(create_output_at(&out, path.c_str(), false), 1);
  fputs("mine", out.stream);
  write_whole_file(path, "theirs");
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish_output(&out), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Output file already exist, file " + path + ".\n");
  EXPECT_TRUE(out.name_taken) << "passed over like a name taken from the start";
  EXPECT_EQ(read_whole_file(path), "theirs");
  EXPECT_EQ(folder_names(dir), std::vector<std::string>{"late.img"});
}

#ifndef _WIN32
// A -d join holds all its volumes as temporaries until the last is
// written; an interrupt must remove every one of them, however many.
TEST(FileLayer, EveryTemporaryIsRemovedOnASignal) {
  std::string dir = make_temp_dir();
  pid_t pid = fork();
  // The child's exit codes 2 and 3 tell which setup step failed. Code 4 would mean SIGTERM did not
  // end it.
  if (pid == 0) {
    static OutputFile outs[150];
    for (int i = 0; i < 150; ++i)
      if (!create_output_at(&outs[i], (dir + "/volume" + std::to_string(i) + ".img").c_str(), true)) _exit(2);
    if (folder_names(dir).size() != 150) _exit(3);
    raise(SIGTERM);
    _exit(4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by SIGTERM itself, with an empty folder, shows that every temporary was removed and the
  // signal still took effect.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(folder_names(dir), std::vector<std::string>{});
}
#endif

// ".NAME.tfg-XXXXXX": a leftover tells what it was for and what made it;
// the name part is cut, never inside a character, where the whole would
// pass the 255 bytes a folder entry may have.
TEST(FileLayer, TemporaryNamesTellWhatMadeThemAndFitTheFolder) {
  std::string dir = make_temp_dir();
  std::string two_byte = "\xC5\x82";  // one letter in UTF-8
  struct Case {
    std::string name;
    std::string kept;  // the start of the temporary's name
  } cases[] = {
      {"out.img", ".out.img.tfg-"},
      {std::string(243, 'a'), "." + std::string(243, 'a') + ".tfg-"},
      {std::string(248, 'b'), "." + std::string(243, 'b') + ".tfg-"},
      {std::string(255, 'c'), "." + std::string(243, 'c') + ".tfg-"},
      {std::string(242, 'd') + two_byte + "e.img", "." + std::string(242, 'd') + ".tfg-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.size());
    std::string path = dir + "/" + c.name;
    OutputFile out;
    ASSERT_EQ(create_output_at(&out, path.c_str(), true), 1);
    std::string temporary = path_base_name(out.temporary);
    EXPECT_EQ(temporary.rfind(c.kept, 0), 0u) << temporary;
    EXPECT_EQ(temporary.size(), c.kept.size() + 6);
    EXPECT_LE(temporary.size(), 255u);
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{temporary});
    ASSERT_EQ(finish_output(&out), 1);
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{c.name});
    remove_tree(path);
  }
}

#ifndef _WIN32
TEST(FileLayer, CreatedFilesGetTheUsualPermissions) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/perm.img";
  // With umask 022 the finished file must read 0644. The old mask is put back before the check so
  // later tests are unaffected.
  mode_t mask = umask(022);
  OutputFile out;
  ASSERT_EQ(create_output_at(&out, path.c_str(), true), 1);
  ASSERT_EQ(finish_output(&out), 1);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}
#endif

TEST(FileLayer, BufferHelpers) {
  const uint8_t bytes[] = {200, 100, 0, 'a', 'b'};
  // 200 + 100 + 97 + 98 = 495.
  EXPECT_EQ(byte_sum(bytes, 5), 200u + 100 + 'a' + 'b');
  // From index 0 the text stops at the zero byte, giving length 2. From index 3, 'a' and 'b' reach
  // the buffer end without a terminator, so the result is -1.
  EXPECT_EQ(text_length_or_none(bytes, 0, 5), 2);
  EXPECT_EQ(text_length_or_none(bytes, 3, 5), -1);
  // text_length_in accepts the buffer end as the end of the text, giving 2 both from index 3 and
  // from index 0.
  EXPECT_EQ(text_length_in(bytes, 3, 5), 2u);
  EXPECT_EQ(text_length_in(bytes, 0, 5), 2u);
}
