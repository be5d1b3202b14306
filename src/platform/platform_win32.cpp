// The platform layer on Windows: every path through the wide (UTF-16)
// calls, long paths through "\\?\", errors as errno values.
#include "platform/platform.h"
#include "platform/retry.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>
#include <thread>

namespace {

// A SystemFile carries the Windows HANDLE as its integer value, so converting back is a plain
// cast.
HANDLE handle_of(SystemFile file) { return (HANDLE)file.value; }
// Both INVALID_HANDLE_VALUE and a null handle become the value -1, so either way of failing yields
// the same invalid SystemFile.
SystemFile file_of(HANDLE handle) {
  return SystemFile{handle == INVALID_HANDLE_VALUE || handle == nullptr ? -1 : (intptr_t)handle};
}

// Maps the Win32 error codes this layer meets to errno values. Any code not listed becomes EIO, so
// a caller testing for EEXIST, ENOENT or EACCES sees only the codes grouped under those cases.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

// Sets errno from the thread's last error and passes the answer through, so a call site can end
// with `return failed(false)`. It must run before any other system call that could replace the
// last error.
template <typename T>
T failed(T answer) {
  errno = errno_of(GetLastError());
  return answer;
}

// Converts in two passes. The first call, with length -1, counts the terminating null, so "ab"
// gives 3; the string is filled and then cut to 2. Any failure of the conversion yields an empty
// string.
std::wstring wide(const char *utf8) {
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring text((size_t)length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
  text.resize((size_t)length - 1);
  return text;
}

// With length -1 the input ends at its null, the size includes the terminator and the result is
// trimmed by one. With an explicit length no terminator is converted, so nothing is trimmed.
std::string narrow(const wchar_t *text, int length = -1) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out((size_t)size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length < 0) out.resize((size_t)size - 1);
  return out;
}

// The path for the wide calls: slashes as the system writes them, and a
// path past the old limit of 260 characters made absolute with "\\?\".
std::wstring system_path(const char *path) {
  std::wstring text = wide(path);
  for (wchar_t &c : text)
    if (c == L'/') c = L'\\';
  // Paths under MAX_PATH - 12, that is 248 characters, or already carrying the "\\?\" prefix go
  // out as they are after the slash swap.
  if (text.size() < MAX_PATH - 12 || text.rfind(L"\\\\?\\", 0) == 0) return text;
  // A zero buffer size makes GetFullPathNameW return the size needed, terminator included. If it
  // fails, the path goes out without the prefix.
  DWORD length = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (length == 0) return text;
  std::wstring full((size_t)length, L'\0');
  // The second call returns the length without the terminator, so the resize drops it.
  length = GetFullPathNameW(text.c_str(), length, full.data(), nullptr);
  full.resize(length);
  // For a network path "\\server\share\x" the prefix replaces the two leading backslashes, giving
  // "\\?\UNC\server\share\x".
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A scanner, the search indexer or a preview holding a new file makes a
// rename or removal fail for a moment: tried again for about two seconds.
template <typename Step>
bool with_retries(Step step) {
  // The lambdas tell retry_while_held how to read the last error, which errors mean a held file,
  // and how to pause. The final error code lands in error and becomes errno only when the step
  // never succeeded.
  unsigned long error = 0;
  bool done = retry_while_held(
      step, [] { return (unsigned long)GetLastError(); },
      [](unsigned long e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION; },
      [](std::chrono::milliseconds pause) { Sleep((DWORD)pause.count()); }, &error);
  if (!done) errno = errno_of((DWORD)error);
  return done;
}

int64_t nanoseconds_of(const FILETIME &time) {
  // 100 ns ticks since 1601 to nanoseconds since 1970.
  int64_t ticks = (int64_t)((uint64_t)time.dwHighDateTime << 32 | time.dwLowDateTime);
  // The tick count of the 1970 instant maps to 0, and earlier times come out negative.
  return (ticks - 116444736000000000LL) * 100;
}

// Every open shares read, write and delete, so this program's own handles do not block other
// openers or a later rename or removal. FILE_FLAG_BACKUP_SEMANTICS is always added because
// CreateFileW needs it to open a folder.
HANDLE open_handle(const char *path, DWORD access, DWORD disposition, DWORD flags) {
  std::wstring name = system_path(path);
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     disposition, flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Reserved device names are refused with EINVAL before anything is opened.
SystemFile open_existing(const char *path, Access access, bool follow_links) {
  if (is_reserved_name(path)) {
    errno = EINVAL;
    return SystemFile{};
  }
  // Read access is always asked for; write access is added only for Access::read_write.
  DWORD rights = GENERIC_READ | (access == Access::read_write ? GENERIC_WRITE : 0);
  HANDLE handle =
      open_handle(path, rights, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
  if (handle == INVALID_HANDLE_VALUE) return failed(SystemFile{});
  // FILE_FLAG_OPEN_REPARSE_POINT opened the link itself rather than its target, so a reparse
  // attribute here means the path was a link and the open becomes ELOOP. If the information query
  // fails, the handle is returned anyway.
  if (!follow_links) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(handle);
      errno = ELOOP;
      return SystemFile{};
    }
  }
  return file_of(handle);
}

// The generator is seeded once per process from the steady clock mixed with the process id. Each
// character is drawn by modulo from the 62 letters and digits, so six characters give 62^6
// possible suffixes.
std::string unique_suffix(size_t length) {
  static std::mt19937_64 random(
      (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^ GetCurrentProcessId());
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (size_t i = 0; i < length; ++i) suffix += letters[random() % (sizeof letters - 1)];
  return suffix;
}

}  // namespace

// errno_of maps both disk-full codes to ENOSPC; EFBIG is also accepted here as running out of
// room.
bool is_out_of_room(int error) { return error == ENOSPC || error == EFBIG; }

// ------------------------------------------------------------------ files

SystemFile open_file(const char *path, Access access) { return open_existing(path, access, true); }

// Fails with ELOOP when the path names a link instead of opening its target.
SystemFile open_file_no_follow(const char *path, Access access) { return open_existing(path, access, false); }

// A reserved device name is reported as EEXIST, the same answer CREATE_NEW gives when the name is
// already in use.
static SystemFile create_new_file(const char *path) {
  if (is_reserved_name(path)) {
    errno = EEXIST;
    return SystemFile{};
  }
  HANDLE handle = open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  return handle == INVALID_HANDLE_VALUE ? failed(SystemFile{}) : file_of(handle);
}

SystemFile create_unique_file(std::string *path) {
  // The last six characters of *path are replaced, so "data.XXXXXX" may become "data.k3Pq9Z". A
  // path shorter than six characters gets the suffix appended.
  size_t stem = path->size() >= 6 ? path->size() - 6 : path->size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    path->replace(stem, std::string::npos, unique_suffix(6));
    SystemFile file = create_new_file(path->c_str());
    // Only a name already in use leads to another try; any other error ends the loop with that
    // error in errno.
    if (file.valid() || errno != EEXIST) return file;
  }
  // After 100 names in use, errno still holds EEXIST and *path holds the last name tried.
  return SystemFile{};
}

bool close_file(SystemFile file) { return CloseHandle(handle_of(file)) ? true : failed(false); }

// Goes through the converted wide path so long and non-ASCII names open, in binary read mode.
FILE *open_stream_to_read(const char *path) {
  std::wstring name = system_path(path);
  return _wfopen(name.c_str(), L"rb");
}

FILE *stream_of_file(SystemFile file, const char *mode) {
  // The CRT flags follow the mode string: any '+' gives read-write, otherwise a 'w' gives
  // write-only, else read-only. "rb" yields _O_RDONLY and "r+b" yields _O_RDWR.
  int flags = _O_BINARY | (strchr(mode, '+') != nullptr ? _O_RDWR : strchr(mode, 'w') != nullptr ? _O_WRONLY : _O_RDONLY);
  // On success the descriptor takes over the handle. On failure nullptr is returned and the handle
  // stays with the caller.
  int descriptor = _open_osfhandle(file.value, flags);
  if (descriptor < 0) return nullptr;
  FILE *stream = _fdopen(descriptor, mode);
  if (stream == nullptr) {
    // The handle stays the caller's: the descriptor lets it go.
    _get_osfhandle(descriptor);
  }
  return stream;
}

// The handle still belongs to the stream's descriptor, so closing the stream closes it.
SystemFile file_of_stream(FILE *stream) { return SystemFile{(intptr_t)_get_osfhandle(_fileno(stream))}; }

// _fseeki64 takes a signed offset, so positions above INT64_MAX are refused with EINVAL.
bool seek_stream_to(FILE *stream, uint64_t position) {
  if (position > (uint64_t)INT64_MAX) {
    errno = EINVAL;
    return false;
  }
  return _fseeki64(stream, (int64_t)position, SEEK_SET) == 0;
}

// A negative answer from _ftelli64 means failure; *position is then left untouched.
bool stream_position(FILE *stream, uint64_t *position) {
  int64_t at = _ftelli64(stream);
  if (at < 0) return false;
  *position = (uint64_t)at;
  return true;
}

// Reads at explicit offsets through OVERLAPPED on a synchronous handle and loops until count bytes
// have arrived or the file ends. Reaching the end is still success with a short *got: 10 bytes
// asked at offset 95 of a 100-byte file give *got = 5.
bool read_file_at(SystemFile file, void *buffer, size_t count, uint64_t position, size_t *got) {
  uint8_t *bytes = (uint8_t *)buffer;
  *got = 0;
  while (*got < count) {
    OVERLAPPED at = {};
    // The offset moves on by the bytes already read, so each pass continues where the last one
    // stopped.
    uint64_t offset = position + *got;
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    // Each request is capped at 1 << 30 bytes so the count fits the DWORD parameter.
    DWORD step = (DWORD)std::min<size_t>(count - *got, 1u << 30), done = 0;
    if (!ReadFile(handle_of(file), bytes + *got, step, &done, &at)) {
      // ERROR_HANDLE_EOF comes when a read starts at or past the end; it ends the loop as a short
      // read, not a failure.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return failed(false);
    }
    // A read of zero bytes without an error also means the end of the file.
    if (done == 0) break;
    *got += done;
  }
  return true;
}

// Writes in pieces of at most 1 << 30 bytes at explicit offsets until every byte is written,
// advancing the pointer, count and position by what each write took.
bool write_file_at(SystemFile file, const void *buffer, size_t count, uint64_t position) {
  const uint8_t *bytes = (const uint8_t *)buffer;
  while (count > 0) {
    OVERLAPPED at = {};
    at.Offset = (DWORD)position;
    at.OffsetHigh = (DWORD)(position >> 32);
    DWORD step = (DWORD)std::min<size_t>(count, 1u << 30), done = 0;
    if (!WriteFile(handle_of(file), bytes, step, &done, &at)) return failed(false);
    // A write that takes nothing without an error would repeat forever, so it is reported as EIO.
    if (done == 0) {
      errno = EIO;
      return false;
    }
    bytes += done;
    count -= done;
    position += done;
  }
  return true;
}

bool flush_file(SystemFile file) { return FlushFileBuffers(handle_of(file)) ? true : failed(false); }

// Nothing to do on this platform; every argument is ignored.
void start_writing_range(SystemFile, uint64_t, uint64_t, bool) {}

// Sets the end of the file at size, shrinking or extending it.
bool truncate_file(SystemFile file, uint64_t size) {
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = (LONGLONG)size;
  return SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end) ? true : failed(false);
}

