#include "io/update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "img/model.h"
#include "io/bytes.h"
#include "io/files.h"
#include "msg/message.h"

struct PendingWrite {
  uint64_t position;
  std::vector<uint8_t> stored;
};

struct UpdateSession {
  std::vector<PendingWrite> writes;
};

namespace {

constexpr char kMagic[8] = {'T', 'F', 'G', 'U', 'N', 'D', 'O', '1'};
constexpr char kEnd[4] = {'D', 'O', 'N', 'E'};
constexpr size_t kHeaderSize = 20;
constexpr size_t kRangeHead = 12;

uint32_t fnv1a(const uint8_t *bytes, size_t count) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

void append_u64(std::vector<uint8_t> &out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back((uint8_t)(value >> (8 * i)));
}

void append_u32(std::vector<uint8_t> &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(value >> (8 * i)));
}

uint64_t take_u64(const uint8_t *at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// pwrite and pread until all is done; errno tells why not. A short read at
// the end of the file leaves the rest of the buffer as it was.
bool write_all_at(int descriptor, const uint8_t *bytes, size_t count, uint64_t position) {
  while (count > 0) {
    ssize_t done = pwrite(descriptor, bytes, count, (off_t)position);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    bytes += done;
    count -= (size_t)done;
    position += (uint64_t)done;
  }
  return true;
}

bool read_all_at(int descriptor, uint8_t *bytes, size_t count, uint64_t position, size_t *got) {
  *got = 0;
  while (*got < count) {
    ssize_t done = pread(descriptor, bytes + *got, count - *got, (off_t)(position + *got));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    if (done == 0) break;
    *got += (size_t)done;
  }
  return true;
}

// The file-layer message for a failed write or flush, with its reason line.
void report_failed(const char *path) {
  int error = errno;
  say("Write error, file %s.\n", "Błąd zapisu pliku %s.\n", path);
  report_system_error(path, error);
}

bool close_checked(int descriptor) { return close(descriptor) == 0 || errno == EINTR; }

// A complete journal: its ranges in order, else an empty list.
struct JournalRange {
  uint64_t offset;
  const uint8_t *old_bytes;
  uint32_t length;
};

bool parse_journal(const std::vector<uint8_t> &journal, uint64_t *old_size, std::vector<JournalRange> *ranges) {
  size_t size = journal.size();
  if (size < kHeaderSize + 8 || memcmp(journal.data(), kMagic, 8) != 0) return false;
  if (memcmp(journal.data() + size - 4, kEnd, 4) != 0) return false;
  if (get_u32(journal.data(), size, size - 8) != fnv1a(journal.data(), size - 8)) return false;
  *old_size = take_u64(journal.data() + 8);
  uint32_t count = get_u32(journal.data(), size, 16);
  size_t at = kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kRangeHead > size - 8) return false;
    uint64_t offset = take_u64(journal.data() + at);
    uint32_t length = get_u32(journal.data(), size, at + 8);
    at += kRangeHead;
    if (length > size - 8 - at) return false;
    ranges->push_back(JournalRange{offset, journal.data() + at, length});
    at += length;
  }
  return at == size - 8;
}

// Puts the old bytes back and cuts the file to its old size, then flushes it.
bool roll_back(int descriptor, uint64_t old_size, const std::vector<JournalRange> &ranges) {
  for (size_t i = ranges.size(); i-- > 0;) {
    const JournalRange &range = ranges[i];
    if (range.offset >= old_size) continue;
    size_t length = (size_t)std::min<uint64_t>(range.length, old_size - range.offset);
    if (!write_all_at(descriptor, range.old_bytes, length, range.offset)) return false;
  }
  struct stat status;
  if (fstat(descriptor, &status) != 0) return false;
  if ((uint64_t)status.st_size > old_size && ftruncate(descriptor, (off_t)old_size) != 0) return false;
  return fsync(descriptor) == 0;
}

bool remove_journal(const std::string &journal) {
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return false;
  return sync_folder_of(journal.c_str());
}

bool read_journal(const std::string &journal, std::vector<uint8_t> *bytes) {
  int descriptor = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status;
  bool ok = fstat(descriptor, &status) == 0;
  if (ok) {
    bytes->resize((size_t)status.st_size);
    size_t got;
    ok = read_all_at(descriptor, bytes->data(), bytes->size(), 0, &got);
    bytes->resize(got);
  }
  int error = errno;
  close(descriptor);
  errno = error;
  return ok;
}

}  // namespace

