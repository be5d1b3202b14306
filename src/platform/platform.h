// The system beneath the program: files and folders, locks, interrupts, the
// user's language and character sets. One implementation a system
// (platform_posix.cpp; platform_win32.cpp) behind this one header; no other
// file of the program includes a system header.
//
// Paths are UTF-8 on every system. A call that fails answers false (or a
// file that is not valid) and leaves the reason in errno, as an errno value
// on every system, so that strerror gives the line the messages print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A write refused for want of room: the disk or the user's quota is full,
// or the file would pass the process's size limit.
bool is_out_of_room(int error);

// ------------------------------------------------------------------ files

// An open file: a descriptor on POSIX, a HANDLE on Windows.
struct SystemFile {
  intptr_t value = -1;
  bool valid() const { return value != -1; }
};

enum class EntryKind { none, file, folder, link, other };

struct EntryStatus {
  EntryKind kind = EntryKind::none;
  uint64_t size = 0;
  uint64_t device = 0;   // the volume serial number on Windows
  uint64_t file_id = 0;  // the inode; the file index on Windows
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
};

// The same file: one device, one file ID.
inline bool same_entry(const EntryStatus &a, const EntryStatus &b) {
  return a.device == b.device && a.file_id == b.file_id;
}

enum class Access { read, read_write };

// Opens an existing entry without waiting (a FIFO without a writer answers
// at once); what it is, file_status tells. Reads and writes after it wait
// as usual.
SystemFile open_file(const char *path, Access access);
// The same, but a link at the name is refused (ELOOP), never followed.
SystemFile open_file_no_follow(const char *path, Access access);
// Creates a new file whose path ends in "XXXXXX", replaced by characters
// that make the name unique; its permissions are those a new file of the
// user gets.
SystemFile create_unique_file(std::string *path);
bool close_file(SystemFile file);
// A stream that reads the file at a path (UTF-8 on every system, as all
// paths here); nullptr with errno set when it cannot be opened.
FILE *open_stream_to_read(const char *path);
// The stream takes the file over: closing the stream closes it. Answers
// nullptr (the file still open) on failure.
FILE *stream_of_file(SystemFile file, const char *mode);
// The file under a stream, still owned by the stream.
SystemFile file_of_stream(FILE *stream);
// 64-bit positions of a stream.
bool seek_stream_to(FILE *stream, uint64_t position);
bool stream_position(FILE *stream, uint64_t *position);

// Reads up to `count` bytes at a position; fewer (*got) only at the end of
// the file.
bool read_file_at(SystemFile file, void *buffer, size_t count, uint64_t position, size_t *got);
// Writes all `count` bytes at a position.
bool write_file_at(SystemFile file, const void *buffer, size_t count, uint64_t position);
// Everything written to the file reaches the disk.
bool flush_file(SystemFile file);
// Hands a range of the file (all of it for count 0) to the disk without
// waiting; with `wait`, waits for that range to be written. Nothing where
// the system cannot.
void start_writing_range(SystemFile file, uint64_t position, uint64_t count, bool wait);
bool truncate_file(SystemFile file, uint64_t size);
bool file_status(SystemFile file, EntryStatus *status);
// The entry at a path, through links or of the link itself; kind none and
// false when there is none.
bool path_status(const char *path, bool follow_links, EntryStatus *status);
// The bytes the user may still write on the file system that holds the
// folder `path`; false with errno set when the system cannot tell.
bool free_space_at(const char *path, uint64_t *bytes);

// A lock held as long as the file stays open, taken without waiting. Where
// the file system has no locks it counts as taken.
enum class LockResult { taken, busy };
LockResult lock_file(SystemFile file, bool exclusive);

// Copies by the system without passing the bytes through the program,
// moving both positions on. Answers the bytes copied, 0 at the end of the
// input; -1 with errno set on failure. *refused (with -1) where the system
// cannot copy between these two files at all.
int64_t system_copy(SystemFile in, uint64_t *in_at, SystemFile out, uint64_t *out_at, uint64_t count,
                    bool *refused);
// The file will be read from front to back.
void expect_sequential_reading(SystemFile file);

// ------------------------------------------------------------------ names

// Where the last part of a path (its base name) begins: after the last
// separator ('/' on POSIX; '/', '\' or a drive's ':' on Windows).
size_t base_name_start(const std::string &path);
// Whether a character separates the parts of a path ('/'; on Windows '\'
// too).
bool is_path_separator(char c);
// The folder part of a path, without its last separator: "." for a bare
// name, the root for a name right below it.
std::string folder_of_path(const std::string &path);
// Whether a path starts at the root of a file system (or of a drive).
bool is_absolute_path(const std::string &path);

