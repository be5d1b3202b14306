// Outputs flushed and named together: the held files of a split, settled a
// group at a time; the folder batch, whose folders are flushed once after
// their last new name; and a tree flushed whole before it takes its name.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/files.h"
#include "io/files_internal.h"
#include "platform/platform.h"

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

bool settle_outputs_for_room() {
  if (g_held.empty()) return false;
  settle_outputs();
  return true;
}

bool held_for(const char *path) {
  for (const HeldOutput &held : g_held)
    if (strcmp(held.out.path, path) == 0) return true;
  return false;
}

bool tree_flush_waits() { return g_flush_tree_later; }

static void note_batch_folder(const char *path) {
  std::string folder = folder_of_path(path);
  if (std::find(g_batch_folders.begin(), g_batch_folders.end(), folder) == g_batch_folders.end())
    g_batch_folders.push_back(folder);
}

bool folder_flush_waits(const char *path) {
  if (!g_folder_batch && !g_flush_tree_later) return false;
  if (!g_flush_tree_later) note_batch_folder(path);
  return true;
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
