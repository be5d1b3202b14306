// Runs programs under strace to inject faults into chosen system calls
// (a failed write, a signal at a rename). Tests that need it skip without it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_runner.h"

// Runs a program (not only tfg) with output captured, as run_tfg does.
inline ToolResult run_program(const std::vector<std::string> &args) {
  TempDir temp;
  std::string out_path = temp.file("out"), err_path = temp.file("err");
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    setenv("LC_ALL", "C", 1);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_whole_file(out_path),
                    read_whole_file(err_path)};
}

inline const char *const kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";

inline bool strace_injects() {
  static int works = -1;
  if (works < 0) {
    ToolResult r = run_program({"strace", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                "inject=pwrite64:error=ENOSPC:when=1", "true"});
    works = r.exit_code == 0 ? 1 : 0;
  }
  return works == 1;
}

// The command line that runs tfg under strace, tracing `trace` (as
// "trace=..." takes it) into `log`, with `injection` when not empty.
inline std::vector<std::string> tfg_traced(const std::string &trace, const std::string &injection,
                                           const std::string &log, const std::vector<std::string> &tfg_args) {
  // LeakSanitizer cannot run under ptrace; the other checks of a sanitizer
  // build stay on.
  std::vector<std::string> args = {"strace", "-qq", "-o", log, "-E", kNoLeakCheck, "-e", "trace=" + trace};
  if (!injection.empty()) {
    args.push_back("-e");
    args.push_back(injection);
  }
  args.push_back(TFG_BINARY);
  args.insert(args.end(), tfg_args.begin(), tfg_args.end());
  return args;
}

inline size_t count_calls(const std::string &log, const std::string &call) {
  std::string text = read_whole_file(log);
  size_t count = 0;
  for (size_t at = text.find(call + "("); at != std::string::npos; at = text.find(call + "(", at + 1)) ++count;
  return count;
}
