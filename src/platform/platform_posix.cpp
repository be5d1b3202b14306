// The platform layer on Linux and the other POSIX systems.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <iconv.h>
#include <langinfo.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
// The Linux system calls that only make things faster or neater, each with
// a portable fallback below; TFG_PORTABLE compiles them out, so that the
// fallbacks are built and tested here as they run on other systems.
#if defined(__linux__) && !defined(TFG_PORTABLE)
#define TFG_LINUX_CALLS 1
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <initializer_list>

namespace {

int descriptor_of(SystemFile file) { return (int)file.value; }
SystemFile file_of(int descriptor) { return SystemFile{descriptor < 0 ? -1 : (intptr_t)descriptor}; }

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

void fill_status(const struct stat &raw, EntryStatus *status) {
  status->kind = kind_of(raw.st_mode);
  status->size = (uint64_t)raw.st_size;
  status->device = (uint64_t)raw.st_dev;
  status->file_id = (uint64_t)raw.st_ino;
#if defined(__APPLE__)
  status->modified_ns = (int64_t)raw.st_mtimespec.tv_sec * 1000000000 + raw.st_mtimespec.tv_nsec;
  status->changed_ns = (int64_t)raw.st_ctimespec.tv_sec * 1000000000 + raw.st_ctimespec.tv_nsec;
#else
  status->modified_ns = (int64_t)raw.st_mtim.tv_sec * 1000000000 + raw.st_mtim.tv_nsec;
  status->changed_ns = (int64_t)raw.st_ctim.tv_sec * 1000000000 + raw.st_ctim.tv_nsec;
#endif
}

int open_flags(Access access) { return (access == Access::read_write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC; }

// The open itself must not wait on a FIFO; the reads and writes after it
// must wait as usual.
SystemFile opened(int descriptor) {
  if (descriptor >= 0) fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return file_of(descriptor);
}

}  // namespace

bool is_out_of_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// ------------------------------------------------------------------ files

SystemFile open_file(const char *path, Access access) { return opened(open(path, open_flags(access))); }

SystemFile open_file_no_follow(const char *path, Access access) {
  return opened(open(path, open_flags(access) | O_NOFOLLOW));
}

SystemFile create_unique_file(std::string *path) {
  int descriptor = mkostemp(path->data(), O_CLOEXEC);
  if (descriptor < 0) return SystemFile{};
  // mkstemp makes the file private; the result gets the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  return file_of(descriptor);
}

bool close_file(SystemFile file) { return close(descriptor_of(file)) == 0 || errno == EINTR; }

FILE *open_stream_to_read(const char *path) { return fopen(path, "rb"); }

FILE *stream_of_file(SystemFile file, const char *mode) { return fdopen(descriptor_of(file), mode); }

SystemFile file_of_stream(FILE *stream) { return file_of(fileno(stream)); }

bool seek_stream_to(FILE *stream, uint64_t position) {
  if (position > (uint64_t)INT64_MAX) {
    errno = EINVAL;
    return false;
  }
  return fseeko(stream, (off_t)position, SEEK_SET) == 0;
}

bool stream_position(FILE *stream, uint64_t *position) {
  off_t at = ftello(stream);
  if (at < 0) return false;
  *position = (uint64_t)at;
  return true;
}

bool read_file_at(SystemFile file, void *buffer, size_t count, uint64_t position, size_t *got) {
  uint8_t *bytes = (uint8_t *)buffer;
  *got = 0;
  while (*got < count) {
    ssize_t done = pread(descriptor_of(file), bytes + *got, count - *got, (off_t)(position + *got));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    if (done == 0) break;
    *got += (size_t)done;
  }
  return true;
}

bool write_file_at(SystemFile file, const void *buffer, size_t count, uint64_t position) {
  const uint8_t *bytes = (const uint8_t *)buffer;
  while (count > 0) {
    ssize_t done = pwrite(descriptor_of(file), bytes, count, (off_t)position);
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

bool flush_file(SystemFile file) {
#if defined(F_FULLFSYNC)
  // Where fsync stops at the drive's cache, this reaches the medium.
  if (fcntl(descriptor_of(file), F_FULLFSYNC) == 0) return true;
#endif
  return fsync(descriptor_of(file)) == 0;
}

void start_writing_range(SystemFile file, uint64_t position, uint64_t count, bool wait) {
#if defined(TFG_LINUX_CALLS)
  unsigned flags = SYNC_FILE_RANGE_WRITE;
  if (wait) flags |= SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER;
  sync_file_range(descriptor_of(file), (off_t)position, (off_t)count, flags);
#else
  (void)file, (void)position, (void)count, (void)wait;
#endif
}

bool truncate_file(SystemFile file, uint64_t size) { return ftruncate(descriptor_of(file), (off_t)size) == 0; }

bool file_status(SystemFile file, EntryStatus *status) {
  struct stat raw;
  if (fstat(descriptor_of(file), &raw) != 0) return false;
  fill_status(raw, status);
  return true;
}

bool path_status(const char *path, bool follow_links, EntryStatus *status) {
  struct stat raw;
  if ((follow_links ? stat(path, &raw) : lstat(path, &raw)) != 0) {
    *status = EntryStatus{};
    return false;
  }
  fill_status(raw, status);
  return true;
}

bool free_space_at(const char *path, uint64_t *bytes) {
  struct statvfs raw;
  if (statvfs(path, &raw) != 0) return false;
  // The blocks left to an unprivileged user: what the reserve keeps back
  // may be refused to this run too.
  *bytes = (uint64_t)raw.f_bavail * (uint64_t)raw.f_frsize;
  return true;
}

LockResult lock_file(SystemFile file, bool exclusive) {
  if (flock(descriptor_of(file), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return LockResult::taken;
  // Where the file system has no locks, there is nothing to wait for either.
  return errno == EWOULDBLOCK ? LockResult::busy : LockResult::taken;
}

int64_t system_copy(SystemFile in, uint64_t *in_at, SystemFile out, uint64_t *out_at, uint64_t count,
                    bool *refused) {
  *refused = false;
#if defined(TFG_LINUX_CALLS)
  loff_t from = (loff_t)*in_at, to = (loff_t)*out_at;
  ssize_t done;
  do {
    done = copy_file_range(descriptor_of(in), &from, descriptor_of(out), &to, (size_t)count, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    int error = errno;
    *refused = error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
               error == EBADF || error == EPERM || error == ETXTBSY;
    errno = error;
    return -1;
  }
  *in_at = (uint64_t)from;
  *out_at = (uint64_t)to;
  return done;
#else
  (void)in, (void)in_at, (void)out, (void)out_at, (void)count;
  *refused = true;
  errno = ENOSYS;
  return -1;
#endif
}

void expect_sequential_reading(SystemFile file) {
#if defined(POSIX_FADV_SEQUENTIAL)
  posix_fadvise(descriptor_of(file), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)file;
#endif
}

// ------------------------------------------------------------------ names

bool is_path_separator(char c) { return c == '/'; }

size_t base_name_start(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string folder_of_path(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool is_absolute_path(const std::string &path) { return !path.empty() && path[0] == '/'; }

bool rename_replacing(const char *from, const char *to) { return rename(from, to) == 0; }

bool rename_not_replacing(const char *from, const char *to) {
#if defined(TFG_LINUX_CALLS)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // Where the file system cannot rename that way, a hard link does the same.
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}

bool rename_folder_over(const char *from, const char *to) {
#if defined(TFG_LINUX_CALLS)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  return errno == EEXIST && renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0;
#else
  // Without an exchange: the earlier folder steps aside to `from`'s place
  // through a third name, then the new one takes the name.
  std::string aside = std::string(from) + ".old";
  if (rename(to, aside.c_str()) != 0 && errno != ENOENT) return false;
  if (rename(from, to) != 0) {
    int error = errno;
    rename(aside.c_str(), to);
    errno = error;
    return false;
  }
  return rename(aside.c_str(), from) == 0 || errno == ENOENT;
#endif
}

bool remove_file(const char *path) { return unlink(path) == 0; }

bool create_folder(const char *path) { return mkdir(path, 0777) == 0; }

bool remove_empty_folder(const char *path) { return rmdir(path) == 0; }

bool create_unique_folder(std::string *path) { return mkdtemp(path->data()) != nullptr; }

bool list_folder(const char *path, std::vector<std::string> *names) {
  names->clear();
  DIR *folder = opendir(path);
  if (folder == nullptr) return false;
  while (struct dirent *entry = readdir(folder))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names->push_back(entry->d_name);
  closedir(folder);
  return true;
}

bool flush_folder_of(const char *folder) {
  int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  // Some file systems cannot flush a folder; their names last anyway.
  bool flushed = fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS;
  int error = errno;
  close(descriptor);
  errno = error;
  return flushed;
}

bool flush_path(const char *path, bool folder) {
  int descriptor = open(path, O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (descriptor < 0) return false;
  bool flushed = fsync(descriptor) == 0 || (folder && (errno == EINVAL || errno == EROFS));
  int error = errno;
  close(descriptor);
  errno = error;
  return flushed;
}

namespace {

std::vector<TreeEntry> *g_tree_entries = nullptr;

int note_tree_entry(const char *path, const struct stat *status, int kind, struct FTW *) {
  // A folder that cannot be read, or an entry that cannot be looked at,
  // is none of the kinds a caller acts on.
  EntryKind entry = kind == FTW_DP || kind == FTW_D       ? EntryKind::folder
                    : kind == FTW_SL || kind == FTW_SLN   ? EntryKind::link
                    : kind == FTW_DNR || kind == FTW_NS   ? EntryKind::other
                                                          : kind_of(status->st_mode);
  g_tree_entries->push_back(TreeEntry{path, entry});
  return 0;
}

int remove_tree_entry(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

}  // namespace

bool list_tree(const char *root, std::vector<TreeEntry> *entries) {
  entries->clear();
  g_tree_entries = entries;
  bool listed = nftw(root, note_tree_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
  g_tree_entries = nullptr;
  return listed;
}

void delete_tree(const char *root) { nftw(root, remove_tree_entry, 16, FTW_DEPTH | FTW_PHYS); }

bool resolve_path(const char *path, std::string *resolved) {
  char *real = realpath(path, nullptr);
  if (real == nullptr) return false;
  *resolved = real;
  free(real);
  return true;
}

std::string working_folder() {
  std::string folder(4096, '\0');
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return "";
    folder.resize(folder.size() * 2);
  }
  folder.resize(strlen(folder.c_str()));
  return folder;
}

bool is_reserved_name(const char *) { return false; }

// ------------------------------------------------------------- interrupts

namespace {

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
void (*volatile g_interrupt_handler)() = nullptr;

void on_interrupt(int signal_number) {
  void (*handler)() = g_interrupt_handler;
  if (handler != nullptr) handler();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kInterrupts) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void set_interrupt_handler(void (*handler)()) {
  sigset_t previous, blocked = interrupt_set();
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  g_interrupt_handler = handler;
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  // One cleanup at a time: a second interrupt waits for the first.
  action.sa_mask = interrupt_set();
  for (int signal_number : kInterrupts) sigaction(signal_number, &action, nullptr);
  // A file grown past the size limit and a closed pipe on the console are
  // failed writes like any other.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

static_assert(sizeof(sigset_t) <= sizeof(InterruptMask::state), "a signal set fits the mask");

void block_interrupts(InterruptMask *previous) {
  sigset_t blocked = interrupt_set();
  // A thread started meanwhile inherits the mask: it never takes an
  // interrupt that the main thread's handler must see.
  sigaddset(&blocked, SIGQUIT);
  sigaddset(&blocked, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &blocked, (sigset_t *)previous->state);
}

void restore_interrupts(const InterruptMask &previous) {
  pthread_sigmask(SIG_SETMASK, (const sigset_t *)previous.state, nullptr);
}

void remove_file_now(const char *path) { unlink(path); }

void rename_now(const char *from, const char *to) { rename(from, to); }

void flush_folder_now(const char *folder) {
  int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  fsync(descriptor);
  close(descriptor);
}

#if defined(TFG_LINUX_CALLS)
namespace {

struct RawEntry {  // what getdents64 hands out
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[];
};

// Removes everything below the open folder with plain system calls, which
// a signal handler may make (no allocation, no library state). Passes are
// repeated until one finds nothing left, since removing entries while
// reading a folder may hide some from that reading.
void empty_folder_at(int folder, int depth) {
  alignas(8) char buffer[4096];
  for (bool removed = true; removed;) {
    removed = false;
    lseek(folder, 0, SEEK_SET);
    for (;;) {
      long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const RawEntry *entry = (const RawEntry *)(buffer + at);
        at += entry->length;
        const char *name = entry->name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (unlinkat(folder, name, 0) == 0) {
          removed = true;
          continue;
        }
        if (depth >= 16) continue;
        int child = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        empty_folder_at(child, depth + 1);
        close(child);
        if (unlinkat(folder, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
  }
}

}  // namespace

void delete_tree_now(const char *path) {
  int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  empty_folder_at(folder, 0);
  close(folder);
  rmdir(path);
}
#else
// Elsewhere the folder listing of the C library is the nearest to a plain
// system call there is.
void delete_tree_now(const char *path) { delete_tree(path); }
#endif

// ------------------------------------------------------ language, charsets

namespace {

bool locale_is_polish(const char *name) {
  if (name == nullptr || name[0] != 'p' || name[1] != 'l') return false;
  char next = name[2];
  return next == 0 || next == '_' || next == '.' || next == '@';
}

// The first nonempty of the variables, in the order the C library honours.
const char *locale_variable(std::initializer_list<const char *> variables) {
  for (const char *variable : variables) {
    const char *value = getenv(variable);
    if (value != nullptr && value[0] != 0) return value;
  }
  return nullptr;
}

bool is_utf8_name(const std::string &set) {
  return strcasecmp(set.c_str(), "UTF-8") == 0 || strcasecmp(set.c_str(), "utf8") == 0;
}

// The set part of a locale name such as "pl_PL.ISO-8859-2@euro"; a Polish
// locale named without one uses ISO-8859-2, as the C library's does.
std::string set_of_locale_name(const char *name) {
  const char *dot = name != nullptr ? strchr(name, '.') : nullptr;
  if (dot != nullptr) return std::string(dot + 1, strcspn(dot + 1, "@"));
  return locale_is_polish(name) ? "ISO-8859-2" : "";
}

}  // namespace

std::string message_language() {
  const char *name = locale_variable({"LC_ALL", "LC_MESSAGES", "LANG"});
  return name != nullptr ? name : "";
}

std::string installed_locale_name() {
  const char *current = setlocale(LC_ALL, "");
  std::string name = current != nullptr ? current : "";
  setlocale(LC_ALL, "C");
  return name;
}

std::string console_character_set() {
  std::string set;
  if (setlocale(LC_ALL, "") != nullptr) {
    const char *codeset = nl_langinfo(CODESET);
    set = codeset != nullptr ? codeset : "";
  } else {
    // The locale is not installed; its name still tells what the console shows.
    set = set_of_locale_name(locale_variable({"LC_ALL", "LC_CTYPE", "LANG"}));
  }
  setlocale(LC_ALL, "C");
  // Plain ASCII cannot show a Polish letter.
  if (set == "ANSI_X3.4-1968" || strcasecmp(set.c_str(), "ASCII") == 0) return "";
  if (is_utf8_name(set)) return "UTF-8";
  if (!set.empty()) {
    iconv_t probe = iconv_open(set.c_str(), "UTF-8");
    if (probe == (iconv_t)-1) return "";
    iconv_close(probe);
  }
  return set;
}

bool convert_characters(const std::string &in, const char *from, const char *to, bool transliterate,
                        std::string *out) {
  std::string target = transliterate ? std::string(to) + "//TRANSLIT" : std::string(to);
  iconv_t convert = iconv_open(target.c_str(), from);
  if (convert == (iconv_t)-1) return false;
  bool from_utf8 = strcmp(from, "UTF-8") == 0;
  std::string source = in;
  std::string buffer(source.size() * 4 + 16, '\0');
  char *read = source.data(), *write = buffer.data();
  size_t left = source.size(), room = buffer.size();
  while (left > 0 && iconv(convert, &read, &left, &write, &room) == (size_t)-1) {
    if (room == 0) break;
    *write++ = '?';
    --room;
    // Past the character that could not be converted.
    do {
      ++read;
      --left;
    } while (from_utf8 && left > 0 && ((unsigned char)*read & 0xC0) == 0x80);
  }
  iconv_close(convert);
  out->assign(buffer.data(), (size_t)(write - buffer.data()));
  return true;
}

bool decode_code_page(unsigned code_page, int32_t decoded[256]) {
  char name[32];
  snprintf(name, sizeof name, "CP%u", code_page);
  iconv_t convert = iconv_open("UTF-32LE", name);
  if (convert == (iconv_t)-1) return false;
  bool single_byte = true;
  for (int c = 0; c < 256 && single_byte; ++c) {
    char in_byte = (char)c;
    unsigned char out[16];
    char *in = &in_byte;
    char *out_at = (char *)out;
    size_t in_left = 1, out_left = sizeof out;
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    size_t result = iconv(convert, &in, &in_left, &out_at, &out_left);
    decoded[c] = -1;
    if (result == (size_t)-1) {
      // A lead byte waits for more input: a multi-byte code page.
      if (errno == EINVAL) single_byte = false;
      continue;
    }
    if (sizeof out - out_left == 4) decoded[c] = out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24;
  }
  iconv_close(convert);
  return single_byte;
}

namespace {

locale_t unicode_locale() {
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  return unicode;
}

}  // namespace

bool has_unicode_rules() { return unicode_locale() != (locale_t)0; }

uint32_t upper_case_of(uint32_t character) { return (uint32_t)towupper_l((wint_t)character, unicode_locale()); }

uint32_t lower_case_of(uint32_t character) { return (uint32_t)towlower_l((wint_t)character, unicode_locale()); }

bool is_letter(uint32_t character) { return iswalpha_l((wint_t)character, unicode_locale()) != 0; }

bool same_text_ignoring_case(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// ------------------------------------------------------------ the process

std::vector<std::string> program_arguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }

bool write_standard_output(const void *bytes, size_t count) { return write(STDOUT_FILENO, bytes, count) >= 0; }

// ---------------------------------------------------------------- console

bool write_to_console(bool, const char *, size_t) { return false; }

unsigned redirected_code_page() { return 0; }

bool console_text_is_utf8() { return false; }

// A terminal or a script: no window closes with the program here.
ConsoleWindow console_window() { return ConsoleWindow::shared; }

// ------------------------------------------------------------------- time

CalendarTime utc_now() {
  time_t now = time(nullptr);
  struct tm utc = {};
  gmtime_r(&now, &utc);
  return CalendarTime{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
}
