#include "io/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "img/model.h"
#include "io/cleanup_signals.h"
#include "io/bytes.h"
#include "msg/console_output.h"
#include "msg/message.h"
#include "platform/platform.h"

void *allocate(size_t size) {
  void *block = calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
  return block;
}

void release(void *block) { free(block); }

// The line on standard error after the message on standard output.
static void report_reason(const char *path, const char *reason) {
  print_error("tfg: %s: %s\n", path, reason);
}

void report_system_error(const char *path, int error) {
  if (error != 0) report_reason(path, strerror(error));
}

void report_write_failure(const char *name, int error) {
  say("Write error, file %s.\n", "Błąd zapisu pliku %s.\n", name);
  report_system_error(name, error);
}

void report_write_error(const char *name) { report_write_failure(name, errno); }
void report_read_error(const char *name) { say("Read error, file %s.\n", "Błąd odczytu pliku %s.\n", name); }

// A short read at the end of a file is no failed system call: only a stream
// in error gets the reason line.
void report_stream_read_error(FILE *stream, const char *name) {
  int error = ferror(stream) ? errno : 0;
  report_read_error(name);
  report_system_error(name, error);
}
void report_seek_error(const char *name) { say("Seek error, file %s.\n", "Błąd seek, plik %s.\n", name); }
void report_open_failure(const char *name, const char *reason) {
  say("Open error, file %s.\n", "Błąd otwarcia pliku %s.\n", name);
  if (reason != nullptr) report_reason(name, reason);
}

void report_open_error(const char *name) {
  int error = errno;
  report_open_failure(name, error != 0 ? strerror(error) : nullptr);
}

bool seek_stream(FILE *stream, uint64_t position) {
  if (position > (uint64_t)INT64_MAX) return false;
  return seek_stream_to(stream, position);
}

void xor_with_key(void *buffer, size_t count, uint32_t key) {
  if (key == 0) return;
  uint8_t *bytes = (uint8_t *)buffer;
  uint8_t k = (uint8_t)key;
  for (size_t i = 0; i < count; ++i) bytes[i] ^= k;
}

// The path with every link and "." or ".." resolved, so that one file has
// one journal whichever name it is reached by; the path itself when it
// cannot be resolved (a file that does not exist has no journal to find).
static std::string real_path(const char *path) {
  std::string resolved;
  if (!resolve_path(path, &resolved)) return path;
  return resolved;
}

std::string journal_path(const char *path) { return hidden_name_beside(real_path(path), ".tfg-undo"); }

bool sync_folder_of(const char *path) {
  return flush_folder_of(folder_of_path(path).c_str());
}

void remove_stale_journal(const char *path) {
  std::string journal = journal_path(path);
  EntryStatus status;
  // A new file took the name: whatever journal the name had belongs to a
  // file that is gone. Only a regular file is ours to remove.
  if (path_status(journal.c_str(), false, &status) && status.kind == EntryKind::file) remove_file(journal.c_str());
}

// Temporaries in progress, kept where a signal handler can reach them
// without allocating. The table grows with the number of temporaries open
// at once (every volume of a join is held until all are written); it is
// changed only while the signals are blocked, so the handler always sees a
// whole table.
static char *volatile *volatile g_temporaries = nullptr;
static volatile int g_temporary_slots = 0;

// The work folder of a tree being built, when there is one.
static char *volatile g_work_folder = nullptr;

// What must be finished or undone before the temporaries go (a set of
// outputs being swapped in), when there is such work.
static void (*volatile g_signal_work)() = nullptr;

static void remove_temporaries() {
  if (g_signal_work != nullptr) g_signal_work();
  char *volatile *table = g_temporaries;
  for (int i = 0; i < g_temporary_slots; ++i)
    if (table[i] != nullptr) remove_file_now(table[i]);
  if (g_work_folder != nullptr) delete_tree_now(g_work_folder);
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A file grown past the size limit and a closed pipe on the console are
  // failed writes like any other (the handler leaves them to the writes):
  // reported, and the temporaries removed.
  set_interrupt_handler(remove_temporaries);
}

static InterruptMask g_held_signals_before;

void hold_cleanup_signals() { block_interrupts(&g_held_signals_before); }
void release_cleanup_signals() { restore_interrupts(g_held_signals_before); }

void set_signal_work(void (*work)()) {
  install_signal_handlers();
  InterruptMask previous;
  block_interrupts(&previous);
  g_signal_work = work;
  restore_interrupts(previous);
}

