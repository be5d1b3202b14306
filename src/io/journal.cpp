// The undo journal of an in-place change, its layout described in
// io/journal.h: written through a hashing buffer, walked range by range,
// judged and put back by a later run, and retired once the change lasts.
#include "io/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "io/files.h"
#include "msg/message.h"
#include "platform/platform.h"

namespace {

constexpr char kMagic[8] = {'T', 'F', 'G', 'U', 'N', 'D', 'O', '2'};
constexpr char kFinished[8] = {'T', 'F', 'G', 'D', 'O', 'N', 'E', '2'};
constexpr char kEnd[4] = {'D', 'O', 'N', 'E'};
constexpr uint64_t kHeaderSize = 44;
constexpr uint64_t kRangeHead = 16;
constexpr uint64_t kTailSize = 12;
constexpr size_t kChunk = 1 << 20;


constexpr uint64_t kHashStart = 14695981039346656037ull;

uint64_t fnv1a_64(uint64_t hash, const uint8_t *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

void put_u64_at(uint8_t *at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

uint64_t take_u64(const uint8_t *at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// Written and read whole; errno tells why not. A short read at the end of
// the file leaves the rest of the buffer as it was.
bool write_all_at(SystemFile file, const uint8_t *bytes, size_t count, uint64_t position) {
  return write_file_at(file, bytes, count, position);
}

bool read_all_at(SystemFile file, uint8_t *bytes, size_t count, uint64_t position, size_t *got) {
  *got = 0;
  return read_file_at(file, bytes, count, position, got);
}

// All of it, or false (a short read counts as a failure, errno 0).
bool read_exactly_at(SystemFile file, uint8_t *bytes, size_t count, uint64_t position) {
  size_t got;
  if (!read_all_at(file, bytes, count, position, &got)) return false;
  if (got == count) return true;
  errno = 0;
  return false;
}

bool close_checked(SystemFile file) { return close_file(file) || errno == EINTR; }


// ------------------------------------------------------------ the journal

struct JournalHead {
  uint64_t device;
  uint64_t inode;
  uint64_t old_size;
  uint64_t new_size;
  uint32_t range_count;
};

// One range as the journal holds it: its old bytes at `at`, its new bytes
// right after them.
struct JournalRange {
  uint64_t offset;
  uint64_t length;
  uint64_t at;
};

// Writes the journal from the front, hashing every byte, through a buffer.
struct JournalWriter {
  SystemFile file;
  uint64_t position;
  uint64_t hash;
  std::vector<uint8_t> buffer;
  bool ok;
};

bool flush_writer(JournalWriter &writer) {
  if (writer.ok && !writer.buffer.empty()) {
    writer.ok = write_all_at(writer.file, writer.buffer.data(), writer.buffer.size(), writer.position);
    writer.position += writer.buffer.size();
  }
  writer.buffer.clear();
  return writer.ok;
}

void put_bytes(JournalWriter &writer, const uint8_t *bytes, size_t count) {
  writer.hash = fnv1a_64(writer.hash, bytes, count);
  while (count > 0 && writer.ok) {
    size_t room = kChunk - writer.buffer.size();
    size_t step = std::min(room, count);
    writer.buffer.insert(writer.buffer.end(), bytes, bytes + step);
    bytes += step;
    count -= step;
    if (writer.buffer.size() == kChunk) flush_writer(writer);
  }
}

void put_u64(JournalWriter &writer, uint64_t value) {
  uint8_t bytes[8];
  put_u64_at(bytes, value);
  put_bytes(writer, bytes, 8);
}

// Visits the ranges of a journal of `size` bytes whose head has been read,
// reading 16 bytes a range; false when they do not fit the journal or a
// range does not lie inside the file after the edit.
template <typename Visit>
bool walk_ranges(SystemFile journal, uint64_t size, const JournalHead &head, Visit visit) {
  uint64_t at = kHeaderSize;
  for (uint32_t i = 0; i < head.range_count; ++i) {
    uint8_t bytes[kRangeHead];
    if (at > size - kTailSize || size - kTailSize - at < kRangeHead || !read_exactly_at(journal, bytes, kRangeHead, at))
      return false;
    JournalRange range{take_u64(bytes), take_u64(bytes + 8), at + kRangeHead};
    if (range.length > head.new_size || range.offset > head.new_size - range.length) return false;
    if (range.length > (size - kTailSize - range.at) / 2) return false;
    if (!visit(range)) return false;
    at = range.at + 2 * range.length;
  }
  return at == size - kTailSize;
}

enum class JournalVerdict {
  incomplete,  // cut short or damaged: written before any byte of the file
  finished,    // marked after an edit that was complete
  stale,       // of another file, or of this one in a state the edit cannot have left
  applies,     // of this file, which holds old or new bytes in every range
  unreadable,  // a read failed; errno tells why
};

// Every byte of the ranges, up to the file's end, holds its old or its new
// value: what an interrupted edit can have left, and nothing else.
bool holds_old_or_new(SystemFile file, SystemFile journal, uint64_t file_size, const JournalRange &range,
                      bool *read_failed) {
  std::vector<uint8_t> old_bytes(std::min<uint64_t>(range.length, kChunk)), new_bytes(old_bytes.size()),
      now(old_bytes.size());
  for (uint64_t done = 0; done < range.length;) {
    uint64_t position = range.offset + done;
    if (position >= file_size) break;  // not yet written past the old end
    size_t step = (size_t)std::min<uint64_t>({range.length - done, kChunk, file_size - position});
    if (!read_exactly_at(journal, old_bytes.data(), step, range.at + done) ||
        !read_exactly_at(journal, new_bytes.data(), step, range.at + range.length + done) ||
        !read_exactly_at(file, now.data(), step, position)) {
      *read_failed = true;
      return false;
    }
    for (size_t i = 0; i < step; ++i)
      if (now[i] != old_bytes[i] && now[i] != new_bytes[i]) return false;
    done += step;
  }
  return true;
}

JournalVerdict examine_journal(SystemFile file, SystemFile journal, uint64_t size, JournalHead *head) {
  uint8_t bytes[kHeaderSize];
  if (size >= 8) {
    if (!read_exactly_at(journal, bytes, 8, 0)) return JournalVerdict::unreadable;
    if (memcmp(bytes, kFinished, 8) == 0) return JournalVerdict::finished;
  }
  if (size < kHeaderSize + kTailSize) return JournalVerdict::incomplete;
  uint8_t tail[kTailSize];
  if (!read_exactly_at(journal, bytes, kHeaderSize, 0) || !read_exactly_at(journal, tail, kTailSize, size - kTailSize))
    return JournalVerdict::unreadable;
  if (memcmp(tail + 8, kEnd, 4) != 0) return JournalVerdict::incomplete;
  // A complete journal of another layout cannot tell whose it is.
  if (memcmp(bytes, kMagic, 8) != 0)
    return memcmp(bytes, kMagic, 7) == 0 ? JournalVerdict::stale : JournalVerdict::incomplete;
  *head = JournalHead{take_u64(bytes + 8), take_u64(bytes + 16), take_u64(bytes + 24), take_u64(bytes + 32),
                      get_u32(bytes, kHeaderSize, 40)};

  // Whose it is and whether its sizes fit the file come first, before a
  // byte more is read.
  EntryStatus status;
  if (!file_status(file, &status)) return JournalVerdict::unreadable;
  uint64_t file_size = status.size;
  if (status.device != head->device || status.file_id != head->inode ||
      head->new_size < head->old_size || file_size < head->old_size || file_size > head->new_size ||
      head->range_count > (size - kHeaderSize - kTailSize) / kRangeHead)
    return JournalVerdict::stale;

  // The whole journal as written, by its hash, in bounded pieces.
  std::vector<uint8_t> chunk(kChunk);
  uint64_t hash = kHashStart;
  for (uint64_t at = 0; at < size - kTailSize;) {
    size_t step = (size_t)std::min<uint64_t>(kChunk, size - kTailSize - at);
    if (!read_exactly_at(journal, chunk.data(), step, at)) return JournalVerdict::unreadable;
    hash = fnv1a_64(hash, chunk.data(), step);
    at += step;
  }
  if (take_u64(tail) != hash) return JournalVerdict::incomplete;
  // The bytes an edit adds past the old end are all its own writes.
  std::vector<std::pair<uint64_t, uint64_t>> grown;
  bool walked = walk_ranges(journal, size, *head, [&](const JournalRange &range) {
    if (range.offset + range.length > head->old_size)
      grown.emplace_back(std::max(range.offset, head->old_size), range.offset + range.length);
    return true;
  });
  if (!walked) return JournalVerdict::incomplete;
  std::sort(grown.begin(), grown.end());
  uint64_t covered = head->old_size;
  for (const auto &[start, end] : grown)
    if (start <= covered) covered = std::max(covered, end);
  if (covered < head->new_size) return JournalVerdict::stale;

  bool read_failed = false;
  bool fits = walk_ranges(journal, size, *head, [&](const JournalRange &range) {
    return holds_old_or_new(file, journal, file_size, range, &read_failed);
  });
  if (read_failed) return JournalVerdict::unreadable;
  return fits ? JournalVerdict::applies : JournalVerdict::stale;
}

// Puts the old bytes of every range back where the file differs from them,
// going on past a range that fails, then cuts the file to its old size and
// flushes it. True when all of it was done; errno tells the first failure.
bool put_back(SystemFile file, SystemFile journal, uint64_t size, const JournalHead &head) {
  std::vector<uint8_t> old_bytes(kChunk), now(kChunk);
  bool all = true;
  int first_error = 0;
  auto failed = [&] {
    if (all) first_error = errno;
    all = false;
  };
  bool walked = walk_ranges(journal, size, head, [&](const JournalRange &range) {
    uint64_t length = range.offset >= head.old_size ? 0 : std::min(range.length, head.old_size - range.offset);
    for (uint64_t done = 0; done < length;) {
      size_t step = (size_t)std::min<uint64_t>(length - done, kChunk);
      size_t got = 0;
      if (!read_exactly_at(journal, old_bytes.data(), step, range.at + done) ||
          !read_all_at(file, now.data(), step, range.offset + done, &got)) {
        failed();
        done += step;
        continue;
      }
      // Only what differs is written: a range the edit never reached (a
      // write past a size limit) needs no write that could fail again.
      size_t first = 0, last = step;
      while (first < got && now[first] == old_bytes[first]) ++first;
      while (last > first && last <= got && now[last - 1] == old_bytes[last - 1]) --last;
      if (first < last && !write_all_at(file, old_bytes.data() + first, last - first, range.offset + done + first))
        failed();
      done += step;
    }
    return true;
  });
  if (!walked) failed();
  EntryStatus status;
  if (!file_status(file, &status)) {
    failed();
  } else if (status.size > head.old_size && !truncate_file(file, head.old_size)) {
    failed();
  }
  if (!flush_file(file)) failed();
  errno = first_error;
  return all;
}

// Removes the journal and flushes its folder, so that the removal lasts.
// False with errno set.
bool remove_journal(const std::string &journal) {
  if (!remove_file(journal.c_str()) && errno != ENOENT) return false;
  return sync_folder_of(journal.c_str());
}

// Opens what is at the journal's name only when it is a regular file,
// never through a link and never waiting (a FIFO); -1 when there is none
// to deal with.
SystemFile open_journal(const std::string &journal, uint64_t *size) {
  SystemFile file = open_file_no_follow(journal.c_str(), Access::read);
  if (!file.valid()) return file;
  EntryStatus status;
  if (!file_status(file, &status) || status.kind != EntryKind::file) {
    close_file(file);
    return SystemFile{};
  }
  *size = status.size;
  return file;
}

// The journal of the collected writes: whose file it is, its sizes, and
// every range's bytes as the file holds them now and as the edit leaves
// them; flushed. *new_at gets where each range's new bytes stand in it.
// False with errno set, or with *produce_failed after a producer's message.
bool write_journal(SystemFile journal, SystemFile file, const EntryStatus &status, uint64_t new_size,
                   std::vector<PendingWrite> &writes, std::vector<uint64_t> *new_at, bool *produce_failed) {
  JournalWriter writer{journal, 0, kHashStart, {}, true};
  put_bytes(writer, (const uint8_t *)kMagic, 8);
  put_u64(writer, status.device);
  put_u64(writer, status.file_id);
  put_u64(writer, status.size);
  put_u64(writer, new_size);
  uint8_t count[4];
  put_u32(count, 0, (uint32_t)writes.size());
  put_bytes(writer, count, 4);
  std::vector<uint8_t> old_bytes(kChunk);
  for (PendingWrite &write : writes) {
    put_u64(writer, write.position);
    put_u64(writer, write.length);
    for (uint64_t done = 0; done < write.length && writer.ok;) {
      size_t step = (size_t)std::min<uint64_t>(write.length - done, kChunk);
      size_t got;
      if (!read_all_at(file, old_bytes.data(), step, write.position + done, &got)) return false;
      // Past the old end there are no old bytes; the size cuts them off.
      std::fill(old_bytes.begin() + got, old_bytes.begin() + step, 0);
      put_bytes(writer, old_bytes.data(), step);
      done += step;
    }
    new_at->push_back(writer.position + writer.buffer.size());
    if (!write.produce) {
      put_bytes(writer, write.stored.data(), write.stored.size());
      continue;
    }
    // Made piece by piece while the file still holds every old byte.
    for (uint64_t done = 0; done < write.length && writer.ok;) {
      size_t step = (size_t)std::min<uint64_t>(write.length - done, kChunk);
      if (!write.produce(done, old_bytes.data(), step)) {
        *produce_failed = true;
        return false;
      }
      put_bytes(writer, old_bytes.data(), step);
      done += step;
    }
  }
  uint8_t tail[kTailSize];
  put_u64_at(tail, writer.hash);
  memcpy(tail + 8, kEnd, 4);
  put_bytes(writer, tail, kTailSize);
  return flush_writer(writer);
}

}  // namespace

bool lock_named_file(const char *path, const SystemFile &file, bool exclusive) {
  // Where the file system has no locks, there is nothing to wait for either.
  if (lock_file(file, exclusive) == LockResult::taken) return true;
  say("File %s is in use by another program, skipped.\n", "Plik %s jest używany przez inny program, pominięty.\n",
      path);
  return false;
}

bool recover_journal(const char *path) {
  std::string journal = journal_path(path);
  EntryStatus status;
  // Anything but a regular file at the name (a folder, a FIFO, a link) is
  // not a journal of ours: it is left alone, and the file read as it is.
  if (!path_status(journal.c_str(), false, &status) || status.kind != EntryKind::file) return true;
  SystemFile file = open_file(path, Access::read_write);
  if (!file.valid()) {
    report_open_error(path);
    return false;
  }
  // What is not a regular file is refused by open_input (io/input_file.h).
  if (!file_status(file, &status) || status.kind != EntryKind::file) {
    close_file(file);
    return true;
  }
  // The journal of an edit still running is left to it.
  if (!lock_named_file(path, file, true)) {
    close_file(file);
    return false;
  }
  uint64_t size = 0;
  SystemFile journal_file = open_journal(journal, &size);
  if (!journal_file.valid()) {  // finished by another run meanwhile, or not ours
    close_file(file);
    return true;
  }
  JournalHead head{};
  JournalVerdict verdict = examine_journal(file, journal_file, size, &head);
  bool ok = true;
  if (verdict == JournalVerdict::unreadable) {
    int error = errno;
    say("Read error, file %s.\n", "Błąd odczytu pliku %s.\n", journal.c_str());
    report_system_error(journal.c_str(), error);
    ok = false;
  } else if (verdict == JournalVerdict::applies && !put_back(file, journal_file, size, head)) {
    report_write_failure(path, errno);
    ok = false;
  }
  close_file(journal_file);
  if (ok && !remove_journal(journal)) {
    report_write_failure(journal.c_str(), errno);
    ok = false;
  }
  if (!close_checked(file) && ok) {
    report_write_failure(path, errno);
    ok = false;
  }
  if (!ok) return false;
  switch (verdict) {
    case JournalVerdict::applies:
      say("File %s restored from the journal of an interrupted edit.\n",
          "Plik %s przywrócony z dziennika przerwanej zmiany.\n", path);
      break;
    case JournalVerdict::incomplete:
      say("Incomplete journal of file %s removed, the file was not changed.\n",
          "Usunięty niepełny dziennik pliku %s, plik nie był zmieniony.\n", path);
      break;
    case JournalVerdict::finished:
      say("Journal of a finished edit of file %s removed.\n", "Usunięty dziennik zakończonej zmiany pliku %s.\n", path);
      break;
    default:
      say("Journal %s does not belong to file %s as it is now; removed, the file was not changed.\n",
          "Dziennik %s nie należy do pliku %s w obecnej postaci; usunięty, plik nie był zmieniony.\n",
          journal.c_str(), path);
      break;
  }
  return true;
}

uint64_t journal_size(const std::vector<PendingWrite> &writes) {
  uint64_t size = kHeaderSize + kTailSize;
  for (const PendingWrite &write : writes) size += kRangeHead + 2 * write.length;
  return size;
}

bool room_for_journal(const char *name, const std::string &journal_name, uint64_t needed) {
  uint64_t free_bytes;
  if (!free_space_at(folder_of_path(journal_name).c_str(), &free_bytes) || free_bytes >= needed) return true;
  say("Not enough free space for the journal of file %s: %llu bytes needed, %llu free; the file was not changed.\n",
      "Za mało wolnego miejsca na dziennik pliku %s: potrzeba %llu bajtów, wolnych %llu; plik nie został zmieniony.\n",
      name, (unsigned long long)needed, (unsigned long long)free_bytes);
  return false;
}

SystemFile make_journal(const std::string &name, SystemFile file, const EntryStatus &status, uint64_t new_size,
                        std::vector<PendingWrite> &writes, std::vector<uint64_t> *new_at) {
  OutputFile out;
  if (!create_output_at(&out, name.c_str(), false)) return SystemFile{};
  // Positioned writes past the stream, which holds nothing of its own.
  SystemFile written = file_of_stream(out.stream);
  EntryStatus made;
  bool produce_failed = false;
  if (!write_journal(written, file, status, new_size, writes, new_at, &produce_failed) ||
      !file_status(written, &made)) {
    if (!produce_failed) report_write_failure(name.c_str(), errno);
    abandon_output(&out);
    return SystemFile{};
  }
  if (!close_output(&out)) return SystemFile{};
  bool named = commit_output(&out);
  SystemFile journal = named ? open_file_no_follow(name.c_str(), Access::read_write) : SystemFile{};
  EntryStatus opened;
  if (journal.valid() && file_status(journal, &opened) && same_entry(opened, made)) return journal;
  if (named) report_write_failure(name.c_str(), journal.valid() ? EEXIST : errno);
  if (journal.valid()) close_file(journal);
  // Named, but not lasting or not reopened: a journal of ours at the name goes.
  EntryStatus at_name;
  if (path_status(name.c_str(), false, &at_name) && same_entry(at_name, made)) remove_file(name.c_str());
  return SystemFile{};
}

bool copy_from_journal(SystemFile journal, uint64_t from, SystemFile file, uint64_t position, uint64_t count) {
  std::vector<uint8_t> piece((size_t)std::min<uint64_t>(count, kChunk));
  for (uint64_t done = 0; done < count;) {
    size_t step = (size_t)std::min<uint64_t>(count - done, kChunk);
    if (!read_exactly_at(journal, piece.data(), step, from + done) ||
        !write_all_at(file, piece.data(), step, position + done))
      return false;
    done += step;
  }
  return true;
}

void undo_failed_commit(const char *name, SystemFile file, SystemFile journal, const std::string &journal_name) {
  EntryStatus status;
  uint64_t size = 0;
  JournalHead head{};
  uint8_t bytes[kHeaderSize];
  bool undone = file_status(journal, &status) && (size = status.size) >= kHeaderSize + kTailSize &&
                read_exactly_at(journal, bytes, kHeaderSize, 0);
  if (undone) {
    head = JournalHead{take_u64(bytes + 8), take_u64(bytes + 16), take_u64(bytes + 24), take_u64(bytes + 32),
                       get_u32(bytes, kHeaderSize, 40)};
    undone = put_back(file, journal, size, head) && remove_journal(journal_name);
  }
  if (undone)
    say("The change of file %s was undone, the file is as it was.\n",
        "Zmiana pliku %s została wycofana, plik jest taki jak przedtem.\n", name);
  else
    say("The change of file %s was undone only in part; the next run that opens the file finishes the repair from "
        "its journal %s.\n",
        "Zmiana pliku %s została wycofana tylko częściowo; następne uruchomienie, które otworzy plik, dokończy "
        "naprawę z dziennika %s.\n",
        name, journal_name.c_str());
}

bool retire_journal(const char *name, SystemFile journal, const std::string &journal_name) {
  if (!remove_file(journal_name.c_str()) && errno != ENOENT) {
    int error = errno;
    bool marked = write_all_at(journal, (const uint8_t *)kFinished, 8, 0) && flush_file(journal);
    if (!marked) marked = truncate_file(journal, 0) && flush_file(journal);
    if (!marked) {
      say("File %s was changed, but its journal %s could neither be removed nor marked as finished: remove it before "
          "the file is opened again, or that run undoes the change.\n",
          "Plik %s został zmieniony, ale jego dziennika %s nie udało się usunąć ani oznaczyć jako zakończony: usuń go, "
          "zanim plik zostanie znowu otwarty, inaczej ta zmiana zostanie wycofana.\n",
          name, journal_name.c_str());
      report_system_error(journal_name.c_str(), error);
      return false;
    }
    ++g_warning_count;
    say("\n== Warning: file %s was changed, but its journal %s could not be removed;\n"
        "== it is marked as finished, and the next run removes it without undoing the change.\n\n",
        "\n== Ostrzeżenie: plik %s został zmieniony, ale jego dziennika %s nie udało się usunąć;\n"
        "== jest oznaczony jako zakończony, następne uruchomienie usunie go bez wycofania zmiany.\n\n",
        name, journal_name.c_str());
    report_system_error(journal_name.c_str(), error);
    return true;
  }
  if (!sync_folder_of(journal_name.c_str())) {
    int error = errno;
    ++g_warning_count;
    say("\n== Warning: file %s was changed, but the removal of its journal %s could not be flushed to the disk;\n"
        "== after a power cut now the next run may undo the change.\n\n",
        "\n== Ostrzeżenie: plik %s został zmieniony, ale usunięcia jego dziennika %s nie udało się zapisać na dysk;\n"
        "== po utracie zasilania następne uruchomienie może wycofać zmianę.\n\n",
        name, journal_name.c_str());
    report_system_error(journal_name.c_str(), error);
  }
  return true;
}
