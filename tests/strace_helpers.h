// Runs programs under strace to inject faults into chosen system calls
// (a failed write, a signal at a rename). Tests that need it skip without it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_runner.h"

// Runs a program (not only tfg, found on the PATH) with output captured, as
// run_tfg does.
inline ToolResult run_program(const std::vector<std::string> &args) {
  return run_process(args, ProcessSetup{"", {"LC_ALL=C"}, "", 0});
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