// Called with the signals blocked. The slot, or -1 when no memory is left
// (the temporary then goes unguarded, as nothing better can be done).
static int register_temporary(char *path) {
  int slots = g_temporary_slots;
  for (int i = 0; i < slots; ++i)
    if (g_temporaries[i] == nullptr) {
      g_temporaries[i] = path;
      return i;
    }
  if (slots > 1 << 24) return -1;
  int grown = slots == 0 ? 16 : 2 * slots;
  char *volatile *table = (char *volatile *)calloc((size_t)(unsigned)grown, sizeof(char *));
  if (table == nullptr) return -1;
  for (int i = 0; i < slots; ++i) table[i] = g_temporaries[i];
  table[slots] = path;
  char *volatile *old = g_temporaries;
  g_temporaries = table;
  g_temporary_slots = grown;
  free((void *)old);
  return slots;
}

static void forget_temporary(OutputFile *out) {
  if (out->registry_slot < 0) return;
  InterruptMask previous;
  block_interrupts(&previous);
  g_temporaries[out->registry_slot] = nullptr;
  restore_interrupts(previous);
  out->registry_slot = -1;
}

static void clear_output(OutputFile *out) {
  free(out->path);
  free(out->temporary);
  *out = OutputFile{nullptr, nullptr, nullptr, false, -1, false};
}

static void report_create_error(const char *path, int error) {
  say("Create output file error, file %s.\n", "Błąd utworzenia pliku wyjścioweg %s.\n", path);
  report_system_error(path, error);
}

static void report_already_exists(const char *path) {
  say("Output file already exist, file %s.\n", "Plik wyjściowy już istnieje, plik %s.\n", path);
}

// Device and inode of every input of the run, sorted: an output must never
// take the place of one of them.
struct InputIdentity {
  uint64_t device;
  uint64_t inode;
};
// Between begin_folder_batch and end_folder_batch: every folder whose new
// names wait for the flush; while flush_tree_later is on, none.
static bool g_folder_batch = false;
static std::vector<std::string> g_batch_folders;
static bool g_flush_tree_later = false;

// The files handed over to finish_output_later and not yet named, in the
// order handed over; the signal handler finds their temporaries in the
// table of temporaries, as long as they have them.
struct HeldOutput {
  OutputFile out;
  OutputSettled settled;
  void *owner;
};
static std::vector<HeldOutput> g_held;
static uint64_t g_held_bytes = 0;

// Settles the held files to free what they hold open; false when none were held.
static bool settle_outputs_for_room() {
  if (g_held.empty()) return false;
  settle_outputs();
  return true;
}

// Whether a held file is to take the name `path`, as spelled then.
static bool held_for(const char *path) {
  for (const HeldOutput &held : g_held)
    if (strcmp(held.out.path, path) == 0) return true;
  return false;
}

static InputIdentity *g_protected_inputs = nullptr;
static size_t g_protected_count = 0;

