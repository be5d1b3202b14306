// How the files of a split reach the disk: they are flushed together, a
// group at a time, and take their names only after every file of their
// group is on the disk. Faults come from strace's syscall injection (a
// flush or a rename failing, an interrupt at a flush); without a working
// strace the tests are skipped with a message. POSIX only: faults by
// strace, limits by ulimit.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>

#include "io/files.h"
#include "java_check.h"
#include "split_helpers.h"
#include "strace_helpers.h"

namespace {

// A container of `maps` maps, each a TRE and an RGN of its own bytes.
std::string maps_container(const SplitDir &dir, int maps) {
  FixtureLayout layout;
  for (int m = 0; m < maps; ++m) {
    uint32_t number = 21000001 + m;
    std::string name = std::to_string(number);
    layout.subfiles.push_back({name, "TRE", tre_subfile(number, kThreeLevels)});
    layout.subfiles.push_back({name, "RGN", typed_subfile("RGN", 3000 + 100 * m, (uint8_t)m)});
  }
  return write_container(dir, "maps.img", layout);
}

struct SplitCase {
  const char *option;
  int files;  // the files the split makes of a container of 5 maps
  bool bundle = false;  // the container made a bundle first, which is split
};

const SplitCase kCases[] = {{"-s", 5}, {"-g", 10}, {"-k", 5}, {"-s", 5, true}};

// The input of the case: the container, or a bundle made of it.
std::string case_input(const SplitDir &dir, const SplitCase &c, const std::string &container) {
  if (!c.bundle) return container;
  std::string made = dir.file("made");
  remove_tree(made);
  ToolResult r = run_tfg({"-S", "-B", "-f", "1234", "-m", "Maps", "-o", made, container});
  std::vector<std::string> names = folder_names(made);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(names.size(), 1u) << r.out;
  return names.empty() ? made : made + "/" + names[0];
}

std::vector<std::string> split_args(const char *option, const std::string &out, const std::string &input) {
  return {"-E", option, "-o", out, input};
}

std::string traced_log(const SplitDir &dir) { return dir.file("trace.log"); }

// The run under strace with `injection`; the output folder is made afresh.
ToolResult run_injected(const SplitCase &c, const std::string &injection, const std::string &out,
                        const std::string &input, const std::string &log = "/dev/null") {
  remove_tree(out);
  make_folder(out);
  // A fixed run date: every run writes the same bytes.
  return run_process(tfg_traced("fsync,renameat2,rename", injection, log, split_args(c.option, out, input)),
                     ProcessSetup{"", {"LC_ALL=C", "SOURCE_DATE_EPOCH=1700000000"}, "", 0});
}

std::vector<std::string> temporaries_in(const std::string &folder) {
  std::vector<std::string> found;
  for (const std::string &name : folder_names(folder))
    if (name.find(".tfg-") != std::string::npos) found.push_back(name);
  return found;
}

}  // namespace

// An interrupt at any flush of the group, all of its files written: no
// file has its name yet and the interrupt removes every temporary.
TEST(SplitFlush, AnInterruptBeforeTheGroupIsFlushedLeavesNothing) {
  if (!strace_injects()) GTEST_SKIP() << "strace cannot inject faults here (no ptrace); fault tests skipped";
  SplitDir dir;
  std::string container = maps_container(dir, 5);
  std::string out = dir.file("out");
  for (const SplitCase &c : kCases) {
    SCOPED_TRACE(std::string(c.option) + (c.bundle ? " of a bundle" : ""));
    std::string input = case_input(dir, c, container);
    ToolResult clean = run_injected(c, "", out, input, traced_log(dir));
    ASSERT_EQ(clean.exit_code, 0) << clean.out << clean.err;
    ASSERT_EQ(folder_names(out).size(), (size_t)c.files);
    for (int n = 1; n <= c.files; ++n) {
      SCOPED_TRACE(n);
      ToolResult r = run_injected(c, "inject=fsync:signal=SIGTERM:when=" + std::to_string(n), out, input);
      EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out;
      EXPECT_EQ(folder_names(out), std::vector<std::string>{}) << "no name before the group is flushed, no temporary";
    }
  }
}

