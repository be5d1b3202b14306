#include "io/output_set.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/cleanup_signals.h"
#include "io/update.h"
#include "msg/message.h"
#include "platform/platform.h"

namespace {

const char RECORD_MAGIC[] = "TFGSET01";
const uint8_t FLAG_OLD = 1, FLAG_NEW = 2;


std::string folder_of(const std::string &path) { return folder_of_path(path); }

std::string base_of(const std::string &path) { return path.substr(base_name_start(path)); }


struct FileKey {
  uint64_t device = 0, inode = 0, size = 0;
  bool operator==(const FileKey &other) const {
    return device == other.device && inode == other.inode && size == other.size;
  }
};

// The key of the regular file at `path`; false for none (or another kind of file).
bool key_of(const std::string &path, FileKey *key) {
  EntryStatus status;
  if (!path_status(path.c_str(), false, &status) || status.kind != EntryKind::file) return false;
  *key = FileKey{status.device, status.file_id, status.size};
  return true;
}

bool holds(const std::string &path, const FileKey &key) {
  FileKey now;
  return key_of(path, &now) && now == key;
}

bool absent(const std::string &path) {
  EntryStatus status;
  return !path_status(path.c_str(), false, &status) && errno == ENOENT;
}

struct SetEntry {
  std::string name;       // the final name
  std::string aside;      // where the earlier file waits
  std::string temporary;  // the new file until it takes the name
  uint8_t flags = 0;
  FileKey old_key, new_key;
};

// ------------------------------------------------------------ the record

void put_bytes(std::vector<uint8_t> &out, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back((uint8_t)(value >> (8 * i)));
}

void put_name(std::vector<uint8_t> &out, const std::string &name) {
  put_bytes(out, name.size(), 2);
  out.insert(out.end(), name.begin(), name.end());
}

void put_key(std::vector<uint8_t> &out, const FileKey &key) {
  put_bytes(out, key.device, 8);
  put_bytes(out, key.inode, 8);
  put_bytes(out, key.size, 8);
}

std::vector<uint8_t> lay_out_record(const std::vector<SetEntry> &entries) {
  std::vector<uint8_t> out(RECORD_MAGIC, RECORD_MAGIC + 8);
  put_bytes(out, entries.size(), 4);
  for (const SetEntry &e : entries) {
    put_name(out, base_of(e.name));
    out.push_back(e.flags);
    put_key(out, e.old_key);
    put_key(out, e.new_key);
    put_name(out, e.temporary.empty() ? std::string() : base_of(e.temporary));
  }
  put_bytes(out, fnv1a_32(out.data(), out.size()), 4);
  out.insert(out.end(), {'D', 'O', 'N', 'E'});
  return out;
}

struct RecordReader {
  const std::vector<uint8_t> &bytes;
  size_t at;
  size_t end;
  bool ok = true;
  uint64_t number(int count) {
    uint64_t value = 0;
    if (at + count > end) ok = false;
    for (int i = 0; ok && i < count; ++i) value |= (uint64_t)bytes[at + i] << (8 * i);
    if (ok) at += count;
    return value;
  }
  std::string name() {
    size_t length = (size_t)number(2);
    if (at + length > end) ok = false;
    if (!ok) return "";
    std::string text(bytes.begin() + at, bytes.begin() + at + length);
    at += length;
    // Only a plain name in the set's folder.
    if (text == "." || text == ".." || base_name_start(text) != 0 || text.find('\0') != std::string::npos)
      ok = false;
    return text;
  }
  FileKey key() {
    FileKey k;
    k.device = number(8);
    k.inode = number(8);
    k.size = number(8);
    return k;
  }
};

bool parse_record(const std::vector<uint8_t> &bytes, const std::string &folder, std::vector<SetEntry> *entries) {
  if (bytes.size() < 8 + 4 + 8 || memcmp(bytes.data(), RECORD_MAGIC, 8) != 0 ||
      memcmp(bytes.data() + bytes.size() - 4, "DONE", 4) != 0)
    return false;
  size_t body = bytes.size() - 8;
  uint32_t hash = bytes[body] | bytes[body + 1] << 8 | bytes[body + 2] << 16 | (uint32_t)bytes[body + 3] << 24;
  if (hash != fnv1a_32(bytes.data(), body)) return false;
  RecordReader in{bytes, 8, body};
  uint64_t count = in.number(4);
  for (uint64_t i = 0; in.ok && i < count; ++i) {
    SetEntry e;
    std::string name = in.name();
    e.name = folder + "/" + name;
    e.aside = hidden_name_beside(e.name, ".tfg-old");
    e.flags = (uint8_t)in.number(1);
    e.old_key = in.key();
    e.new_key = in.key();
    std::string temporary = in.name();
    if (!temporary.empty()) e.temporary = folder + "/" + temporary;
    if (name.empty()) in.ok = false;
    entries->push_back(e);
  }
  return in.ok && in.at == body;
}

bool read_record(const std::string &path, std::vector<uint8_t> *bytes) {
  SystemFile file = open_file_no_follow(path.c_str(), Access::read);
  if (!file.valid()) return false;
  EntryStatus status;
  bool ok = file_status(file, &status) && status.kind == EntryKind::file && status.size < (1 << 24);
  if (ok) bytes->resize((size_t)status.size);
  size_t got = 0;
  // A record that ends early is damaged.
  if (ok && !bytes->empty()) ok = read_file_at(file, bytes->data(), bytes->size(), 0, &got) && got == bytes->size();
  int error = errno;
  close_file(file);
  errno = error;
  return ok;
}

// ------------------------------------------- the swap, as the handler sees it

struct HandlerEntry {
  const char *name;
  const char *aside;
  uint8_t flags;
};

enum SwapPhase { SWAP_NONE, SWAP_UNDOABLE, SWAP_PLACED };

// Prepared before the swap's first step; the phase and the counts change
// only while the signals wait, so the handler always reads a whole state.
const HandlerEntry *volatile g_swap_entries = nullptr;
volatile size_t g_swap_count = 0;
const char *volatile g_swap_record = nullptr;
const char *volatile g_swap_folder = nullptr;
volatile int g_swap_phase = SWAP_NONE;
volatile size_t g_moved = 0;   // entries before this one had their earlier file moved aside
volatile size_t g_placed = 0;  // entries before this one had their new file put in place
// The lock file, removed by a signal too (the lock still held).
const char *volatile g_lock_path = nullptr;

// Finishes the swap when every new file is in place, else puts the earlier
// set back; plain system calls only, as the signal handler calls it too.
void settle_swap() {
  if (g_swap_phase == SWAP_NONE) return;
  const HandlerEntry *entries = g_swap_entries;
  size_t count = g_swap_count;
  if (g_swap_phase == SWAP_PLACED) {
    for (size_t i = 0; i < count; ++i)
      if (entries[i].flags & FLAG_OLD) remove_file_now(entries[i].aside);
  } else {
    for (size_t i = 0; i < g_placed && i < count; ++i)
      if (entries[i].flags & FLAG_NEW) remove_file_now(entries[i].name);
    for (size_t i = 0; i < g_moved && i < count; ++i)
      if (entries[i].flags & FLAG_OLD) rename_now(entries[i].aside, entries[i].name);
  }
  flush_folder_now(g_swap_folder);
  remove_file_now(g_swap_record);
  flush_folder_now(g_swap_folder);
  g_swap_phase = SWAP_NONE;
}

void settle_for_signal() {
  settle_swap();
  if (g_lock_path != nullptr) remove_file_now(g_lock_path);
  g_lock_path = nullptr;
}

// ------------------------------------------------- leftovers of a killed run

// The swap a killed run left: finished when every new file holds its name,
// else undone. Only files the record identifies are moved or removed.
int settle_left_swap(const char *first) {
  std::string record = hidden_name_beside(first, ".tfg-set");
  if (absent(record)) return 1;
  std::string folder = folder_of(first);
  std::vector<uint8_t> bytes;
  std::vector<SetEntry> entries;
  if (!read_record(record, &bytes) || !parse_record(bytes, folder, &entries)) {
    say("Damaged record of an interrupted replacement of files, file %s.\n",
        "Uszkodzony zapis przerwanej wymiany plików, plik %s.\n", record.c_str());
    report_system_error(record.c_str(), errno == ENOENT ? 0 : errno);
    return 0;
  }
  bool placed = true;
  for (const SetEntry &e : entries)
    if ((e.flags & FLAG_NEW) && !holds(e.name, e.new_key)) placed = false;
  for (const SetEntry &e : entries) {
    if (placed) {
      if ((e.flags & FLAG_OLD) && holds(e.aside, e.old_key)) remove_file(e.aside.c_str());
    } else if ((e.flags & FLAG_NEW) && holds(e.name, e.new_key)) {
      remove_file(e.name.c_str());
    }
  }
  if (!placed)
    for (const SetEntry &e : entries)
      if ((e.flags & FLAG_OLD) && holds(e.aside, e.old_key) && absent(e.name))
        rename_replacing(e.aside.c_str(), e.name.c_str());
  for (const SetEntry &e : entries)
    if (!e.temporary.empty() && holds(e.temporary, e.new_key)) remove_file(e.temporary.c_str());
  if (!flush_folder(folder)) return 0;
  if (!remove_file(record.c_str())) {
    report_write_error(record.c_str());
    return 0;
  }
  if (!flush_folder(folder)) return 0;
  if (placed)
    say("Interrupted replacement of files %s finished.\n", "Dokończono przerwaną wymianę plików %s.\n", first);
  else
    say("Files %s restored after an interrupted replacement.\n",
        "Pliki %s przywrócone po przerwanej wymianie.\n", first);
  return 1;
}

}  // namespace