static bool identity_before(const InputIdentity &a, const InputIdentity &b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

int protect_inputs(const InputFile *head) {
  size_t count = 0;
  for (const InputFile *file = head; file != nullptr; file = file->next) ++count;
  InputIdentity *identities = (InputIdentity *)allocate(sizeof(InputIdentity) * count);
  if (identities == nullptr) return 0;
  size_t known = 0;
  for (const InputFile *file = head; file != nullptr; file = file->next) {
    EntryStatus status;
    if (path_status(file->name, true, &status)) identities[known++] = InputIdentity{status.device, status.file_id};
  }
  std::sort(identities, identities + known, identity_before);
  release(g_protected_inputs);
  g_protected_inputs = identities;
  g_protected_count = known;
  return 1;
}

static bool is_an_input(const EntryStatus &status) {
  InputIdentity key{status.device, status.file_id};
  return std::binary_search(g_protected_inputs, g_protected_inputs + g_protected_count, key, identity_before);
}

// The temporary's name: ".NAME.tfg-XXXXXX" beside the final name, so a
// user who finds one left over sees what it was for and what made it. The
// NAME part is cut (at a character boundary of UTF-8) so that the whole
// stays within the longest name a folder entry may have.
static std::string temporary_name(const char *path) {
  constexpr size_t LONGEST_ENTRY = 255;
  static const char SUFFIX[] = ".tfg-XXXXXX";
  std::string whole = path;
  size_t start = base_name_start(whole);
  std::string folder = whole.substr(0, start), base = whole.substr(start);
  size_t room = LONGEST_ENTRY - 1 - (sizeof SUFFIX - 1);
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && ((unsigned char)base[cut] & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return folder + "." + base + SUFFIX;
}

int create_output_at(OutputFile *out, const char *path, bool overwrite) {
  *out = OutputFile{nullptr, nullptr, nullptr, overwrite, -1, false};
  // Any name in the folder counts as taken, a link that leads nowhere too:
  // the final rename would refuse it; so does a name a held file takes.
  EntryStatus status;
  if (!overwrite && (path_status(path, false, &status) || held_for(path))) {
    report_already_exists(path);
    out->name_taken = true;
    return 0;
  }
  if (path_status(path, true, &status)) {
    if (is_an_input(status)) {
      say("Output file is one of the input files, file %s.\n",
          "Plik wyjściowy jest jednym z plików wejściowych, plik %s.\n", path);
      return 0;
    }
    // Renaming over a FIFO or a device would replace the node itself.
    if (status.kind != EntryKind::file) {
      say("Create output file error, file %s.\n", "Błąd utworzenia pliku wyjścioweg %s.\n", path);
      report_reason(path, status.kind == EntryKind::folder ? strerror(EISDIR) : "Not a regular file");
      return 0;
    }
  }
  out->path = strdup(path);
  out->temporary = strdup(temporary_name(path).c_str());
  if (out->path == nullptr || out->temporary == nullptr) {
    clear_output(out);
    say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
    return 0;
  }
  install_signal_handlers();
  SystemFile file;
  int error = 0;
  for (int attempt = 0; attempt < 2 && !file.valid(); ++attempt) {
    // Held files keep theirs open: where the process may open no more
    // files, the group is flushed and named early.
    if (attempt > 0 && ((error != EMFILE && error != ENFILE) || !settle_outputs_for_room())) break;
    // Blocked until the temporary is registered, so an interrupt cannot leave it behind.
    InterruptMask previous;
    block_interrupts(&previous);
    std::string made = out->temporary;
    file = create_unique_file(&made);
    error = errno;
    if (file.valid()) {
      // The same length as the pattern: it fits where the handler finds it.
      memcpy(out->temporary, made.c_str(), made.size() + 1);
      out->registry_slot = register_temporary(out->temporary);
    }
    restore_interrupts(previous);
  }
  if (!file.valid()) {
    clear_output(out);
    report_create_error(path, error);
    return 0;
  }
  out->stream = stream_of_file(file, "wb");
  if (out->stream == nullptr) {
    error = errno;
    close_file(file);
    abandon_output(out);
    report_create_error(path, error);
    return 0;
  }
  return 1;
}

int create_output(OutputFile *out, const std::string &folder, const char *name, bool overwrite) {
  return create_output_at(out, output_path(folder, name).c_str(), overwrite);
}

std::string output_path(const std::string &folder, const char *name) {
  if (folder.empty()) return name;
  std::string path = folder;
  char last = path.back();
  if (last != '\\' && last != ':' && last != '/') path += '/';
  return path + name;
}

int make_output_folder(const std::string &output_folder) {
  if (output_folder.empty()) return 1;
  std::string folder = output_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  EntryStatus status;
  if (path_status(folder.c_str(), true, &status)) return 1;
  // Each missing step from the top down, as mkdir -p makes them.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    std::string step = folder.substr(0, at);
    if (!create_folder(step.c_str()) && errno != EEXIST) {
      int error = errno;
      say("Create output folder error, folder %s.\n", "Błąd utworzenia katalogu wyjściowego %s.\n", folder.c_str());
      report_system_error(step.c_str(), error);
      return 0;
    }
    if (at == std::string::npos) break;
  }
  if (!path_status(folder.c_str(), true, &status) || status.kind != EntryKind::folder) {
    say("Create output folder error, folder %s.\n", "Błąd utworzenia katalogu wyjściowego %s.\n", folder.c_str());
    report_system_error(folder.c_str(), ENOTDIR);
    return 0;
  }
  return 1;
}

int close_output(OutputFile *out) {
  if (out->stream == nullptr) return 0;
  FILE *stream = out->stream;
  out->stream = nullptr;
  // On the disk before the rename makes it visible; inside a tree that is
  // flushed whole before it takes its name, with the tree.
  bool written = fflush(stream) == 0 && !ferror(stream) && (g_flush_tree_later || flush_file(file_of_stream(stream)));
  int error = errno;
  if (fclose(stream) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    report_write_failure(out->path, error);
    abandon_output(out);
    return 0;
  }
  return 1;
}

static void note_batch_folder(const char *path) {
  std::string folder = folder_of_path(path);
  if (std::find(g_batch_folders.begin(), g_batch_folders.end(), folder) == g_batch_folders.end())
    g_batch_folders.push_back(folder);
}

int flush_folder(const std::string &folder) {
  if (sync_folder_of((folder + "/.").c_str())) return 1;
  report_write_failure(folder.c_str(), errno);
  return 0;
}

// commit_output, which may leave a name taken meanwhile unreported.
static int name_output(OutputFile *out, bool quiet_when_taken) {
  if (out->temporary == nullptr) return 0;
  // Without overwrite the temporary takes the final name only when no file holds it.
  bool renamed = out->overwrite ? rename_replacing(out->temporary, out->path)
                                : rename_not_replacing(out->temporary, out->path);
  if (!renamed) {
    int error = errno;
    if (error == EEXIST) {
      if (!quiet_when_taken) report_already_exists(out->path);
    } else {
      report_create_error(out->path, error);
    }
    abandon_output(out);
    out->name_taken = error == EEXIST;
    return 0;
  }
  forget_temporary(out);
  remove_stale_journal(out->path);
  if (g_folder_batch || g_flush_tree_later) {
    if (!g_flush_tree_later) note_batch_folder(out->path);
    clear_output(out);
    return 1;
  }
  // The new name lasts only once its folder is on the disk too.
  if (!sync_folder_of(out->path)) {
    report_write_failure(out->path, errno);
    clear_output(out);
    return 0;
  }
  clear_output(out);
  return 1;
}

int commit_output(OutputFile *out) { return name_output(out, false); }

int create_empty_file(const char *path, bool *taken) {
  *taken = false;
  OutputFile out;
  // Made as if it might replace, so that a name already held is no message
  // here; the rename below never replaces and says so through *taken.
  if (!create_output_at(&out, path, true) || !close_output(&out)) return 0;
  out.overwrite = false;
  int named = name_output(&out, true);
  *taken = out.name_taken;
  return named;
}

void begin_folder_batch() {
  g_folder_batch = true;
  g_batch_folders.clear();
}

void flush_tree_later(bool on) { g_flush_tree_later = on; }

int flush_tree(const char *root) {
  std::vector<TreeEntry> entries;
  if (!list_tree(root, &entries)) return 0;
  // Every file's bytes are sent on their way first, so that the flushes
  // that follow wait for writes already under way rather than start them
  // one after another.
  for (const TreeEntry &entry : entries) {
    if (entry.kind != EntryKind::file) continue;
    SystemFile file = open_file(entry.path.c_str(), Access::read);
    if (!file.valid()) continue;
    start_writing_range(file, 0, 0, false);
    close_file(file);
  }
  // Files before their folders: a name lasts only with what it names.
  for (const TreeEntry &entry : entries) {
    if (entry.kind != EntryKind::file && entry.kind != EntryKind::folder) continue;
    if (!flush_path(entry.path.c_str(), entry.kind == EntryKind::folder)) {
      report_write_failure(entry.path.c_str(), errno);
      return 0;
    }
  }
  return 1;
}

int end_folder_batch() {
  g_folder_batch = false;
  int done = 1;
  for (const std::string &folder : g_batch_folders)
    if (done) done = flush_folder(folder);
  g_batch_folders.clear();
  return done;
}

int finish_output(OutputFile *out) { return close_output(out) && commit_output(out); }

int settle_outputs() {
  if (g_held.empty()) return 1;
  std::vector<HeldOutput> group;
  group.swap(g_held);
  g_held_bytes = 0;
  // Every flush before the first name: each flush finds its file's bytes
  // already on their way, and the first one's commit takes most of the
  // others' with it. A file whose flush failed is removed and reported here.
  for (HeldOutput &held : group) close_output(&held.out);
  int all = 1;
  for (HeldOutput &held : group) {
    // close_output clears a file it removed.
    bool named = held.out.temporary != nullptr && commit_output(&held.out);
    int outcome = named ? OUTPUT_NAMED : held.out.name_taken ? OUTPUT_TAKEN : OUTPUT_FAILED;
    if (outcome == OUTPUT_FAILED) all = 0;
    held.settled(held.owner, outcome);
  }
  return all;
}

int finish_output_later(OutputFile *out, OutputSettled settled, void *owner) {
  // A file whose bytes the stream could not write is never held.
  EntryStatus status;
  if (fflush(out->stream) != 0 || ferror(out->stream) || !file_status(file_of_stream(out->stream), &status)) {
    report_write_failure(out->path, errno);
    abandon_output(out);
    settled(owner, OUTPUT_FAILED);
    return 0;
  }
  // What the copy has not yet sent to the disk goes now, while the next files are written.
  start_writing_range(file_of_stream(out->stream), 0, 0, false);
  g_held.push_back(HeldOutput{*out, settled, owner});
  g_held_bytes += status.size;
  *out = OutputFile{nullptr, nullptr, nullptr, false, -1, false};
  if (g_held.size() >= OUTPUT_GROUP_FILES || g_held_bytes >= OUTPUT_GROUP_BYTES) settle_outputs();
  return 1;
}

void abandon_output(OutputFile *out) {
  if (out->stream != nullptr) fclose(out->stream);
  out->stream = nullptr;
  if (out->temporary != nullptr) remove_file(out->temporary);
  forget_temporary(out);
  clear_output(out);
}

bool file_exists(const char *path) {
  FILE *stream = open_stream_to_read(path);
  if (stream == nullptr) return false;
  fclose(stream);
  return true;
}

bool same_file(const char *path, const char *other) {
  EntryStatus a, b;
  return path_status(path, true, &a) && path_status(other, true, &b) && same_entry(a, b);
}

uint32_t byte_sum(const void *buffer, size_t count) {
  const uint8_t *bytes = (const uint8_t *)buffer;
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

long text_length_or_none(const uint8_t *buffer, size_t start, size_t end) {
  for (size_t i = start; i < end; ++i)
    if (buffer[i] == 0) return (long)(i - start);
  return -1;
}

size_t text_length_in(const uint8_t *buffer, size_t start, size_t end) {
  if (start >= end) return 0;
  long length = text_length_or_none(buffer, start, end);
  return length < 0 ? end - start : (size_t)length;
}

std::string hidden_name_beside(const std::string &path, const char *suffix) {
  size_t start = base_name_start(path);
  std::string folder = path.substr(0, start), base = path.substr(start);
  const size_t longest = 255, added = 1 + strlen(suffix);
  if (base.size() + added > longest) {
    char hash[16];
    snprintf(hash, sizeof hash, "~%08x", fnv1a_32((const uint8_t *)base.data(), base.size()));
    size_t cut = longest - added - strlen(hash);
    while (cut > 0 && ((unsigned char)base[cut] & 0xC0) == 0x80) --cut;
    base = base.substr(0, cut) + hash;
  }
  return folder + "." + base + suffix;
}

const char *path_base_name(const char *path) {
  const char *base = path;
  for (const char *c = path; *c != 0; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
  return base;
}

int write_output_bytes(const std::string &folder, const char *name, const void *data, size_t size) {
  OutputFile out;
  if (!create_output(&out, folder, name, true)) return 0;
  if (fwrite(data, 1, size, out.stream) != size) {
    report_write_error(name);
    abandon_output(&out);
    return 0;
  }
  return finish_output(&out);
}

int create_work_folder(const std::string &folder, const char *base, std::string *path) {
  std::string pattern = output_path(folder, ("." + std::string(base) + ".XXXXXX").c_str());
  char *name = strdup(pattern.c_str());
  if (name == nullptr) {
    say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
    return 0;
  }
  install_signal_handlers();
  // An interrupt waits until the folder is registered, so it cannot leave it behind.
  InterruptMask previous;
  block_interrupts(&previous);
  std::string made_name = name;
  bool made = create_unique_folder(&made_name);
  int error = errno;
  if (made) {
    // The same length as the pattern.
    memcpy(name, made_name.c_str(), made_name.size() + 1);
    g_work_folder = name;
  }
  restore_interrupts(previous);
  if (!made) {
    free(name);
    report_write_failure(pattern.c_str(), error);
    return 0;
  }
  *path = name;
  return 1;
}

void remove_work_folder(const std::string &path) {
  delete_tree(path.c_str());
  InterruptMask previous;
  block_interrupts(&previous);
  char *known = g_work_folder;
  if (known != nullptr && path == known) g_work_folder = nullptr;
  else known = nullptr;
  restore_interrupts(previous);
  free(known);
}

int make_folder(const char *path) {
  if (create_folder(path)) return 1;
  report_write_failure(path, errno);
  return 0;
}

std::vector<std::string> visible_folder_entries(const std::string &folder) {
  std::vector<std::string> all, names;
  if (!list_folder(folder.c_str(), &all)) return names;
  for (const std::string &name : all)
    if (name[0] != '.') names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

int commit_folder(const char *from, const char *to) {
  if (rename_folder_over(from, to)) {
    // An earlier folder `to` now has the name `from`.
    EntryStatus earlier;
    if (path_status(from, false, &earlier)) delete_tree(from);
    return 1;
  }
  report_write_failure(to, errno);
  return 0;
}