bool file_status(SystemFile file, EntryStatus *status) {
  *status = EntryStatus{};
  DWORD type = GetFileType(handle_of(file));
  // Consoles, pipes and character devices report kind other, with size, identity and times left at
  // zero.
  if (type != FILE_TYPE_DISK) {
    status->kind = EntryKind::other;
    // GetFileType answers FILE_TYPE_UNKNOWN both for an unknown type and on failure; only a last
    // error of NO_ERROR tells the first case apart.
    return type != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR ? true : failed(false);
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(file), &info)) return failed(false);
  // The reparse attribute is checked before the folder attribute, so a link to a folder counts as
  // a link.
  status->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::link
                 : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::folder
                                                                              : EntryKind::file;
  status->size = (uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow;
  // The volume serial number and file index together identify one file reached through different
  // paths.
  status->device = info.dwVolumeSerialNumber;
  status->file_id = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
  status->modified_ns = nanoseconds_of(info.ftLastWriteTime);
  // Windows keeps no change time of the entry itself; the write time stands in.
  status->changed_ns = status->modified_ns;
  return true;
}

bool path_status(const char *path, bool follow_links, EntryStatus *status) {
  *status = EntryStatus{};
  // A reserved device name reports kind other and success without any open.
  if (is_reserved_name(path)) {
    status->kind = EntryKind::other;
    return true;
  }
  // Zero access rights are enough to read attributes. Without follow_links the link itself is
  // opened, so it reports as a link.
  HANDLE handle = open_handle(path, 0, OPEN_EXISTING, follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return failed(false);
  bool known = file_status(file_of(handle), status);
  CloseHandle(handle);
  return known;
}

bool free_space_at(const char *path, uint64_t *bytes) {
  ULARGE_INTEGER available;
  // The space left to the caller, quotas counted.
  if (!GetDiskFreeSpaceExW(wide(path).c_str(), &available, nullptr, nullptr)) return failed(false);
  *bytes = available.QuadPart;
  return true;
}

LockResult lock_file(SystemFile file, bool exclusive) {
  OVERLAPPED whole = {};
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  // Locks from offset 0 over the largest length (both halves MAXDWORD), failing at once instead of
  // waiting.
  if (LockFileEx(handle_of(file), flags, 0, MAXDWORD, MAXDWORD, &whole)) return LockResult::taken;
  DWORD error = GetLastError();
  // A lock violation or pending I/O means another holder, reported as busy.
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::busy : LockResult::taken;
}

// Every call refuses: *refused becomes true, errno ENOSYS, -1 is returned, and the positions are
// not touched.
int64_t system_copy(SystemFile, uint64_t *, SystemFile, uint64_t *, uint64_t, bool *refused) {
  *refused = true;
  errno = ENOSYS;
  return -1;
}

// No hint is given to the system here.
void expect_sequential_reading(SystemFile) {}

// ------------------------------------------------------------------ names

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// ':' also ends the folder part, so "C:name" has its base name at 2 and "a/b\c" at 4.
size_t base_name_start(const std::string &path) {
  size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? 0 : separator + 1;
}

// "a\b" gives "a", "C:\x" gives "C:\", "\x" gives "\" and "name" gives ".". ':' is no separator
// here, so "C:dir\x" gives "C:dir".
std::string folder_of_path(const std::string &path) {
  size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) {
    // "C:name" lies in the drive's current folder.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  }
  // The root of a drive or of the current drive keeps its separator.
  if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

// A leading slash counts as absolute, as does a network path; "C:x" is relative to the drive's
// current folder and does not.
bool is_absolute_path(const std::string &path) {
  if (path.size() >= 1 && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

// MOVEFILE_WRITE_THROUGH makes MoveFileExW return only once the move is on disk. Without
// MOVEFILE_COPY_ALLOWED a move across volumes fails, which errno_of turns into EXDEV.
bool rename_replacing(const char *from, const char *to) {
  std::wstring a = system_path(from), b = system_path(to);
  return with_retries([&] { return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0; });
}

// Without the replace flag an existing target fails as already existing, which becomes the EEXIST
// that rename_folder_over tests for.
bool rename_not_replacing(const char *from, const char *to) {
  std::wstring a = system_path(from), b = system_path(to);
  return with_retries([&] { return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_WRITE_THROUGH) != 0; });
}

// The plain rename comes first; only a target already present leads to the three-step swap. For
// from "new" and to "cur": "cur" becomes "new.Ab3xYz", "new" becomes "cur", then "new.Ab3xYz"
// becomes "new".
bool rename_folder_over(const char *from, const char *to) {
  if (rename_not_replacing(from, to)) return true;
  if (errno != EEXIST) return false;
  // No exchange in one step here: the earlier folder steps aside through a
  // third name, the new one takes the name, the earlier one takes `from`.
  std::string aside = std::string(from) + "." + unique_suffix(6);
  if (!rename_not_replacing(to, aside.c_str())) return false;
  // If the middle step fails, the earlier folder is moved back, and errno is saved around that
  // undo because the undo overwrites it.
  if (!rename_not_replacing(from, to)) {
    int error = errno;
    rename_not_replacing(aside.c_str(), to);
    errno = error;
    return false;
  }
  // If this last step fails, `to` already holds the new folder and the earlier one stays under the
  // aside name.
  return rename_not_replacing(aside.c_str(), from);
}

// Deleting a file something still holds fails with a sharing or access error, so it is retried
// like the renames.
bool remove_file(const char *path) {
  std::wstring name = system_path(path);
  return with_retries([&] { return DeleteFileW(name.c_str()) != 0; });
}

// Not retried; an existing name gives EEXIST, which create_unique_folder relies on.
bool create_folder(const char *path) {
  std::wstring name = system_path(path);
  return CreateDirectoryW(name.c_str(), nullptr) ? true : failed(false);
}

// A folder that still has entries fails with ENOTEMPTY.
bool remove_empty_folder(const char *path) {
  std::wstring name = system_path(path);
  return with_retries([&] { return RemoveDirectoryW(name.c_str()) != 0; });
}

// Same naming scheme as create_unique_file: the last six characters are replaced, up to 100 tries,
// stopping at the first error other than EEXIST.
bool create_unique_folder(std::string *path) {
  size_t stem = path->size() >= 6 ? path->size() - 6 : path->size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    path->replace(stem, std::string::npos, unique_suffix(6));
    if (create_folder(path->c_str())) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Lists by searching "path\*". The "." and ".." entries are dropped, names come back as UTF-8 in
// the order FindNextFileW gives, and a search finding nothing at all counts as an empty listing.
bool list_folder(const char *path, std::vector<std::string> *names) {
  names->clear();
  std::wstring pattern = system_path(path) + L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? true : failed(false);
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
      names->push_back(narrow(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

// NTFS keeps its names in its own journal: a rename with write-through
// lasts without a flush of the folder.
bool flush_folder_of(const char *) { return true; }

bool flush_path(const char *path, bool folder) {
  if (folder) return true;
  // FlushFileBuffers needs a handle with write access. Folders were answered above without any
  // action, like flush_folder_of.
  HANDLE handle = open_handle(path, GENERIC_WRITE, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) return failed(false);
  bool flushed = FlushFileBuffers(handle) != 0;
  // errno is taken before CloseHandle, which could replace the last error.
  if (!flushed) errno = errno_of(GetLastError());
  CloseHandle(handle);
  return flushed;
}

namespace {

// Builds the list in post-order: each folder's contents come before the folder itself, so walking
// the list front to back meets every entry before its folder.
void add_tree(const std::string &folder, std::vector<TreeEntry> *entries, int depth) {
  std::vector<std::string> names;
  // Below 64 levels the recursion stops: a folder at depth 64 is added without its contents. A
  // folder that cannot be listed is added the same way.
  if (depth < 64 && list_folder(folder.c_str(), &names))
    for (const std::string &name : names) {
      std::string path = folder + "/" + name;
      EntryStatus status;
      path_status(path.c_str(), false, &status);
      // Status is read without following links, so a link to a folder is listed as a link and not
      // descended into.
      if (status.kind == EntryKind::folder) add_tree(path, entries, depth + 1);
      else entries->push_back(TreeEntry{path, status.kind});
    }
  entries->push_back(TreeEntry{folder, EntryKind::folder});
}

}  // namespace

// A root that is not a folder yields one entry; a root that cannot be read gives false with errno
// set.
bool list_tree(const char *root, std::vector<TreeEntry> *entries) {
  entries->clear();
  EntryStatus status;
  if (!path_status(root, false, &status)) return false;
  if (status.kind == EntryKind::folder) add_tree(root, entries, 0);
  else entries->push_back(TreeEntry{root, status.kind});
  return true;
}

// Removes in the order list_tree gives, contents before their folder. Errors are not reported, and
// a removal that fails leaves its folder non-empty, so that folder's removal fails as well.
void delete_tree(const char *root) {
  std::vector<TreeEntry> entries;
  list_tree(root, &entries);
  for (const TreeEntry &entry : entries)
    if (entry.kind == EntryKind::folder) remove_empty_folder(entry.path.c_str());
    else remove_file(entry.path.c_str());
}

bool resolve_path(const char *path, std::string *resolved) {
  HANDLE handle = open_handle(path, 0, OPEN_EXISTING, 0);
  if (handle == INVALID_HANDLE_VALUE) return failed(false);
  // The handle follows links, so the name asked for is the target's. The first call returns the
  // size needed including the terminator; the second returns the length without it.
  DWORD length = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  std::wstring name((size_t)length + 1, L'\0');
  length = GetFinalPathNameByHandleW(handle, name.data(), (DWORD)name.size(), FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (length == 0) return failed(false);
  name.resize(length);
  // The long-path prefixes are dropped again: "\\?\C:\x" becomes "C:\x" and "\\?\UNC\srv\share"
  // becomes "\\srv\share".
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) name = L"\\\\" + name.substr(8);
  else if (name.rfind(L"\\\\?\\", 0) == 0) name = name.substr(4);
  *resolved = narrow(name.c_str());
  return true;
}

// The first call gives the size with the terminator; the second returns the length without it,
// which the resize keeps.
std::string working_folder() {
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  std::wstring folder((size_t)length, L'\0');
  length = GetCurrentDirectoryW(length, folder.data());
  folder.resize(length);
  return narrow(folder.c_str());
}

bool is_reserved_name(const char *path) {
  const char *base = path;
  for (const char *c = path; *c != 0; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
  // The base name starts after the last '\', '/' or ':', and the stem ends at its first '.', ':'
  // or space, so "dir/con.txt" gives "CON".
  std::string stem(base, strcspn(base, ".: "));
  for (char &c : stem) c = (char)toupper((unsigned char)c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
    return true;
  // "COM1" to "COM9" and "LPT1" to "LPT9" are reserved; "COM0" fails the digit test and "COM10"
  // the length test.
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// ------------------------------------------------------------- interrupts

// The console calls its handler on a thread of its own while the program
// runs on: the handler takes the lock that block_interrupts holds, so it
// never sees a state half changed, and ends the process when done.
namespace {

// Held by block_interrupts for the program and by the console handler for its whole run, so the
// two never overlap.
CRITICAL_SECTION g_interrupt_lock;
// Set once ready_lock has created the critical section; on_console_event is registered only after
// that has happened.
bool g_lock_ready = false;
// The handler pointer is read on the console's thread and written under the lock by
// set_interrupt_handler.
void (*volatile g_interrupt_handler)() = nullptr;

void ready_lock() {
  if (!g_lock_ready) {
    InitializeCriticalSection(&g_interrupt_lock);
    g_lock_ready = true;
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  // Other events return FALSE, so the next handler in the chain deals with them.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  EnterCriticalSection(&g_interrupt_lock);
  void (*handler)() = g_interrupt_handler;
  if (handler != nullptr) handler();
  // The process ends while holding the lock, so a block_interrupts on another thread waits and
  // never runs again. A close of the window exits with 1, Ctrl-C and Ctrl-Break with 130.
  ExitProcess(event == CTRL_CLOSE_EVENT ? 1 : 130);
  return TRUE;
}

}  // namespace

void set_interrupt_handler(void (*handler)()) {
  ready_lock();
  EnterCriticalSection(&g_interrupt_lock);
  g_interrupt_handler = handler;
  static bool installed = false;
  // Registers the console handler once. If registration fails, installed stays false and the next
  // call tries again.
  if (!installed) installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  LeaveCriticalSection(&g_interrupt_lock);
}

// The mask is not used here. A critical section may be entered again by the thread holding it, so
// nested blocks work, but each must be paired with one restore_interrupts.
void block_interrupts(InterruptMask *) {
  ready_lock();
  EnterCriticalSection(&g_interrupt_lock);
}

// Leaves the lock taken by block_interrupts; a console event waiting on it proceeds from here.
void restore_interrupts(const InterruptMask &) { LeaveCriticalSection(&g_interrupt_lock); }

// These variants ignore the result; flush_folder_now does nothing, as flush_folder_of has nothing
// to flush.
void remove_file_now(const char *path) { remove_file(path); }

void rename_now(const char *from, const char *to) { rename_replacing(from, to); }

void flush_folder_now(const char *) {}

void delete_tree_now(const char *path) { delete_tree(path); }

// ------------------------------------------------------ language, charsets

namespace {

// The Windows code page of a character set name, 0 when unknown.
unsigned code_page_of(const char *name) {
  if (_stricmp(name, "UTF-8") == 0 || _stricmp(name, "UTF8") == 0) return CP_UTF8;
  // The number after the prefix is the code page: "CP1252" gives 1252 and "windows-1250" gives
  // 1250. A prefix followed by no number gives 0, which counts as unknown.
  if (_strnicmp(name, "CP", 2) == 0) return (unsigned)atoi(name + 2);
  if (_strnicmp(name, "WINDOWS-", 8) == 0) return (unsigned)atoi(name + 8);
  // Part n of ISO-8859 maps to 28590 + n, so "ISO-8859-2" gives 28592.
  if (_strnicmp(name, "ISO-8859-", 9) == 0) return 28590 + (unsigned)atoi(name + 9);
  if (_stricmp(name, "ASCII") == 0 || _stricmp(name, "US-ASCII") == 0) return 20127;
  return 0;
}

// Only the little-endian form is recognized, matched without regard to case.
bool is_utf32(const char *name) { return _stricmp(name, "UTF-32LE") == 0; }

// Text of a character set into UTF-16, a '?' for every sequence it cannot hold.
bool to_utf16(const std::string &in, const char *from, std::wstring *out) {
  // Returns false only for an unknown or invalid character set; undecodable input becomes '?' and
  // never fails the call.
  out->clear();
  if (is_utf32(from)) {
    // Bytes past the last whole group of four are ignored.
    for (size_t i = 0; i + 4 <= in.size(); i += 4) {
      uint32_t c = (uint8_t)in[i] | (uint8_t)in[i + 1] << 8 | (uint8_t)in[i + 2] << 16 | (uint32_t)(uint8_t)in[i + 3] << 24;
      // Code points at or above 0x10000 become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600,
      // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      if (c >= 0x10000) {
        c -= 0x10000;
        out->push_back((wchar_t)(0xD800 + (c >> 10)));
        out->push_back((wchar_t)(0xDC00 + (c & 0x3FF)));
      } else {
        out->push_back((wchar_t)c);
      }
    }
    return true;
  }
  unsigned code_page = code_page_of(from);
  if (code_page == 0 || !IsValidCodePage(code_page)) return false;
  // Character by character, so that one that cannot be read becomes one '?'.
  for (size_t at = 0; at < in.size();) {
    size_t length = 1;
    if (code_page == CP_UTF8) {
      unsigned char lead = (unsigned char)in[at];
      // The lead byte sets the expected length: 0xC0–0xDF gives 2, 0xE0–0xEF gives 3, 0xF0–0xF7
      // gives 4, and anything else, continuation bytes included, gives 1. 0xE2 >> 4 is 14, so 3.
      length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    } else if (IsDBCSLeadByteEx(code_page, (BYTE)in[at])) {
      length = 2;
    }
    // A sequence cut short by the end of the input is passed short, so it fails and becomes '?'.
    length = std::min(length, in.size() - at);
    wchar_t buffer[4];
    // MB_ERR_INVALID_CHARS makes bad input fail instead of producing the system's own replacement.
    // Four units hold the result of at most four bytes.
    int made = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data() + at, (int)length, buffer, 4);
    if (made <= 0) {
      out->push_back(L'?');
      // After a failure one byte is skipped; in UTF-8 the continuation bytes after it are skipped
      // too, so one broken sequence yields a single '?'.
      at += 1;
      if (code_page == CP_UTF8)
        while (at < in.size() && ((unsigned char)in[at] & 0xC0) == 0x80) ++at;
      continue;
    }
    out->append(buffer, (size_t)made);
    at += length;
  }
  return true;
}

}  // namespace

// The first non-empty value of LC_ALL, LC_MESSAGES or LANG is returned as it stands.
std::string message_language() {
  for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *value = getenv(variable);
    if (value != nullptr && value[0] != 0) return value;
  }
  // With none of those set, only a Polish user interface language gives a name; any other gives
  // the empty string.
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_POLISH ? "pl" : "";
}

std::string installed_locale_name() { return ""; }

// Fixed, as write_to_console converts UTF-8 to UTF-16 itself.
std::string console_character_set() { return "UTF-8"; }

// Converts through UTF-16. It fails only when either character set name is unknown or its code
// page is invalid.
bool convert_characters(const std::string &in, const char *from, const char *to, bool transliterate,
                        std::string *out) {
  std::wstring text;
  if (!to_utf16(in, from, &text)) return false;
  out->clear();
  if (is_utf32(to)) {
    for (size_t i = 0; i < text.size(); ++i) {
      uint32_t c = (uint16_t)text[i];
      // A high surrogate followed by another unit is joined with it: 0xD83D, 0xDE00 gives 0x10000
      // + (0x3D << 10) + 0x200 = 0x1F600. Each code point is then written as four bytes, lowest
      // first.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)text[++i] - 0xDC00);
      for (int b = 0; b < 4; ++b) out->push_back((char)(c >> (8 * b)));
    }
    return true;
  }
  unsigned code_page = code_page_of(to);
  if (code_page == 0 || !IsValidCodePage(code_page)) return false;
  if (code_page == CP_UTF8) {
    *out = narrow(text.data(), (int)text.size());
    return true;
  }
  // Character by character: one the target lacks becomes '?', or its
  // nearest letter where the system knows one.
  for (size_t i = 0; i < text.size(); ++i) {
    // A surrogate pair goes to the conversion together so the character is converted whole.
    size_t units = text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() ? 2 : 1;
    char buffer[8];
    BOOL lost = FALSE;
    // WC_NO_BEST_FIT_CHARS keeps the system from picking a nearest letter when transliteration is
    // off.
    DWORD flags = transliterate ? 0 : WC_NO_BEST_FIT_CHARS;
    int made = WideCharToMultiByte(code_page, flags, text.data() + i, (int)units, buffer, sizeof buffer, "?", &lost);
    if (made <= 0 || (lost && !transliterate)) out->push_back('?');
    else out->append(buffer, (size_t)made);
    i += units - 1;
  }
  return true;
}

// Accepts only code pages whose characters are one byte each. decoded[c] gets the UTF-16 unit for
// byte c, or -1 when the code page defines none.
bool decode_code_page(unsigned code_page, int32_t decoded[256]) {
  CPINFO info;
  if (!IsValidCodePage(code_page) || !GetCPInfo(code_page, &info) || info.MaxCharSize != 1) return false;
  for (int c = 0; c < 256; ++c) {
    char byte = (char)c;
    wchar_t unit;
    decoded[c] = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) == 1 ? (int32_t)unit : -1;
  }
  return true;
}

bool has_unicode_rules() { return true; }

namespace {

uint32_t mapped_case(uint32_t character, DWORD how) {
  if (character >= 0x10000) return character;
  wchar_t in = (wchar_t)character, out = in;
  // Characters beyond 0x10000 come back unchanged. The invariant locale keeps the mapping the same
  // whatever the user's locale.
  return LCMapStringEx(LOCALE_NAME_INVARIANT, how, &in, 1, &out, 1, nullptr, nullptr, 0) == 1 ? (uint32_t)out
                                                                                            : character;
}

}  // namespace

uint32_t upper_case_of(uint32_t character) { return mapped_case(character, LCMAP_UPPERCASE); }

uint32_t lower_case_of(uint32_t character) { return mapped_case(character, LCMAP_LOWERCASE); }

// Only characters below 0x10000 are classified; anything above counts as no letter.
bool is_letter(uint32_t character) {
  if (character >= 0x10000) return false;
  wchar_t unit = (wchar_t)character;
  WORD type = 0;
  return GetStringTypeW(CT_CTYPE1, &unit, 1, &type) && (type & C1_ALPHA) != 0;
}

// _stricmp compares byte by byte, so its idea of case follows the C runtime's current locale, not
// Unicode rules.
bool same_text_ignoring_case(const char *a, const char *b) { return _stricmp(a, b) == 0; }

// ------------------------------------------------------------ the process

std::vector<std::string> program_arguments(int argc, char **argv) {
  // argv is used only if the wide command line cannot be split; otherwise each argument comes from
  // the UTF-16 command line, so characters outside the ANSI code page survive as UTF-8.
  int count = 0;
  wchar_t **wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // The array from CommandLineToArgvW is one block that must be freed with LocalFree, as done
  // below.
  if (wide_arguments == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide_arguments[i]));
  LocalFree(wide_arguments);
  return arguments;
}

// One WriteFile call; the number of bytes actually written is not checked against count.
bool write_standard_output(const void *bytes, size_t count) {
  DWORD written = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, (DWORD)count, &written, nullptr) ? true : failed(false);
}

// ---------------------------------------------------------------- console

namespace {

// GetConsoleMode succeeds only on a console handle, so a redirected file or pipe reads as no
// console.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

// Returns false when the stream is no console, leaving the bytes to the caller's stream. Invalid
// UTF-8 is written as '?'.
bool write_to_console(bool error_stream, const char *utf8, size_t count) {
  HANDLE console = GetStdHandle(error_stream ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (!is_console(console)) return false;
  std::wstring text;
  if (!to_utf16(std::string(utf8, count), "UTF-8", &text)) return false;
  // A console takes a bounded piece at a time on older systems. A failure
  // before the first piece leaves the text to the stream instead.
  for (size_t at = 0; at < text.size();) {
    // Pieces of at most 8192 units: 20000 units go as 8192, 8192 and 3616, each advanced by what
    // the console reports written.
    DWORD piece = (DWORD)std::min<size_t>(text.size() - at, 8192), written = 0;
    if (!WriteConsoleW(console, text.data() + at, piece, &written, nullptr) || written == 0) return at != 0;
    at += written;
  }
  return true;
}

// The console's output code page, or the OEM code page when GetConsoleOutputCP gives 0.
unsigned redirected_code_page() {
  UINT code_page = GetConsoleOutputCP();
  return code_page != 0 ? code_page : GetOEMCP();
}

bool console_text_is_utf8() { return true; }

// Whenever standard input or output is not a console, the window counts as shared.
ConsoleWindow console_window() {
  if (!is_console(GetStdHandle(STD_INPUT_HANDLE)) || !is_console(GetStdHandle(STD_OUTPUT_HANDLE)))
    return ConsoleWindow::shared;
  DWORD processes[2];
  // GetConsoleProcessList returns the total count even when the two-slot buffer is too small, so
  // only a count of 1 means this process alone owns the window.
  return GetConsoleProcessList(processes, 2) == 1 ? ConsoleWindow::own : ConsoleWindow::shared;
}

// ------------------------------------------------------------------- time

CalendarTime utc_now() {
  // GetSystemTime gives UTC; milliseconds and the weekday are dropped.
  SYSTEMTIME now;
  GetSystemTime(&now);
  return CalendarTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}
