// The undo journal of an in-place edit undoes that edit of that file and
// nothing else: a journal of another file, of a file replaced since, or one
// that does not fit the file is removed with one line and the file left as
// it is; whatever sits at the journal's name is never followed, waited on or
// read whole.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include "edit_helpers.h"
#include "io/update.h"

namespace {

struct RangeSpec {
  uint64_t offset;
  std::vector<uint8_t> old_bytes;
  std::vector<uint8_t> new_bytes;
};

void put(std::vector<uint8_t> &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back((uint8_t)(value >> (8 * i)));
}

// A complete journal as an edit writes it: the file's device and inode,
// its sizes before and after, every range's old and new bytes, the hash.
std::vector<uint8_t> journal_of(const std::string &file, uint64_t old_size, uint64_t new_size,
                                const std::vector<RangeSpec> &ranges) {
  struct stat status = {};
  stat(file.c_str(), &status);
  std::vector<uint8_t> out = {'T', 'F', 'G', 'U', 'N', 'D', 'O', '2'};
  put(out, (uint64_t)status.st_dev, 8);
  put(out, (uint64_t)status.st_ino, 8);
  put(out, old_size, 8);
  put(out, new_size, 8);
  put(out, ranges.size(), 4);
  for (const RangeSpec &range : ranges) {
    put(out, range.offset, 8);
    put(out, range.old_bytes.size(), 8);
    out.insert(out.end(), range.old_bytes.begin(), range.old_bytes.end());
    out.insert(out.end(), range.new_bytes.begin(), range.new_bytes.end());
  }
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t b : out) hash = (hash ^ b) * 1099511628211ull;
  put(out, hash, 8);
  out.insert(out.end(), {'D', 'O', 'N', 'E'});
  return out;
}

std::string first_line(const ToolResult &r) {
  size_t end = r.out.find('\n', kBanner.size());
  return r.out.substr(kBanner.size(), end == std::string::npos ? std::string::npos : end + 1 - kBanner.size());
}

// A map whose mapset name (0x49, 6 bytes) an interrupted edit was changing.
struct EditedMap {
  TempDir dir;
  std::string path = dir.file("g.img");
  std::string journal;
  std::vector<uint8_t> before = bytes_of_file(test_data("mapset.img"));
  std::vector<uint8_t> half_edited = before;
  EditedMap() {
    memcpy(&half_edited[0x49], "XXXXXX", 6);
    write_bytes(path, half_edited);
    journal = journal_path(path.c_str());
  }
  RangeSpec name_range() const {
    return RangeSpec{0x49, std::vector<uint8_t>(before.begin() + 0x49, before.begin() + 0x4F),
                     std::vector<uint8_t>(half_edited.begin() + 0x49, half_edited.begin() + 0x4F)};
  }
  std::vector<uint8_t> own_journal() const { return journal_of(path, before.size(), before.size(), {name_range()}); }
};

}  // namespace

#ifndef _WIN32
// The journal of this very file, in a state its edit can have left, puts
// the old bytes back, also when the file is reached through a link; cut
// short anywhere it was written before any change and is only removed.
TEST(Journal, OwnJournalRestoresTheFileWhicheverNameReachesIt) {
  for (bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "through a link" : "by its name");
    EditedMap map;
    write_bytes(map.journal, map.own_journal());
    std::string name = map.path;
    if (through_link) {
      name = map.dir.file("link.img");
      ASSERT_EQ(symlink(map.path.c_str(), name.c_str()), 0);
      EXPECT_NE(journal_path(name.c_str()), map.dir.file(".link.img.tfg-undo"));
    }
    ToolResult r = run_tfg({"-E", "-i", name});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(first_line(r), "File " + name + " restored from the journal of an interrupted edit.\n");
    EXPECT_TRUE(bytes_of_file(map.path) == map.before);
    EXPECT_FALSE(file_exists_at(map.journal));
  }

  EditedMap map;
  std::vector<uint8_t> record = map.own_journal();
  for (size_t length : {(size_t)0, (size_t)10, record.size() - 1}) {
    write_bytes(map.path, map.half_edited);
    write_bytes(map.journal, std::vector<uint8_t>(record.begin(), record.begin() + length));
    ToolResult r = run_tfg({"-E", "-w", "-p", "30", map.path});
    EXPECT_EQ(r.exit_code, 0) << length;
    EXPECT_NE(r.out.find("Incomplete journal of file " + map.path + " removed, the file was not changed.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(std::equal(map.half_edited.begin() + 0x49, map.half_edited.begin() + 0x4F,
                           bytes_of_file(map.path).begin() + 0x49));
    EXPECT_FALSE(file_exists_at(map.journal));
  }
}
#endif

