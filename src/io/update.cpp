// The update session of an in-place change: its writes collected (reads
// of the file see them), then committed through the journal of
// io/journal.h, as io/update.h describes.
#include "io/update.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "img/model.h"
#include "io/files.h"
#include "io/journal.h"
#include "msg/message.h"
#include "platform/platform.h"

struct UpdateSession {
  std::vector<PendingWrite> writes;
  bool has_produced = false;
};

bool check_identity(InputFile *file, const SystemFile &opened) {
  EntryStatus status;
  if (!file_status(opened, &status)) return true;
  FileIdentity now{true, status.device, status.file_id, status.size, status.modified_ns, status.changed_ns};
  const FileIdentity &seen = file->identity;
  if (!seen.known) {
    file->identity = now;
    return true;
  }
  // The name must still lead to the file that is open: a rename over it
  // after the open would leave the edit on a file nobody sees.
  EntryStatus named;
  bool still_named = path_status(file->name, true, &named) && same_entry(named, status);
  if (still_named && seen.device == now.device && seen.inode == now.inode && seen.size == now.size &&
      seen.modified_ns == now.modified_ns && seen.changed_ns == now.changed_ns)
    return true;
  say("File %s was replaced or changed since it was read, skipped.\n",
      "Plik %s został zastąpiony lub zmieniony od odczytu, pominięty.\n", file->name);
  return false;
}

void start_update_session(InputFile *file) { file->update = new UpdateSession(); }

bool update_open(const InputFile *file) { return file->update != nullptr; }

namespace {

// A held write may not land on a produced range: neither could be made to
// say what the other leaves in the file.
bool fits_beside_produced(const InputFile *file, uint64_t position, uint64_t count) {
  if (!file->update->has_produced) return true;
  for (const PendingWrite &write : file->update->writes)
    if (write.produce && position < write.position + write.length && write.position < position + count) {
      say("Write structure error, file %s.\n", "Błąd zapisu struktury, plik %s.\n", file->name);
      return false;
    }
  return true;
}

}  // namespace

bool collect_write(InputFile *file, uint64_t position, const void *stored, uint64_t count) {
  if (file->update == nullptr || file->stream == nullptr) {
    report_seek_error(file->name);
    return false;
  }
  const uint8_t *bytes = (const uint8_t *)stored;
  if (!fits_beside_produced(file, position, count)) return false;
  // A write that goes on where the last one ended joins it: one range less
  // in the journal, one write call less.
  std::vector<PendingWrite> &writes = file->update->writes;
  if (!writes.empty() && !writes.back().produce && writes.back().position + writes.back().length == position) {
    writes.back().stored.insert(writes.back().stored.end(), bytes, bytes + count);
    writes.back().length += count;
    return true;
  }
  file->update->writes.push_back(PendingWrite{position, count, std::vector<uint8_t>(bytes, bytes + count), nullptr});
  return true;
}

bool collect_produced_write(InputFile *file, uint64_t position, uint64_t count, RangeProducer produce) {
  if (file->update == nullptr || file->stream == nullptr) {
    report_seek_error(file->name);
    return false;
  }
  for (const PendingWrite &write : file->update->writes)
    if (position < write.position + write.length && write.position < position + count) {
      say("Write structure error, file %s.\n", "Błąd zapisu struktury, plik %s.\n", file->name);
      return false;
    }
  file->update->writes.push_back(PendingWrite{position, count, {}, std::move(produce)});
  file->update->has_produced = true;
  return true;
}

void overlay_collected(const InputFile *file, uint64_t position, void *stored, uint64_t count) {
  if (file->update == nullptr) return;
  uint8_t *bytes = (uint8_t *)stored;
  for (const PendingWrite &write : file->update->writes) {
    if (write.produce) continue;
    uint64_t start = std::max(position, write.position);
    uint64_t end = std::min(position + count, write.position + write.stored.size());
    if (start < end) memcpy(bytes + (start - position), write.stored.data() + (start - write.position), end - start);
  }
}

namespace {

// Where two collected writes overlap the later one wins in the file; the
// earlier one's bytes are made to say so, so that every range's new bytes
// are what the file holds once the edit is complete.
void settle_overlaps(std::vector<PendingWrite> &writes) {
  for (size_t i = 0; i < writes.size(); ++i)
    for (size_t j = i + 1; j < writes.size(); ++j) {
      PendingWrite &earlier = writes[i];
      const PendingWrite &later = writes[j];
      if (earlier.produce || later.produce) continue;  // never overlap, see collect_produced_write
      uint64_t start = std::max(earlier.position, later.position);
      uint64_t end = std::min(earlier.position + earlier.stored.size(), later.position + later.stored.size());
      if (start < end)
        memcpy(earlier.stored.data() + (start - earlier.position), later.stored.data() + (start - later.position),
               end - start);
    }
}

}  // namespace

bool commit_update(InputFile *file) {
  UpdateSession *session = file->update;
  if (session == nullptr || session->writes.empty()) return true;
  SystemFile opened = file_of_stream(file->stream);
  EntryStatus status;
  if (!file_status(opened, &status)) {
    report_write_failure(file->name, errno);
    discard_update(file);
    return false;
  }
  std::vector<PendingWrite> &writes = session->writes;
  settle_overlaps(writes);
  uint64_t new_size = status.size;
  for (const PendingWrite &write : writes) new_size = std::max<uint64_t>(new_size, write.position + write.length);

  std::string journal_name = journal_path(file->name);
  if (!room_for_journal(file->name, journal_name, journal_size(writes))) {
    discard_update(file);
    return false;
  }
  std::vector<uint64_t> new_at;
  SystemFile journal = make_journal(journal_name, opened, status, new_size, writes, &new_at);
  if (!journal.valid()) {
    // Not a byte of the file was written.
    say("The change of file %s was not made, the file is as it was.\n",
        "Zmiana pliku %s nie została wykonana, plik jest taki jak przedtem.\n", file->name);
    discard_update(file);
    return false;
  }

  bool ok = true;
  for (size_t i = 0; i < writes.size() && ok; ++i) {
    const PendingWrite &write = writes[i];
    if (!write.produce)
      ok = write_file_at(opened, write.stored.data(), write.stored.size(), write.position);
    else
      ok = copy_from_journal(journal, new_at[i], opened, write.position, write.length);
  }
  if (ok) ok = flush_file(opened);
  discard_update(file);
  if (!ok) {
    report_write_failure(file->name, errno);
    undo_failed_commit(file->name, opened, journal, journal_name);
    close_file(journal);
    return false;
  }
  ok = retire_journal(file->name, journal, journal_name);
  close_file(journal);
  // Later openings in this run compare against the file as changed.
  file->identity.known = false;
  check_identity(file, opened);
  return ok;
}

bool has_collected_writes(const InputFile *file) { return file->update != nullptr && !file->update->writes.empty(); }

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
    report_write_failure(file->name, errno);
    return false;
  }
  return true;
}