std::string journal_path(const char *path) {
  std::string folder, base = path;
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) {
    folder = base.substr(0, slash + 1);
    base = base.substr(slash + 1);
  }
  // A name near the 255-byte limit keeps its start and gets a hash of the
  // whole in place of the rest, so the journal's name still fits.
  constexpr size_t kNameMax = 255, kAdded = sizeof(".tfg-undo") - 1 + 1;
  if (base.size() + kAdded > kNameMax) {
    char hash[16];
    snprintf(hash, sizeof hash, "~%08x", fnv1a((const uint8_t *)base.data(), base.size()));
    base = base.substr(0, kNameMax - kAdded - strlen(hash)) + hash;
  }
  return folder + "." + base + ".tfg-undo";
}

bool sync_folder_of(const char *path) {
  std::string folder = path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  // Some file systems cannot flush a folder; their names last anyway.
  bool synced = fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS;
  int error = errno;
  close(descriptor);
  errno = error;
  return synced;
}

bool lock_file(const char *path, int descriptor, bool exclusive) {
  if (flock(descriptor, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
  // Where the file system has no locks, there is nothing to wait for either.
  if (errno != EWOULDBLOCK) return true;
  say("File %s is in use by another program, skipped.\n", "Plik %s jest używany przez inny program, pominięty.\n",
      path);
  return false;
}

bool recover_journal(const char *path) {
  std::string journal = journal_path(path);
  struct stat status;
  if (lstat(journal.c_str(), &status) != 0) return true;
  int descriptor = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    report_open_error(path);
    return false;
  }
  // The journal of an edit still running is left to it.
  if (!lock_file(path, descriptor, true)) {
    close(descriptor);
    return false;
  }
  std::vector<uint8_t> bytes;
  uint64_t old_size = 0;
  std::vector<JournalRange> ranges;
  bool ok = true, complete = false;
  if (!read_journal(journal, &bytes)) {
    if (errno == ENOENT) {  // finished by another run meanwhile
      close(descriptor);
      return true;
    }
    say("Read error, file %s.\n", "Błąd odczytu pliku %s.\n", journal.c_str());
    report_system_error(journal.c_str(), errno);
    ok = false;
  } else {
    complete = parse_journal(bytes, &old_size, &ranges);
    if (complete && !roll_back(descriptor, old_size, ranges)) {
      report_failed(path);
      ok = false;
    }
  }
  if (ok && !remove_journal(journal)) {
    report_failed(journal.c_str());
    ok = false;
  }
  if (!close_checked(descriptor) && ok) {
    report_failed(path);
    ok = false;
  }
  if (!ok) return false;
  if (complete)
    say("File %s restored from the journal of an interrupted edit.\n",
        "Plik %s przywrócony z dziennika przerwanej zmiany.\n", path);
  else
    say("Incomplete journal of file %s removed, the file was not changed.\n",
        "Usunięty niepełny dziennik pliku %s, plik nie był zmieniony.\n", path);
  return true;
}

bool check_identity(InputFile *file, int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) return true;
  FileIdentity now{true,
                   (uint64_t)status.st_dev,
                   (uint64_t)status.st_ino,
                   (uint64_t)status.st_size,
                   (int64_t)status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec,
                   (int64_t)status.st_ctim.tv_sec * 1000000000 + status.st_ctim.tv_nsec};
  const FileIdentity &seen = file->identity;
  if (!seen.known) {
    file->identity = now;
    return true;
  }
  // The name must still lead to the file that is open: a rename over it
  // after the open would leave the edit on a file nobody sees.
  struct stat named;
  bool still_named = stat(file->name, &named) == 0 && named.st_dev == status.st_dev && named.st_ino == status.st_ino;
  if (still_named && seen.device == now.device && seen.inode == now.inode && seen.size == now.size &&
      seen.modified_ns == now.modified_ns && seen.changed_ns == now.changed_ns)
    return true;
  say("File %s was replaced or changed since it was read, skipped.\n",
      "Plik %s został zastąpiony lub zmieniony od odczytu, pominięty.\n", file->name);
  return false;
}

bool begin_update(InputFile *file) {
  if (!open_input(file, "r+b")) return false;
  file->update = new UpdateSession();
  return true;
}

bool update_open(const InputFile *file) { return file->update != nullptr; }