int lock_output_set(const char *first, OutputSetLock *lock) {
  *lock = OutputSetLock{};
  std::string path = hidden_name_beside(first, ".tfg-lock");
  // The run that held the lock removes its file while it still holds it:
  // a lock taken on a file that no longer has the name guards nothing, and
  // the name's new file is taken instead.
  for (int attempt = 0; attempt < 64; ++attempt) {
    // An existing lock file is opened, never through a link; else a new one
    // is made as every new file is, and opened in the next attempt (also
    // when another run made it meanwhile).
    SystemFile file = open_file_no_follow(path.c_str(), Access::read_write);
    if (!file.valid() && errno == ENOENT) {
      bool taken;
      if (create_empty_file(path.c_str(), &taken) || taken) continue;
      return 0;
    }
    if (!file.valid()) {
      int error = errno;
      say("Create output file error, file %s.\n", "Błąd utworzenia pliku wyjścioweg %s.\n", first);
      report_system_error(path.c_str(), error);
      return 0;
    }
    EntryStatus mine, named;
    if (!file_status(file, &mine) || mine.kind != EntryKind::file) {
      close_file(file);
      say("Create output file error, file %s.\n", "Błąd utworzenia pliku wyjścioweg %s.\n", first);
      report_system_error(path.c_str(), EEXIST);
      return 0;
    }
    if (!lock_named_file(first, file, true)) {
      close_file(file);
      return 0;
    }
    if (!path_status(path.c_str(), false, &named) || !same_entry(named, mine)) {
      close_file(file);
      continue;
    }
    lock->file = file;
    lock->path = path;
    g_lock_path = lock->path.c_str();
    set_signal_work(settle_for_signal);
    if (settle_left_swap(first)) return 1;
    unlock_output_set(lock);
    return 0;
  }
  say("File %s is in use by another program, skipped.\n", "Plik %s jest używany przez inny program, pominięty.\n", first);
  return 0;
}

