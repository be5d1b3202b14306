// Files the program creates, the paths and folders it works in, and the
// failure lines of every file access: each failure prints one fixed
// bilingual line naming the file. The inputs are read and changed through
// io/input_file.h. All positions are 64-bit. Nothing here ends the process.
//
// The one header of the output layer; its parts are kept in
//   io/files.cpp         outputs under temporary names, the inputs they may
//                        not replace, the names given, small helpers;
//   io/temporaries.cpp   the temporaries and the work folder that a signal
//                        removes;
//   io/output_group.cpp  files flushed and named together, the folder batch,
//                        the tree flushed whole;
//   io/folders.cpp       folders made, flushed, renamed and listed;
//   io/report.cpp        the failure lines.
// What they share among themselves is in io/files_internal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct InputFile;

// ------------------------------------------------------------ outputs (io/files.cpp)

// A file the program creates. Its bytes go to a temporary sibling
// (".NAME.tfg-XXXXXX" in the same folder, NAME cut short where the whole
// would pass 255 bytes) that becomes the final name only when it is
// complete and closed without error, so a failed or interrupted run never
// leaves a partial file and never destroys an earlier one. SIGINT, SIGTERM
// and SIGHUP remove the temporaries in progress.
struct OutputFile {
  FILE *stream;
  char *path;       // the final name, as messages show it
  char *temporary;  // where the bytes go until finish_output
  bool overwrite;
  int registry_slot;
  // After a failure: the name was taken (the no-overwrite rule, at creation
  // or at the final rename), so the caller passes the file over.
  bool name_taken;
};

// Remembers the inputs of the run (device and inode): an output that would
// replace one of them is refused. Answers 1.
int protect_inputs(const InputFile *head);

// The name is taken relative to `folder` (the output directory; empty for
// the current folder).
// Without overwrite any existing name is "Output file already exist". An
// existing input of the run, FIFO, device or folder is never replaced:
// those are refused with their message. 1, or 0 after the message.
int create_output(OutputFile *out, const std::string &folder, const char *name, bool overwrite);
int create_output_at(OutputFile *out, const char *path, bool overwrite);
// Closes the stream and gives the file its final name; without overwrite a
// file that took the name meanwhile is kept. On failure the temporary is
// removed. 1, or 0 after the message.
int finish_output(OutputFile *out);
// Makes `path` a new empty file through the steps above, never replacing
// anything: 1 when made; 0 with *taken when an entry held the name (no
// message then); 0 after the message on any other failure.
int create_empty_file(const char *path, bool *taken);
// The two halves of finish_output, for files that take their names
// together: close_output checks and closes the stream, keeping the
// temporary; commit_output renames it. Each removes the temporary on failure.
int close_output(OutputFile *out);
int commit_output(OutputFile *out);
// Closes the stream and removes the temporary, without a message; for a
// writer that has already reported its failure. Harmless when nothing is open.
void abandon_output(OutputFile *out);
// Creates the file `name` (below `folder`, replacing a file of that name)
// holding `size` bytes; 1, or 0 after the message.
int write_output_bytes(const std::string &folder, const char *name, const void *data, size_t size);

// ------------------------------------------------------------ temporaries and signals (io/temporaries.cpp)

// Installs the signal handling of the output layer: the temporaries are
// removed on SIGINT, SIGTERM and SIGHUP; SIGXFSZ and SIGPIPE are ignored,
// so that their writes fail (EFBIG, EPIPE) and are reported as such.
void install_signal_handlers();
// Folders built whole before they take their names (a bundle of files):
// the tree grows below a hidden work folder in the output directory and
// one rename gives it its final name, so the name never holds a partial tree.
// create_work_folder makes "<folder>/.<base>.XXXXXX"; 1, or 0 after the message.
// An interrupt removes the work folder with everything in it;
// remove_work_folder does the same at the end of the run.
int create_work_folder(const std::string &folder, const char *base, std::string *path);
void remove_work_folder(const std::string &path);

// ------------------------------------------------------------ outputs named together (io/output_group.cpp)

