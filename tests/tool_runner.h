// Runs the tfg binary as a user would and captures what it prints. Files
// and folders through std::filesystem; the process itself through
// tool_process_posix.cpp or tool_process_win32.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

struct ToolResult {
  int exit_code;
  std::string out;
  std::string err;
};

// A path given in UTF-8, as the program takes it on every system.
inline std::filesystem::path fs_path(const std::string &utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of(const std::filesystem::path &path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

inline std::string read_whole_file(const std::string &path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_whole_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(fs_path(path), std::ios::binary);
  out << bytes;
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
}

// Removes a file or a folder with everything in it; nothing when absent.
inline void remove_tree(const std::string &path) {
  std::error_code error;
  std::filesystem::remove_all(fs_path(path), error);
}

// A time as UTC calendar fields.
inline struct tm utc_time(time_t t) {
  struct tm utc = {};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  return utc;
}

// Makes one folder: 0 when made, -1 when not (one there already included).
inline int make_folder(const std::string &path) {
  std::error_code error;
  return std::filesystem::create_directory(fs_path(path), error) ? 0 : -1;
}

// Makes a folder and every folder on the way: 0 when it is there after.
inline int make_folders(const std::string &path) {
  std::error_code error;
  std::filesystem::create_directories(fs_path(path), error);
  return error ? -1 : 0;
}

inline bool file_exists_at(const std::string &path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(fs_path(path), error));
}

// Every test process keeps its files below one folder of its own, removed
// when the process ends.
inline std::string &temp_root() {
  static std::string *root = new std::string;  // never destroyed: used at exit
  return *root;
}

inline void remove_temp_root() {
  if (!temp_root().empty()) remove_tree(temp_root());
}

// A new folder below `parent` named `prefix` and a number no other holds.
// Test processes run side by side: a random start keeps their names apart,
// and a name taken meanwhile is passed over.
inline std::string make_unique_folder(const std::string &parent, const std::string &prefix) {
  static const unsigned long long start = std::random_device{}();
  static unsigned long long counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = parent + "/" + prefix + std::to_string(start) + "-" + std::to_string(++counter);
    std::error_code error;
    if (std::filesystem::create_directory(fs_path(path), error)) return path;
    if (error) abort();
  }
  abort();
}

// A fresh empty directory below the test temp folder.
inline std::string make_temp_dir() {
  if (temp_root().empty()) {
    std::error_code error;
    std::string parent = utf8_of(std::filesystem::temp_directory_path(error));
    while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) parent.pop_back();
    temp_root() = make_unique_folder(parent, "tfg-test-");
    atexit(remove_temp_root);
  }
  return make_unique_folder(temp_root(), "d-");
}

// A temporary directory removed with everything in it when it goes out of scope.
struct TempDir {
  std::string path = make_temp_dir();
  ~TempDir() { remove_tree(path); }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

// What a process gets beside its arguments: the folder it starts in (the
// current one when empty), variables set ("NAME=value") or removed ("NAME"),
// its standard input, and a time after which it is killed (0: none).
struct ProcessSetup {
  std::string directory;
  std::vector<std::string> environment;
  std::string input;
  unsigned timeout_seconds = 0;
};

// Runs `args` (the program's path first) and answers its exit code (128 and
// the signal for a killed process) and what it printed.
ToolResult run_process(const std::vector<std::string> &args, const ProcessSetup &setup);

// Text beyond ASCII (Polish messages, names of maps) reaches a redirected
// run in the bytes of the locale's character set on POSIX; on Windows in
// the console's code page whatever the locale (the Windows differential
// check compares those bytes). Tests of the former bytes hold on POSIX only.
#ifdef _WIN32
constexpr bool kTextBytesFollowLocale = false;
#else
constexpr bool kTextBytesFollowLocale = true;
#endif

// Runs tfg with `args` in `directory` (the current one when empty), the
// locale set to `locale` and `input` on standard input; a run that takes
// more than `timeout_seconds` (when given) is killed.
inline ToolResult run_tfg(const std::vector<std::string> &args, const std::string &directory = "",
                          const std::string &locale = "C", const std::string &input = "",
                          unsigned timeout_seconds = 0) {
  std::vector<std::string> all{TFG_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return run_process(all, ProcessSetup{directory, {"LC_MESSAGES", "LANG", "LC_ALL=" + locale}, input, timeout_seconds});
}

// Whether a program the tests call (mkgmap, java, python3, strace) is on the
// PATH; the tests that need one skip without it. Those are Linux programs:
// a Windows build of the tests never has them.
inline bool have_command(const std::string &name) {
#ifdef _WIN32
  (void)name;
  return false;
#else
  return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

// The entries of a folder, sorted, "." and ".." left out.
inline std::vector<std::string> folder_names(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(fs_path(dir), error), end; !error && it != end; it.increment(error))
    names.push_back(utf8_of(it->path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of a run's output that begin with `prefix`.
inline std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

inline std::string test_data(const std::string &name) { return std::string(TFG_TEST_DATA) + "/" + name; }

// The banner every run prints first.
inline const std::string kBanner = "tfg v0.6.0.2956\n\n";