bool collect_write(InputFile *file, uint64_t position, const void *stored, uint64_t count) {
  if (file->update == nullptr || file->stream == nullptr) {
    report_seek_error(file->name);
    return false;
  }
  const uint8_t *bytes = (const uint8_t *)stored;
  // A write that goes on where the last one ended joins it: one range less
  // in the journal, one write call less.
  std::vector<PendingWrite> &writes = file->update->writes;
  if (!writes.empty() && writes.back().position + writes.back().stored.size() == position) {
    writes.back().stored.insert(writes.back().stored.end(), bytes, bytes + count);
    return true;
  }
  file->update->writes.push_back(PendingWrite{position, std::vector<uint8_t>(bytes, bytes + count)});
  return true;
}

void overlay_collected(const InputFile *file, uint64_t position, void *stored, uint64_t count) {
  if (file->update == nullptr) return;
  uint8_t *bytes = (uint8_t *)stored;
  for (const PendingWrite &write : file->update->writes) {
    uint64_t start = std::max(position, write.position);
    uint64_t end = std::min(position + count, write.position + write.stored.size());
    if (start < end) memcpy(bytes + (start - position), write.stored.data() + (start - write.position), end - start);
  }
}

bool commit_update(InputFile *file) {
  UpdateSession *session = file->update;
  if (session == nullptr || session->writes.empty()) return true;
  int descriptor = fileno(file->stream);
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    report_failed(file->name);
    discard_update(file);
    return false;
  }
  uint64_t old_size = (uint64_t)status.st_size;

  // The journal in memory: every range's bytes as the file holds them now.
  std::vector<uint8_t> journal(kMagic, kMagic + 8);
  append_u64(journal, old_size);
  append_u32(journal, (uint32_t)session->writes.size());
  for (const PendingWrite &write : session->writes) {
    append_u64(journal, write.position);
    append_u32(journal, (uint32_t)write.stored.size());
    size_t at = journal.size(), got;
    journal.resize(at + write.stored.size(), 0);
    if (!read_all_at(descriptor, journal.data() + at, write.stored.size(), write.position, &got)) {
      int error = errno;
      say("Read error, file %s.\n", "Błąd odczytu pliku %s.\n", file->name);
      report_system_error(file->name, error);
      discard_update(file);
      return false;
    }
  }
  append_u32(journal, fnv1a(journal.data(), journal.size()));
  journal.insert(journal.end(), kEnd, kEnd + 4);

  std::string journal_name = journal_path(file->name);
  int journal_descriptor = open(journal_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = journal_descriptor >= 0 && write_all_at(journal_descriptor, journal.data(), journal.size(), 0) &&
            fsync(journal_descriptor) == 0;
  if (journal_descriptor >= 0 && !close_checked(journal_descriptor)) ok = false;
  if (ok) ok = sync_folder_of(journal_name.c_str());
  if (!ok) {
    // Not a byte of the file was written.
    report_failed(journal_name.c_str());
    unlink(journal_name.c_str());
    discard_update(file);
    return false;
  }

  ok = true;
  for (const PendingWrite &write : session->writes)
    if (ok) ok = write_all_at(descriptor, write.stored.data(), write.stored.size(), write.position);
  if (ok) ok = fsync(descriptor) == 0;
  if (!ok) {
    report_failed(file->name);
    // Put back at once from the journal in memory; when even that fails the
    // journal stays, and the next run puts the file back.
    uint64_t size;
    std::vector<JournalRange> ranges;
    if (parse_journal(journal, &size, &ranges) && roll_back(descriptor, size, ranges)) remove_journal(journal_name);
    discard_update(file);
    return false;
  }
  discard_update(file);
  if (!remove_journal(journal_name)) {
    // A journal left behind would undo the finished edit at the next run.
    report_failed(journal_name.c_str());
    return false;
  }
  // Later openings in this run compare against the file as changed.
  file->identity.known = false;
  check_identity(file, descriptor);
  return true;
}

void discard_update(InputFile *file) {
  if (file->update != nullptr) file->update->writes.clear();
}

bool end_update(InputFile *file) {
  delete file->update;
  file->update = nullptr;
  if (file->stream == nullptr) return true;
  FILE *stream = file->stream;
  file->stream = nullptr;
  if (fclose(stream) != 0) {
    report_failed(file->name);
    return false;
  }
  return true;
}