// A complete, well-hashed journal that is not of the file as it is now is
// stale: one line, the journal gone, not a byte of the file changed.
TEST(Journal, StaleJournalIsRemovedAndTheFileLeftAsItIs) {
  struct Case {
    const char *label;
    // Makes the journal, then does to the file what happened since.
    std::function<void(EditedMap &)> set_up;
  };
  std::vector<uint8_t> other_map = bytes_of_file(test_data("12340001.img"));
  const std::vector<Case> cases = {
      {"the file was replaced by a new one of the same bytes",
       [](EditedMap &map) {
         write_bytes(map.journal, map.own_journal());
         std::string fresh = map.dir.file("fresh.img");
         write_bytes(fresh, map.half_edited);
         std::filesystem::rename(fs_path(fresh), fs_path(map.path));
       }},
      {"another map was copied over the name",
       [&](EditedMap &map) {
         write_bytes(map.journal, map.own_journal());
         write_bytes(map.path, other_map);
       }},
      {"old size 0 (the edit would empty the file)",
       [](EditedMap &map) {
         write_bytes(map.journal, journal_of(map.path, 0, map.before.size(), {map.name_range()}));
       }},
      {"old size 2^40 (the edit would grow the file to a terabyte)",
       [](EditedMap &map) {
         write_bytes(map.journal, journal_of(map.path, 1ull << 40, 1ull << 40, {map.name_range()}));
       }},
      {"a range whose bytes are neither old nor new",
       [](EditedMap &map) {
         RangeSpec range = map.name_range();
         range.new_bytes.assign(6, 'Y');
         write_bytes(map.journal, journal_of(map.path, map.before.size(), map.before.size(), {range}));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EditedMap map;
    c.set_up(map);
    std::vector<uint8_t> now = bytes_of_file(map.path);
    ToolResult r = run_tfg({"-E", "-i", map.path});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(first_line(r), "Journal " + map.journal + " does not belong to file " + map.path +
                                 " as it is now; removed, the file was not changed.\n");
    EXPECT_TRUE(bytes_of_file(map.path) == now);
    EXPECT_FALSE(file_exists_at(map.journal));
  }
}

// A command that gives the name a new file removes a journal left there: it
// belongs to the file that is gone.
TEST(Journal, ANewFileUnderTheNameRemovesItsJournal) {
  EditedMap map;
  write_bytes(map.journal, map.own_journal());
  ToolResult r = run_tfg({"-E", "-j", "-o", map.path, test_data("12340001.img"), test_data("12340003.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(file_exists_at(map.journal));
  std::vector<uint8_t> joined = bytes_of_file(map.path);
  r = run_tfg({"-E", "-i", map.path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("journal"), std::string::npos) << r.out;
  EXPECT_TRUE(bytes_of_file(map.path) == joined);
}

#ifndef _WIN32
// What is not a regular file at the journal's name is not a journal: a
// listing reads the file as it is and at once, an edit is refused rather
// than follow a link or write into what is there. A huge file there is
// judged by its head and tail, never read whole.
TEST(Journal, WhateverSitsAtTheNameIsNeverFollowedOrReadWhole) {
  enum class Kind { fifo, folder, link, huge };
  struct Case {
    const char *label;
    Kind kind;
    int edit_exit;  // of -w -p 30 after the listing
  };
  const Case cases[] = {{"a FIFO", Kind::fifo, 4},
                        {"a folder", Kind::folder, 4},
                        {"a link to another file", Kind::link, 4},
                        {"a 64 GB sparse file", Kind::huge, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string path = dir.file("g.img"), victim = dir.file("victim.txt");
    write_whole_file(path, read_whole_file(test_data("mapset.img")));
    write_whole_file(victim, "keep me");
    std::string journal = journal_path(path.c_str());
    switch (c.kind) {
      case Kind::fifo: ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0); break;
      case Kind::folder: ASSERT_EQ(make_folder(journal), 0); break;
      case Kind::link: ASSERT_EQ(symlink(victim.c_str(), journal.c_str()), 0); break;
      case Kind::huge: {
        int fd = open(journal.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64ll << 30), 0);
        close(fd);
        break;
      }
    }
    std::vector<uint8_t> before = bytes_of_file(path);
    ToolResult r = run_tfg({"-E", "-i", path}, "", "C", "", 20);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Maps"), std::string::npos) << r.out;
    EXPECT_TRUE(bytes_of_file(path) == before);

    r = run_tfg({"-E", "-w", "-p", "30", path}, "", "C", "", 20);
    EXPECT_EQ(r.exit_code, c.edit_exit) << r.out << r.err;
    if (c.edit_exit != 0) {
      EXPECT_TRUE(bytes_of_file(path) == before);
      EXPECT_NE(r.out.find("The change of file " + path + " was not made"), std::string::npos) << r.out;
    }
    EXPECT_EQ(read_whole_file(victim), "keep me");
    EXPECT_EQ(file_exists_at(journal), c.kind != Kind::huge);
  }
}
#endif

#ifndef _WIN32
// A file larger than the size limit of the process: the writes past the
// limit fail, and every range the edit reached is put back at once, so the
// file is as before, with no journal left for the next run.
TEST(Journal, EditStoppedBySizeLimitIsUndoneWhole) {
  if (system("bash -c 'ulimit -f 1' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash with ulimit here";
  std::vector<uint8_t> original = bytes_of_file(test_data("mapset.img"));
  size_t undone = 0;
  for (size_t limit_kb = 1; limit_kb * 1024 < original.size(); ++limit_kb) {
    SCOPED_TRACE(limit_kb);
    TempDir dir;
    std::string path = dir.file("u.img");
    write_bytes(path, original);
    std::string command = "ulimit -f " + std::to_string(limit_kb) + "; exec '" TFG_BINARY "' -E -w -e 500 '" + path +
                          "' >'" + dir.file("out") + "' 2>&1";
    int status = system(("bash -c \"" + command + "\"").c_str());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string out = read_whole_file(dir.file("out"));
    EXPECT_FALSE(file_exists_at(journal_path(path.c_str()))) << out;
    if (code == 0) continue;  // every write fell below the limit
    EXPECT_EQ(code, 4) << out;
    EXPECT_NE(out.find("The change of file " + path + " was "), std::string::npos) << out;
    EXPECT_TRUE(bytes_of_file(path) == original) << out;
    ++undone;
  }
  EXPECT_GT(undone, 0u) << "some limit must stop the edit part way";
}
#endif

#ifndef _WIN32
// A journal the disk has no room for is refused before the first byte of
// it or of the file is written, with one line saying what it needs and what
// is free; with the room back, the same edit is made.
TEST(Journal, EditWithoutRoomForItsJournalIsRefusedBeforeAnyWrite) {
  TempDir dir;
  std::string card = dir.file("card");
  ASSERT_EQ(make_folder(card), 0);
  if (mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a small file system here";
  std::string path = card + "/labels.img";
  std::vector<uint8_t> before = bytes_of_file(test_data("labels.img"));
  write_bytes(path, before);
  // Everything else the file system holds goes to a filler.
  std::string filler = card + "/filler";
  FILE *fill = fopen(filler.c_str(), "wb");
  std::vector<char> block(4096, 'F');
  while (fill != nullptr && fwrite(block.data(), 1, block.size(), fill) == block.size() && fflush(fill) == 0) {
  }
  if (fill != nullptr) fclose(fill);

  ToolResult r = run_tfg({"-E", "-w", "-L", path});
  std::vector<uint8_t> after = bytes_of_file(path);
  std::vector<std::string> left = folder_names(card);
  remove(filler.c_str());
  ToolResult with_room = run_tfg({"-E", "-w", "-L", path});
  std::vector<uint8_t> changed = bytes_of_file(path);
  umount(card.c_str());

  EXPECT_EQ(r.exit_code, 4) << r.out;
  const std::string start = "Not enough free space for the journal of file " + path + ": ";
  std::vector<std::string> lines = lines_starting(r.out, start);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  unsigned long long needed = 0, free_bytes = 0;
  EXPECT_EQ(sscanf(lines[0].c_str() + start.size(), "%llu bytes needed, %llu free", &needed, &free_bytes), 2)
      << lines[0];
  EXPECT_GT(needed, free_bytes);
  EXPECT_NE(lines[0].find(" free; the file was not changed."), std::string::npos) << lines[0];
  EXPECT_EQ(r.out.find("Write error"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("was not made"), std::string::npos) << "one failure, one line: " << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(after == before);
  EXPECT_EQ(left, (std::vector<std::string>{"filler", "labels.img"})) << "no journal, no temporary";

  EXPECT_EQ(with_room.exit_code, 0) << with_room.out;
  EXPECT_FALSE(changed == before);
}
#endif