// A flush or a rename that fails costs only its own file: it is reported,
// has no name and no temporary, and the other files of the group are
// made byte for byte as a run without faults makes them.
TEST(SplitFlush, AFailedFlushOrRenameCostsOnlyItsFile) {
  if (!strace_injects()) GTEST_SKIP() << "strace cannot inject faults here (no ptrace); fault tests skipped";
  SplitDir dir;
  std::string container = maps_container(dir, 5);
  std::string out = dir.file("out");
  for (const SplitCase &c : kCases) {
    SCOPED_TRACE(std::string(c.option) + (c.bundle ? " of a bundle" : ""));
    std::string input = case_input(dir, c, container);
    ToolResult clean = run_injected(c, "", out, input, traced_log(dir));
    ASSERT_EQ(clean.exit_code, 0) << clean.out << clean.err;
    std::map<std::string, std::vector<uint8_t>> made = tree_bytes(out);
    ASSERT_EQ(made.size(), (size_t)c.files);
    // Where the system renames without replacing by link and unlink, only the flushes are failed.
    std::string rename_call = count_calls(traced_log(dir), "renameat2") > 0 ? "renameat2" : "";
    struct Fault {
      std::string call;
      std::string message;  // before the file's name
    } faults[] = {{"fsync", "Write error, file "}, {rename_call, "Create output file error, file "}};
    for (const Fault &fault : faults) {
      if (fault.call.empty()) continue;
      for (int n = 1; n <= c.files; ++n) {
        SCOPED_TRACE(fault.call + " " + std::to_string(n));
        ToolResult r =
            run_injected(c, "inject=" + fault.call + ":error=EIO:when=" + std::to_string(n), out, input);
        EXPECT_EQ(r.exit_code, 4) << r.out;
        std::vector<std::string> failed = lines_starting(r.out, fault.message);
        ASSERT_EQ(failed.size(), 1u) << r.out;
        std::string name = failed[0].substr(fault.message.size() + out.size() + 1);
        name.pop_back();  // the full stop
        EXPECT_EQ(r.err, "tfg: " + out + "/" + name + ": Input/output error\n");
        std::map<std::string, std::vector<uint8_t>> expected = made;
        EXPECT_EQ(expected.erase("/" + name), 1u) << name;
        EXPECT_TRUE(tree_bytes(out) == expected) << r.out;
        EXPECT_EQ(temporaries_in(out), std::vector<std::string>{});
      }
    }
  }
}

// A split of more files than a group holds names each full group before
// it writes the next: an interrupt at a flush of the second group leaves
// the first group's files whole, and nothing of the second.
TEST(SplitFlush, EachFullGroupTakesItsNamesBeforeTheNextIsWritten) {
  if (!strace_injects()) GTEST_SKIP() << "strace cannot inject faults here (no ptrace); fault tests skipped";
  SplitDir dir;
  const int maps = (int)OUTPUT_GROUP_FILES + 6;
  std::string input = maps_container(dir, maps);
  const SplitCase split = {"-s", maps};
  std::string whole = dir.file("whole");
  ToolResult clean = run_injected(split, "", whole, input);
  ASSERT_EQ(clean.exit_code, 0) << clean.out;
  std::map<std::string, std::vector<uint8_t>> made = tree_bytes(whole);
  ASSERT_EQ(made.size(), (size_t)maps);

  std::string out = dir.file("out");
  // The flushes of the first group come first, then the second group's.
  for (int n : {(int)OUTPUT_GROUP_FILES + 1, maps}) {
    SCOPED_TRACE(n);
    ToolResult r = run_injected(split, "inject=fsync:signal=SIGTERM:when=" + std::to_string(n), out, input);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << r.out;
    std::map<std::string, std::vector<uint8_t>> first_group;
    for (const auto &file : made)
      if (first_group.size() < OUTPUT_GROUP_FILES) first_group.insert(file);
    EXPECT_TRUE(tree_bytes(out) == first_group) << "the first group's files, whole, and nothing else";
  }
}

// Held files keep their files open: under a limit of open files below the
// group's size, each group is flushed and named as the limit is reached,
// and every file is still made.
TEST(SplitFlush, ALimitOfOpenFilesBelowTheGroupOnlyEndsGroupsEarlier) {
  SplitDir dir;
  const int maps = (int)OUTPUT_GROUP_FILES + 6;
  std::string input = maps_container(dir, maps);
  for (const char *option : {"-s", "-g"}) {
    SCOPED_TRACE(option);
    std::string whole = dir.file(std::string("whole") + option), out = dir.file(std::string("out") + option);
    make_folder(whole);
    make_folder(out);
    int status = 0;
    std::string environment = "LC_ALL=C SOURCE_DATE_EPOCH=1700000000";
    std::string printed = run_capturing(environment + " '" + std::string(TFG_BINARY) + "' -E " + option + " -o '" +
                                            whole + "' '" + input + "' 2>&1",
                                        &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << printed;
    std::string limited = run_capturing("sh -c \"ulimit -n 16; " + environment + " exec '" + std::string(TFG_BINARY) +
                                            "' -E " + option + " -o '" + out + "' '" + input + "'\" 2>&1",
                                        &status);
    ASSERT_TRUE(WIFEXITED(status)) << limited;
    EXPECT_EQ(WEXITSTATUS(status), 0) << limited;
    EXPECT_EQ(limited, printed);
    EXPECT_TRUE(tree_bytes(out) == tree_bytes(whole));
  }
}
#endif