bool rename_replacing(const char *from, const char *to);
// Fails with EEXIST when any entry holds `to`.
bool rename_not_replacing(const char *from, const char *to);
// Gives the folder `from` the name `to`; an existing folder `to` is moved to
// `from` in the same step (then to be removed by the caller).
bool rename_folder_over(const char *from, const char *to);
bool remove_file(const char *path);
bool create_folder(const char *path);
bool remove_empty_folder(const char *path);
// Creates a new folder whose path ends in "XXXXXX", as create_unique_file.
bool create_unique_folder(std::string *path);
// The names in a folder, "." and ".." left out, unsorted; false when the
// folder cannot be read.
bool list_folder(const char *path, std::vector<std::string> *names);
// The names made or removed in a folder reach the disk. A file system that
// cannot flush a folder keeps its names anyway: that counts as done.
bool flush_folder_of(const char *folder);
// Flushes the file at a path (a folder too) to the disk.
bool flush_path(const char *path, bool folder);
// Every file and folder below root and root itself, files and folders
// before the folder that holds them; links are listed, never followed.
struct TreeEntry {
  std::string path;
  EntryKind kind;
};
bool list_tree(const char *root, std::vector<TreeEntry> *entries);
// Removes a tree: every file and folder below root, then root.
void delete_tree(const char *root);
// The absolute path with links, "." and ".." resolved; false when the path
// does not lead to an entry.
bool resolve_path(const char *path, std::string *resolved);
// The folder the run works in.
std::string working_folder();
// A name no file may take on this system (a device name on Windows).
bool is_reserved_name(const char *path);

// ------------------------------------------------------------- interrupts

// Ctrl-C, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console) run `handler` once; the process then ends as the interrupt
// would have ended it. The handler may only use the *_now calls below and
// read what was prepared for it. Writes past a size limit and to a closed
// pipe fail as writes (EFBIG, EPIPE), never end the process.
void set_interrupt_handler(void (*handler)());
// While blocked (in the calling thread), an interrupt waits; unblocking
// lets it through.
struct InterruptMask {
  alignas(8) unsigned char state[128];
};
void block_interrupts(InterruptMask *previous);
void restore_interrupts(const InterruptMask &previous);
// For the handler: plain system calls, no allocation.
void remove_file_now(const char *path);
void rename_now(const char *from, const char *to);
void flush_folder_now(const char *folder);
void delete_tree_now(const char *path);

// ------------------------------------------------------ language, charsets

// The user's language for messages as a locale name ("pl_PL.UTF-8"; "pl"
// on Windows), empty when none is set.
std::string message_language();
// The name of the user's locale as the system takes it up ("pl_PL.UTF-8"),
// empty when it is not installed.
std::string installed_locale_name();
// The character set the program's own texts are printed in: on POSIX the
// one the console shows ("UTF-8", "ISO-8859-2" ...), empty when it shows
// plain ASCII or cannot be known; on Windows "UTF-8", the program's inner
// form, which the console calls below turn into what the console takes.
std::string console_character_set();
// Converts between two character sets, each a name such as "UTF-8",
// "CP1250", "UTF-32LE", "ISO-8859-2". A character the target lacks becomes
// '?' (with `transliterate`, its nearest letters where known); a sequence
// the source cannot hold is skipped with one '?'. False when a set is unknown.
bool convert_characters(const std::string &in, const char *from, const char *to, bool transliterate,
                        std::string *out);
// Decodes every byte of a single-byte code page into a Unicode value, -1
// where the byte is undefined; false when the code page is unknown or not
// single-byte.
bool decode_code_page(unsigned code_page, int32_t decoded[256]);
// Case and class of a Unicode character, as the C.UTF-8 locale has them;
// false from has_unicode_rules where the system has no such table.
bool has_unicode_rules();
uint32_t upper_case_of(uint32_t character);
uint32_t lower_case_of(uint32_t character);
bool is_letter(uint32_t character);

// Compares two ASCII texts ignoring the case of letters.
bool same_text_ignoring_case(const char *a, const char *b);

// ------------------------------------------------------------ the process

// The program's arguments in UTF-8: argv as given on POSIX; on Windows the
// command line as the system keeps it (UTF-16), whatever the console's
// code page.
std::vector<std::string> program_arguments(int argc, char **argv);
// Writes bytes to standard output past its stream; false with errno set.
bool write_standard_output(const void *bytes, size_t count);

// ---------------------------------------------------------------- console

// Writes UTF-8 text to the console when standard output (or, with
// `error_stream`, standard error) is one, as characters (UTF-16 on Windows)
// whatever its code page. False, nothing written, when that stream is not a
// console, and on POSIX, where a terminal takes the bytes as they are.
bool write_to_console(bool error_stream, const char *utf8, size_t count);
// The code page of text written to a file or a pipe in place of the
// console: the console's output code page, or the system's OEM code page
// when the process has no console, as other Windows console programs write.
// 0 on POSIX: text goes out as it is.
unsigned redirected_code_page();
// Whether console text is characters in UTF-8 inside the program, made
// into what the console or the file takes only as it is written (Windows),
// rather than bytes printed as they are, shown as the terminal's locale
// reads them (POSIX).
bool console_text_is_utf8();
// Whose window the console is. Windows gives a program started from
// Explorer (a double click, files dropped on it) a console of its own that
// closes when the program ends: own. Run from a console or a script, or
// with standard input or output not a console: shared. On POSIX a terminal
// or a script, always shared; unknown where a system cannot tell.
enum class ConsoleWindow { own, shared, unknown };
ConsoleWindow console_window();

// ------------------------------------------------------------------- time

struct CalendarTime {
  int year, month, day, hour, minute, second;  // month 1..12
};
// Now, in UTC.
CalendarTime utc_now();
