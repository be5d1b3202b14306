// Starting a process on POSIX systems, for the tests' runs of the tool.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool_runner.h"

// The child's three standard streams are files in a fresh temp folder: input is written there
// first, output and errors are read back after the child ends, and the folder is removed before
// returning.
ToolResult run_process(const std::vector<std::string> &args, const ProcessSetup &setup) {
  std::string temp = make_temp_dir();
  std::string out_path = temp + "/out", err_path = temp + "/err", in_path = temp + "/in";
  write_whole_file(in_path, setup.input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The files are opened before chdir, so the three paths resolve from the parent's current
    // folder, not from setup.directory.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(127);
    for (const std::string &variable : setup.environment) {
      size_t equals = variable.find('=');
      // An entry without '=' removes the variable; otherwise the text after the first '=' becomes
      // its value, replacing any inherited one.
      if (equals == std::string::npos) unsetenv(variable.c_str());
      else setenv(variable.substr(0, equals).c_str(), variable.c_str() + equals + 1, 1);
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    // The alarm outlasts execvp, so its signal ends the started program itself once the time is
    // up.
    if (setup.timeout_seconds != 0) alarm(setup.timeout_seconds);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A killed child reports 128 plus its signal, e.g. 137 for SIGKILL (9).
  ToolResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_whole_file(out_path),
                    read_whole_file(err_path)};
  remove_tree(temp);
  return result;
}