void unlock_output_set(OutputSetLock *lock) {
  if (!lock->file.valid()) return;
  hold_cleanup_signals();
  g_lock_path = nullptr;
  set_signal_work(nullptr);
  release_cleanup_signals();
  remove_file(lock->path.c_str());
  close_file(lock->file);
  *lock = OutputSetLock{};
}

int commit_outputs_together(OutputFile *outs, size_t count, const std::vector<std::string> &retired) {
  auto abandon_all = [&] {
    for (size_t i = 0; i < count; ++i) abandon_output(&outs[i]);
  };
  if (count == 0 || outs[0].path == nullptr) {
    abandon_all();
    return 0;
  }
  std::vector<SetEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    SetEntry e;
    e.name = outs[i].path;
    e.temporary = outs[i].temporary;
    e.flags = FLAG_NEW;
    key_of(e.temporary, &e.new_key);
    if (outs[i].overwrite && key_of(e.name, &e.old_key)) e.flags |= FLAG_OLD;
    entries.push_back(e);
  }
  for (const std::string &name : retired) {
    SetEntry e;
    e.name = name;
    if (!key_of(name, &e.old_key)) continue;
    e.flags = FLAG_OLD;
    entries.push_back(e);
  }
  for (SetEntry &e : entries) e.aside = hidden_name_beside(e.name, ".tfg-old");
  std::string record_path = hidden_name_beside(outs[0].path, ".tfg-set");
  std::string folder = folder_of(outs[0].path);

  // The record lasts before the first earlier file moves.
  OutputFile record;
  if (!create_output_at(&record, record_path.c_str(), true)) {
    abandon_all();
    return 0;
  }
  std::vector<uint8_t> bytes = lay_out_record(entries);
  if (fwrite(bytes.data(), 1, bytes.size(), record.stream) != bytes.size()) {
    report_write_error(record_path.c_str());
    abandon_output(&record);
    abandon_all();
    return 0;
  }
  if (!close_output(&record)) {
    abandon_all();
    return 0;
  }
  std::vector<HandlerEntry> prepared;
  for (const SetEntry &e : entries) prepared.push_back(HandlerEntry{e.name.c_str(), e.aside.c_str(), e.flags});
  hold_cleanup_signals();
  g_swap_entries = prepared.data();
  g_swap_count = entries.size();
  g_swap_record = record_path.c_str();
  g_swap_folder = folder.c_str();
  g_moved = 0;
  g_placed = 0;
  begin_folder_batch();
  bool ok = commit_output(&record);
  if (ok) g_swap_phase = SWAP_UNDOABLE;
  release_cleanup_signals();
  ok = end_folder_batch() && ok;

  for (size_t i = 0; i < entries.size() && ok; ++i) {
    hold_cleanup_signals();
    if ((entries[i].flags & FLAG_OLD) && !rename_replacing(entries[i].name.c_str(), entries[i].aside.c_str())) {
      report_write_error(entries[i].name.c_str());
      ok = false;
    } else {
      g_moved = i + 1;
    }
    release_cleanup_signals();
  }
  begin_folder_batch();
  for (size_t i = 0; i < count && ok; ++i) {
    hold_cleanup_signals();
    ok = commit_output(&outs[i]);
    if (ok) g_placed = i + 1;
    release_cleanup_signals();
  }
  if (ok) {
    hold_cleanup_signals();
    g_swap_phase = SWAP_PLACED;
    release_cleanup_signals();
  }
  bool flushed = end_folder_batch();
  // Forward once every new file is in place, else back to the earlier set.
  hold_cleanup_signals();
  if (g_swap_phase != SWAP_NONE) settle_swap();
  g_swap_count = 0;
  g_swap_record = nullptr;
  g_swap_folder = nullptr;
  g_swap_entries = nullptr;
  release_cleanup_signals();
  abandon_all();
  return ok && flushed;
}
