// Outputs under temporary names (made beside the final name, checked,
// closed, renamed over it), the refusal to replace an input of the run, the
// names the output layer gives (temporaries, journals, hidden files beside
// an output), and small helpers of memory, streams and bytes.
#include "io/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "img/model.h"
#include "io/bytes.h"
#include "io/files_internal.h"
#include "msg/message.h"
#include "platform/platform.h"

static void clear_output(OutputFile *out) {
  free(out->path);
  free(out->temporary);
  *out = OutputFile{nullptr, nullptr, nullptr, false, -1, false};
}

// Device and inode of every input of the run, sorted: an output must never
// take the place of one of them.
struct InputIdentity {
  uint64_t device;
  uint64_t inode;
};

static std::vector<InputIdentity> g_protected_inputs;

static bool identity_before(const InputIdentity &a, const InputIdentity &b) {
  return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

int protect_inputs(const InputFile *head) {
  size_t count = 0;
  for (const InputFile *file = head; file != nullptr; file = file->next) ++count;
  std::vector<InputIdentity> identities;
  identities.reserve(count);
  for (const InputFile *file = head; file != nullptr; file = file->next) {
    EntryStatus status;
    if (path_status(file->name, true, &status)) identities.push_back(InputIdentity{status.device, status.file_id});
  }
  std::sort(identities.begin(), identities.end(), identity_before);
  g_protected_inputs = std::move(identities);
  return 1;
}

static bool is_an_input(const EntryStatus &status) {
  InputIdentity key{status.device, status.file_id};
  return std::binary_search(g_protected_inputs.begin(), g_protected_inputs.end(), key, identity_before);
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

int close_output(OutputFile *out) {
  if (out->stream == nullptr) return 0;
  FILE *stream = out->stream;
  out->stream = nullptr;
  // On the disk before the rename makes it visible; inside a tree that is
  // flushed whole before it takes its name, with the tree.
  bool written = fflush(stream) == 0 && !ferror(stream) && (tree_flush_waits() || flush_file(file_of_stream(stream)));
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
  if (folder_flush_waits(out->path)) {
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

int finish_output(OutputFile *out) { return close_output(out) && commit_output(out); }

void abandon_output(OutputFile *out) {
  if (out->stream != nullptr) fclose(out->stream);
  out->stream = nullptr;
  if (out->temporary != nullptr) remove_file(out->temporary);
  forget_temporary(out);
  clear_output(out);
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

// ------------------------------------------------------------ names

std::string output_path(const std::string &folder, const char *name) {
  if (folder.empty()) return name;
  std::string path = folder;
  char last = path.back();
  if (last != '\\' && last != ':' && last != '/') path += '/';
  return path + name;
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

void remove_stale_journal(const char *path) {
  std::string journal = journal_path(path);
  EntryStatus status;
  // A new file took the name: whatever journal the name had belongs to a
  // file that is gone. Only a regular file is ours to remove.
  if (path_status(journal.c_str(), false, &status) && status.kind == EntryKind::file) remove_file(journal.c_str());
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

// ------------------------------------------------------------ small helpers

void *allocate(size_t size) {
  void *block = calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
  return block;
}

void release(void *block) { free(block); }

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