// Files written one after another (the files of a split): each is checked
// and handed to the disk when written, and they are flushed and named
// together, a group at a time. finish_output_later checks the file's
// writes, starts its bytes on their way to the disk and holds it; once the
// group is full (OUTPUT_GROUP_FILES files or OUTPUT_GROUP_BYTES bytes), or
// at settle_outputs, every held file is flushed, then each one that
// flushed takes its name in the order handed over, as finish_output would
// name it, and `settled` is told its outcome. No name is given before
// every file of the group is on the disk: the file system then commits the
// group in a few steps instead of one a file, and a run stopped before the
// renames (a signal removes the temporaries) leaves none of the group's
// names. Each file's failure costs only that file: a name taken meanwhile
// is no failure (OUTPUT_TAKEN, the file passed over); OUTPUT_FAILED comes
// after the message. finish_output_later answers 0 (the new file removed,
// `settled` told) when the new file's own writes failed; settle_outputs
// answers 0 when any held file failed. Held files stay open: where a new
// output finds the process at its limit of open files, the group settles
// first. A name a held file will take counts as taken for create_output.
enum { OUTPUT_NAMED, OUTPUT_TAKEN, OUTPUT_FAILED };
typedef void (*OutputSettled)(void *owner, int outcome);
constexpr size_t OUTPUT_GROUP_FILES = 64;
constexpr uint64_t OUTPUT_GROUP_BYTES = 512ull << 20;
int finish_output_later(OutputFile *out, OutputSettled settled, void *owner);
int settle_outputs();
// A run that writes many files flushes each folder once, after its last
// new name, instead of after every file: from begin_folder_batch on,
// commit_output only notes the folder, and end_folder_batch flushes every
// noted folder. The files themselves still reach the disk before their
// names. end_folder_batch: 1, or 0 after the message.
void begin_folder_batch();
int end_folder_batch();
// A tree built below a work folder is flushed whole before it takes its
// name: while flush_tree_later is on, neither finished files nor their
// folders are flushed; flush_tree then flushes every file and folder below
// root. 1, or 0 after the message.
void flush_tree_later(bool on);
int flush_tree(const char *root);

// ------------------------------------------------------------ folders (io/folders.cpp)

// Flushes the folder that holds `path`, so that a name just created, renamed
// or removed there lasts. False with errno set on failure.
bool sync_folder_of(const char *path);
// Flushes a folder, so that the names made in it last. 1, or 0 after the message.
int flush_folder(const std::string &folder);
// Makes a folder; 1, or 0 after the message.
int make_folder(const char *path);
// Renames the folder `from` to `to`; an existing `to` is exchanged with it
// in one step and then removed. 1, or 0 after the message.
int commit_folder(const char *from, const char *to);
// The entries of a folder that do not start with '.', in name order, so a
// tree is read and written the same way from run to run; none when the
// folder cannot be read.
std::vector<std::string> visible_folder_entries(const std::string &folder);
// Makes the output directory, with every missing folder above it, when it
// does not exist (nothing for an empty name). 1, or 0 after the message.
int make_output_folder(const std::string &folder);

// ------------------------------------------------------------ names (io/files.cpp)

// The journal's path for a file, beside its real name (io/update.h writes
// and reads it).
std::string journal_path(const char *path);

// A new file just took the name `path`: a journal left there belongs to a
// file that is gone, and is removed, without a message.
void remove_stale_journal(const char *path);
// The hidden name ".BASE<suffix>" beside `path` (an undo journal, a lock
// or record of an output set). A base near the 255-byte limit keeps its
// start (cut at a character boundary) and gets a hash of the whole in place
// of the rest, so that the name fits and two long names still differ.
std::string hidden_name_beside(const std::string &path, const char *suffix);
// The base name of a path: what follows the last '\', '/' or ':'.
const char *path_base_name(const char *path);
// The path of `name` below the output directory `folder` (empty: the name).
std::string output_path(const std::string &folder, const char *name);

// ------------------------------------------------------------ small helpers (io/files.cpp)

// Zeroed memory, or nullptr after "Out of memeory.".
void *allocate(size_t size);
void release(void *block);
bool file_exists(const char *path);
// True when both paths name one existing file (links and other spellings included).
bool same_file(const char *path, const char *other);
// Seek on a stream at a 64-bit position.
bool seek_stream(FILE *stream, uint64_t position);
uint32_t byte_sum(const void *buffer, size_t count);
void xor_with_key(void *buffer, size_t count, uint32_t key);
// Bytes from start to the first zero byte before end: -1 when there is none.
long text_length_or_none(const uint8_t *buffer, size_t start, size_t end);
// The same, answering end - start when there is none.
size_t text_length_in(const uint8_t *buffer, size_t start, size_t end);

// ------------------------------------------------------------ failure lines (io/report.cpp)

void report_write_error(const char *name);
// "Write error" and the reason line of `error` (none for 0).
void report_write_failure(const char *name, int error);
void report_read_error(const char *name);
// A read that came short: the reason line only for a stream in error (the
// end of a file is no failed system call).
void report_stream_read_error(FILE *stream, const char *name);
// "Open error", and the reason line when there is one.
void report_open_failure(const char *name, const char *reason);
void report_seek_error(const char *name);
void report_open_error(const char *name);
// The second line of a failed system call, on standard error:
// "tfg: PATH: reason". Nothing for error 0 (a short read at the end of a file).
void report_system_error(const char *path, int error);
