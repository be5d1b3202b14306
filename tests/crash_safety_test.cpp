// In-place edits under faults: every write of an edit fails in turn (a full
// disk) or the process is killed just before it, and after the next run of
// tfg the file must be the original or the finished edit, nothing else.
// Faults come from strace's syscall injection; without a working strace the
// tests are skipped with a message. Also: two edits at once, and a file
// replaced between the analysis and the edit.
// POSIX only (signals, strace, mounts, permission bits): empty on Windows.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "edit_helpers.h"
#include "strace_helpers.h"
#include "io/update.h"

namespace {

std::vector<std::string> tfg_under_strace(const std::string &injection, const std::string &log,
                                          const std::vector<std::string> &tfg_args) {
  return tfg_traced("pwrite64,fsync,unlink", injection, log, tfg_args);
}

uint32_t checksum_of(const std::vector<uint8_t> &bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum & 0xFF;
}

// The run date that -h and -x stamp differs from run to run: those bytes and
// the checksum byte are compared through the byte sum, which every edit keeps.
bool is_finished_edit(const std::vector<uint8_t> &now, const std::vector<uint8_t> &finished,
                      const std::vector<uint8_t> &original) {
  if (now.size() != finished.size() || checksum_of(now) != checksum_of(original)) return false;
  for (size_t i = 0; i < now.size(); ++i) {
    bool date = i == 0x0A || i == 0x0B || i == 0x0F || (i >= 0x39 && i < 0x40);
    if (!date && now[i] != finished[i]) return false;
  }
  return true;
}

struct EditCase {
  const char *label;
  std::vector<std::string> options;  // after -w, before the file
};

// A container of two maps, a TYP and a search index (mkgmap's), and a TYP
// file for -x that is longer than the one inside, so the container grows.
struct Sample {
  TempDir dir;
  std::string typ = dir.file("newstyle.typ");
  std::vector<uint8_t> original = bytes_of_file(test_data("typset.img"));
  Sample() {
    ImgLayout img = read_layout(original);
    const ImgEntry *entry = nullptr;
    for (const ImgEntry &e : img.subfiles)
      if (e.name.size() == 11 && e.name.substr(8) == "TYP") entry = &e;
    std::vector<uint8_t> replacement = entry_data(img, *entry);
    replacement.resize(replacement.size() + 3000, 0x33);
    write_whole_file(typ, std::string(replacement.begin(), replacement.end()));
  }
  std::string fresh_copy(const std::string &name) {
    std::string path = dir.file(name);
    unlink(path.c_str());
    write_whole_file(path, std::string(original.begin(), original.end()));
    return path;
  }
};

std::vector<EditCase> edit_cases(const Sample &sample) {
  return {{"-h", {"-h"}},
          {"-c", {"-c", "1.2,3"}},
          {"-p", {"-p", "30"}},
          {"-t", {"-t"}},
          {"-m", {"-m", "Crash test"}},
          {"-e", {"-e", "500"}},
          {"-L", {"-L"}},
          {"-x", {"-x", sample.typ}},
          {"-y", {"-y", "778,3,1252"}}};
}

std::vector<std::string> edit_args(const EditCase &c, const std::string &path) {
  std::vector<std::string> args = {"-E", "-w"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back(path);
  return args;
}

}  // namespace

// One edit with a fault at each of its writes and flushes in turn.
void run_faults(Sample &sample, const EditCase &c, const std::string &name) {
  SCOPED_TRACE(c.label);
  std::string path = sample.fresh_copy(name);
  std::string log = sample.dir.file(name + ".log");
  ToolResult clean = run_program(tfg_under_strace("", log, edit_args(c, path)));
  ASSERT_EQ(clean.exit_code, 0) << clean.out << clean.err;
  std::vector<uint8_t> finished = bytes_of_file(path);
  ASSERT_FALSE(finished == sample.original) << "the edit changes the file";
  size_t writes = count_calls(log, "pwrite64");
  size_t flushes = count_calls(log, "fsync");
  ASSERT_GE(writes, 2u) << "a journal and the change itself";

  struct Fault {
    std::string injection;
    bool killed;
  };
  std::vector<Fault> faults;
  for (size_t n = 1; n <= writes; ++n) {
    faults.push_back({"inject=pwrite64:error=ENOSPC:when=" + std::to_string(n), false});
    faults.push_back({"inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n), true});
  }
  for (size_t n = 1; n <= flushes; ++n) faults.push_back({"inject=fsync:error=EIO:when=" + std::to_string(n), false});
  // The journal's removal: failed, the journal must never undo the finished
  // edit; killed just before, the next run may take either state.
  // Only the removals of the journal itself: where a rename cannot refuse
  // to replace, naming a new file also unlinks its temporary.
  size_t n = 0;
  std::stringstream trace(read_whole_file(log));
  for (std::string line; std::getline(trace, line);) {
    if (line.find("unlink(") == std::string::npos) continue;
    ++n;
    if (line.find(".tfg-undo\"") == std::string::npos) continue;
    faults.push_back({"inject=unlink:error=EIO:when=" + std::to_string(n), false});
    faults.push_back({"inject=unlink:signal=SIGKILL:when=" + std::to_string(n), true});
  }
  for (const Fault &fault : faults) {
    SCOPED_TRACE(fault.injection);
    path = sample.fresh_copy(name);
    ToolResult r = run_program(tfg_under_strace(fault.injection, "/dev/null", edit_args(c, path)));
    // A flush that fails once the file holds the change (the folder after
    // the journal's removal) leaves a finished edit, said as a warning.
    bool complete_with_warning = !fault.killed && r.exit_code == 0;
    if (fault.killed) {
      EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    } else if (complete_with_warning) {
      EXPECT_NE(r.out.find("== Warning: file " + path + " was changed"), std::string::npos) << r.out;
      EXPECT_TRUE(is_finished_edit(bytes_of_file(path), finished, sample.original));
    } else {
      EXPECT_EQ(r.exit_code, 4) << r.out;
      EXPECT_NE(r.out.find("The change of file " + path + " was "), std::string::npos) << r.out;
    }
    if (!fault.killed) {
      EXPECT_NE(r.err.find("tfg: "), std::string::npos) << r.err;
    }
    ToolResult next = run_tfg({"-E", "-i", path});
    EXPECT_EQ(next.exit_code, 0) << next.out;
    std::vector<uint8_t> now = bytes_of_file(path);
    if (complete_with_warning) {
      EXPECT_TRUE(is_finished_edit(now, finished, sample.original)) << next.out;
    }
    EXPECT_TRUE(now == sample.original || is_finished_edit(now, finished, sample.original)) << next.out;
    EXPECT_EQ(access(journal_path(path.c_str()).c_str(), F_OK), -1) << "no journal stays behind";
  }
}

TEST(CrashSafety, EveryWriteFailedOrKilledLeavesTheOriginalOrTheEdit) {
  if (!strace_injects()) GTEST_SKIP() << "strace cannot inject faults here (no ptrace); fault tests skipped";
  Sample sample;
  std::vector<EditCase> cases = edit_cases(sample);
  // The runs mostly wait on the tracer and the disk: a few edits at a time.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      for (size_t i = next++; i < cases.size(); i = next++) run_faults(sample, cases[i], "edit" + std::to_string(i) + ".img");
    });
  for (std::thread &worker : workers) worker.join();
}

// A file that another process holds (an edit in progress) is skipped with
// exit code 4 and left as it is, by an edit and by a listing alike; the
// other files of the run are still done.
TEST(CrashSafety, LockedFileIsSkippedNeverWaitedOn) {
  Sample sample;
  std::string held = sample.fresh_copy("held.img"), free_file = sample.fresh_copy("free.img");
  for (int how : {LOCK_EX, LOCK_SH}) {
    int descriptor = open(held.c_str(), O_RDONLY);
    ASSERT_EQ(flock(descriptor, how), 0);
    ToolResult r = run_tfg({"-E", "-w", "-p", "30", held, free_file}, "", "C", "", 20);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_NE(r.out.find("File " + held + " is in use by another program, skipped.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(bytes_of_file(held) == sample.original);
    EXPECT_FALSE(bytes_of_file(free_file) == sample.original) << "the other file is still edited";
    if (how == LOCK_EX) {
      r = run_tfg({"-E", "-i", held}, "", "C", "", 20);
      EXPECT_EQ(r.exit_code, 4);
    }
    close(descriptor);
    free_file = sample.fresh_copy("free.img");
  }
}

// Two edits started together: each either finishes or is refused (locked,
// or the file changed since it read it), and the file is exactly one of
// them applied, or both one after the other, never a mix.
TEST(CrashSafety, ConcurrentEditsNeverMix) {
  Sample sample;
  std::string path = sample.fresh_copy("both.img");
  std::string only_labels = sample.fresh_copy("labels.img"), only_priority = sample.fresh_copy("priority.img");
  std::string labels_then_priority = sample.fresh_copy("lp.img"), priority_then_labels = sample.fresh_copy("pl.img");
  run_tfg({"-E", "-w", "-L", only_labels});
  run_tfg({"-E", "-w", "-p", "30", only_priority});
  run_tfg({"-E", "-w", "-L", labels_then_priority});
  run_tfg({"-E", "-w", "-p", "30", labels_then_priority});
  run_tfg({"-E", "-w", "-p", "30", priority_then_labels});
  run_tfg({"-E", "-w", "-L", priority_then_labels});
  std::vector<std::vector<uint8_t>> allowed = {bytes_of_file(only_labels), bytes_of_file(only_priority),
                                               bytes_of_file(labels_then_priority), bytes_of_file(priority_then_labels)};
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    path = sample.fresh_copy("both.img");
    // A new modification time, whatever the clock's granularity.
    usleep(20000);
    std::string script = "'" + std::string(TFG_BINARY) + "' -E -w -L '" + path + "' >/dev/null 2>&1 & a=$!; '" +
                         TFG_BINARY + "' -E -w -p 30 '" + path + "' >/dev/null 2>&1; b=$?; wait $a; echo $? $b";
    FILE *pipe = popen(script.c_str(), "r");
    int first = -1, second = -1;
    ASSERT_EQ(fscanf(pipe, "%d %d", &first, &second), 2);
    pclose(pipe);
    EXPECT_TRUE((first == 0 || first == 4) && (second == 0 || second == 4)) << first << " " << second;
    std::vector<uint8_t> now = bytes_of_file(path);
    bool one_of = false;
    for (const auto &a : allowed) one_of = one_of || a == now;
    EXPECT_TRUE(one_of) << "round " << round << ": exit codes " << first << " " << second;
    if (first == 4 || second == 4) {
      ++refused;
      EXPECT_FALSE(now == allowed[2] || now == allowed[3]) << "a refused edit changed nothing";
    }
  }
  RecordProperty("refused", refused);
}

// A file replaced (renamed over, as a join writing it would) between the
// analysis and the edit is refused and left as the replacement. strace holds
// the run at its second lock (the update's), after the update has opened the
// old file, while the file is replaced.
TEST(CrashSafety, FileReplacedBetweenAnalysisAndEditIsRefused) {
  if (!strace_injects()) GTEST_SKIP() << "strace cannot inject faults here (no ptrace); test skipped";
  Sample sample;
  std::string path = sample.fresh_copy("replaced.img");
  std::string other = sample.fresh_copy("other.img");
  run_tfg({"-E", "-w", "-m", "Another file", other});
  std::vector<uint8_t> replacement = bytes_of_file(other);
  std::string script = "strace -qq -o /dev/null -E " + std::string(kNoLeakCheck) + " -e trace=flock -e 'inject=flock:delay_enter=2000000:when=2' '" +
                       std::string(TFG_BINARY) + "' -E -w -p 30 '" + path + "' > '" + sample.dir.file("out") +
                       "' 2>&1 & a=$!; sleep 0.8; mv '" + other + "' '" + path + "'; wait $a; echo $?";
  FILE *pipe = popen(script.c_str(), "r");
  int code = -1;
  ASSERT_EQ(fscanf(pipe, "%d", &code), 1);
  pclose(pipe);
  std::string out = read_whole_file(sample.dir.file("out"));
  EXPECT_EQ(code, 4) << out;
  EXPECT_NE(out.find("File " + path + " was replaced or changed since it was read, skipped.\n"), std::string::npos)
      << out;
  EXPECT_TRUE(bytes_of_file(path) == replacement);
}

// A file whose name is as long as a name may be is still edited: the
// journal's name is shortened to fit, and nothing stays behind.
TEST(CrashSafety, LongestFileNameStillGetsItsJournal) {
  Sample sample;
  std::string path = sample.dir.file(std::string(251, 'n') + ".img");
  write_whole_file(path, std::string(sample.original.begin(), sample.original.end()));
  ToolResult r = run_tfg({"-E", "-w", "-p", "30", path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(bytes_of_file(path) == sample.original);
  EXPECT_LE(journal_path(path.c_str()).size() - sample.dir.path.size() - 1, 255u);
  EXPECT_EQ(folder_names(sample.dir.path).size(), 2u) << "the file and the TYP of the sample only";
}

// An edit killed just before its journal goes, then a join writes a new
// file under the name: the journal of the old file never touches the new
// one, and neither does a later listing.
TEST(CrashSafety, JournalOfAKilledEditNeverTouchesTheFileThatReplacedIt) {
  if (!strace_injects()) GTEST_SKIP() << "strace cannot inject faults here (no ptrace); test skipped";
  Sample sample;
  std::string path = sample.fresh_copy("g.img");
  ToolResult r = run_program(tfg_under_strace("inject=unlink:signal=SIGKILL:when=1", "/dev/null",
                                              {"-E", "-w", "-m", "Killed", path}));
  ASSERT_EQ(r.exit_code, 128 + SIGKILL);
  ASSERT_EQ(access(journal_path(path.c_str()).c_str(), F_OK), 0) << "the kill leaves the journal";
  r = run_tfg({"-E", "-j", "-o", path, test_data("12340001.img"), test_data("12340003.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<uint8_t> joined = bytes_of_file(path);
  r = run_tfg({"-E", "-i", path});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("restored"), std::string::npos) << r.out;
  EXPECT_TRUE(bytes_of_file(path) == joined);
}

#endif  // _WIN32
