// Runs the tfg binary as a user would and captures what it prints.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ToolResult {
  int exit_code;
  std::string out;
  std::string err;
};

inline std::string read_whole_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_whole_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Every test process keeps its files below one folder of its own, removed
// when the process ends.
inline std::string &temp_root() {
  static std::string *root = new std::string;  // never destroyed: used at exit
  return *root;
}

inline void remove_temp_root() {
  if (temp_root().empty()) return;
  std::string command = "rm -rf '" + temp_root() + "'";
  if (system(command.c_str()) != 0) {
  }
}

// A fresh empty directory below the test temp folder.
inline std::string make_temp_dir() {
  if (temp_root().empty()) {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tfg-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) abort();
    temp_root() = name.data();
    atexit(remove_temp_root);
  }
  std::string pattern = temp_root() + "/d-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) abort();
  return name.data();
}

// A temporary directory removed with everything in it when it goes out of scope.
struct TempDir {
  std::string path = make_temp_dir();
  ~TempDir() {
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) {
    }
  }
  std::string file(const std::string &name) const { return path + "/" + name; }
};

// Runs tfg with `args` in `directory` (the current one when empty), the
// locale set to `locale` and `input` on standard input; a run that takes
// more than `timeout_seconds` (when given) is killed.
inline ToolResult run_tfg(const std::vector<std::string> &args, const std::string &directory = "",
                          const std::string &locale = "C", const std::string &input = "",
                          unsigned timeout_seconds = 0) {
  std::string temp = make_temp_dir();
  std::string out_path = temp + "/out", err_path = temp + "/err", in_path = temp + "/in";
  write_whole_file(in_path, input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    setenv("LC_ALL", locale.c_str(), 1);
    std::vector<char *> argv;
    argv.push_back((char *)TFG_BINARY);
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    if (timeout_seconds != 0) alarm(timeout_seconds);
    execv(TFG_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_whole_file(out_path),
                    read_whole_file(err_path)};
  std::string cleanup = "rm -rf '" + temp + "'";
  if (system(cleanup.c_str()) != 0) {
  }
  return result;
}

// The entries of a folder, sorted, "." and ".." left out.
inline std::vector<std::string> folder_names(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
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
