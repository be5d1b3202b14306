// What a failed, interrupted or refused run leaves behind: never a partial
// output, never a destroyed earlier one, never a stray temporary; and the
// inputs that cannot be containers are refused instead of misread.
// POSIX only (signals, strace, mounts, permission bits): empty on Windows.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "fixture.h"
#include "java_check.h"
#include "handshake.h"
#include "tool_runner.h"

namespace {


std::string bytes_text(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> filled(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)(seed + i * 31 + i / 251);
  return data;
}

}  // namespace

TEST(SafeOutput, FailedJoinKeepsTheEarlierOutputWhole) {
  std::string dir = make_temp_dir();
  // The last block of the input is cut short: the analysis accepts it, the copy fails.
  std::string input = read_whole_file(test_data("mapset.img"));
  write_whole_file(dir + "/cut.img", input.substr(0, input.size() - 400));
  const std::string earlier = "the map that is on the unit";
  write_whole_file(dir + "/gmapsupp.img", earlier);

  ToolResult r = run_tfg({"-E", "-j", "-o", dir + "/gmapsupp.img", dir + "/cut.img"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.out.find("Read error, file " + dir + "/cut.img.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(read_whole_file(dir + "/gmapsupp.img") == earlier);
  EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"cut.img", "gmapsupp.img"}));

  // Without an earlier output, nothing is left at all.
  r = run_tfg({"-E", "-j", "-o", dir + "/new.img", dir + "/cut.img"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"cut.img", "gmapsupp.img"}));
}

TEST(SafeOutput, FullFileSystemKeepsTheEarlierOutputAndNamesTheReason) {
  std::string dir = make_temp_dir();
  std::string card = dir + "/card";
  make_folder(card);
  if (mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a small file system here";

  FixtureLayout layout;
  std::vector<uint8_t> rgn = filled(1500 * 1024, 5);
  std::vector<uint8_t> head = common_header_subfile("RGN", 29, 29);
  std::copy(head.begin(), head.end(), rgn.begin());
  layout.subfiles = {{"00000042", "RGN", rgn}};
  FixtureContainer c = build_fixture(layout);
  write_whole_file(dir + "/big.img", bytes_text(c.bytes));
  std::string earlier(300 * 1024, 'E');
  write_whole_file(card + "/gmapsupp.img", earlier);

  ToolResult r = run_tfg({"-E", "-j", "-o", card + "/gmapsupp.img", dir + "/big.img"});
  std::vector<std::string> left = folder_names(card);
  std::string kept = read_whole_file(card + "/gmapsupp.img");
  umount(card.c_str());

  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.out.find("Write error, file " + card + "/gmapsupp.img.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "tfg: " + card + "/gmapsupp.img: No space left on device\n");
  EXPECT_TRUE(kept == earlier);
  EXPECT_EQ(left, std::vector<std::string>{"gmapsupp.img"});
}

// A join of many small maps under -v prints a line a map; with standard
// output a pipe nobody reads, the run blocks half-way with its temporary
// open. An interrupt then must leave nothing, and what was printed up to
// then must have gone out line by line.
TEST(SafeOutput, InterruptedJoinLeavesNoFileAndItsLinesGotOut) {
  std::string dir = make_temp_dir();
  FixtureLayout layout;
  for (int i = 0; i < 3000; ++i) {
    char name[9];
    snprintf(name, sizeof name, "%08d", 10000 + i);
    layout.subfiles.push_back({name, "RGN", common_header_subfile("RGN", 29, 100)});
  }
  write_whole_file(dir + "/many.img", bytes_text(build_fixture(layout).bytes));
  std::string out_dir = dir + "/out";
  make_folder(out_dir);

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], 1);
    close(pipe_ends[0]);
    setenv("LC_ALL", "C", 1);
    alarm(600);  // never outlive a test that went wrong
    execl(TFG_BINARY, TFG_BINARY, "-E", "-v", "-j", "-o", (out_dir + "/all.img").c_str(), (dir + "/many.img").c_str(),
          (char *)nullptr);
    _exit(127);
  }
  close(pipe_ends[1]);

  // Wait until the pipe is full and the temporary exists: the join is
  // blocked on its console, half-way.
  int status = 0;
  bool blocked = wait_for_child_state(pid, [&] {
    int queued = 0;
    ioctl(pipe_ends[0], FIONREAD, &queued);
    return queued >= 60000 && folder_names(out_dir).size() == 1;
  }, &status);
  std::vector<std::string> during = folder_names(out_dir);
  if (blocked) kill(pid, SIGINT);
  std::string printed;
  char buffer[65536];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, (size_t)n);
  close(pipe_ends[0]);
  if (blocked) waitpid(pid, &status, 0);

  ASSERT_TRUE(blocked) << "the join did not block half-way";
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind(".all.img.tfg-", 0), 0u) << during[0];
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(folder_names(out_dir), std::vector<std::string>{});
  // Whole lines only: each one left the program when it was complete.
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_NE(printed.find("Writing: maps MPC\nfile "), std::string::npos);
}

// Every command's outputs, not only the join's: a file the run reads is
// never replaced by one it writes (however the name is spelled).
TEST(SafeOutput, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    std::string input;  // as placed in the folder
    std::string source;
    std::vector<std::string> args;
  } cases[] = {
      {"12340001.mp", "12340001.img", {"-k"}},
      {"split.lst", "12340003.img", {"-s", "-t"}},
      {"mapset.tdb", "12340003.img", {"-S", "-f", "1", "-m", "Set"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    std::string dir = make_temp_dir();
    std::string input = dir + "/" + c.input;
    std::string bytes = read_whole_file(test_data(c.source));
    write_whole_file(input, bytes);
    std::vector<std::string> args = {"-E"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", dir + "/.", input});
    ToolResult r = run_tfg(args);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_NE(r.out.find("Output file is one of the input files, file " + dir + "/./" + c.input + ".\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(read_whole_file(input) == bytes);
    for (const std::string &name : folder_names(dir)) EXPECT_EQ(name.find(".tfg-"), std::string::npos) << name;
  }
}

// Renaming over a FIFO or a device would put a plain file in place of the
// node; the output is refused before anything is written.
TEST(SafeOutput, AnOutputThatIsNoRegularFileIsRefused) {
  std::string dir = make_temp_dir();
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", (dir + "/device").c_str()), 0);
  for (const char *name : {"fifo", "device"}) {
    SCOPED_TRACE(name);
    std::string path = dir + "/" + name;
    ToolResult r = run_tfg({"-E", "-j", "-o", path, test_data("12340003.img")}, "", "C", "", 20);
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_NE(r.out.find("Create output file error, file " + path + ".\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "tfg: " + path + ": Not a regular file\n");
  }
  struct stat status;
  ASSERT_EQ(lstat((dir + "/fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  ASSERT_EQ(lstat((dir + "/device").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"device", "fifo"}));
}

// A size limit (ulimit -f) and a console pipe closed early no longer end
// the run by a signal: the failed writes are reported, the run ends with 4
// and leaves no temporary.
TEST(SafeOutput, SizeLimitAndClosedPipeAreWriteErrors) {
  std::string dir = make_temp_dir();
  std::string out = dir + "/out";
  make_folder(out);
  int status = 0;
  std::string printed = run_capturing("sh -c \"ulimit -f 20; exec '" + std::string(TFG_BINARY) + "' -E -j -o '" + out +
                                          "/all.img' '" + test_data("mapset.img") + "'\" 2>&1",
                                      &status);
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 4) << printed;
  EXPECT_NE(printed.find("Write error, file " + out + "/all.img.\ntfg: " + out + "/all.img: File too large\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(folder_names(out), std::vector<std::string>{});

  // Standard output is a pipe whose reader has gone.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  std::string err_path = dir + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], 1);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    setenv("LC_ALL", "C", 1);
    alarm(60);
    execl(TFG_BINARY, TFG_BINARY, "-E", "-v", "-j", "-o", (out + "/all.img").c_str(), test_data("mapset.img").c_str(),
          (char *)nullptr);
    _exit(127);
  }
  close(pipe_ends[1]);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(read_whole_file(err_path),
            "Write error, file <standard output>.\ntfg: <standard output>: Broken pipe\n");
  for (const std::string &name : folder_names(out)) EXPECT_EQ(name.find(".tfg-"), std::string::npos) << name;
}

// The temporary beside an output of 248 to 255 bytes must itself stay a
// name the folder can hold.
TEST(SafeOutput, LongestOutputNamesStillWork) {
  std::string dir = make_temp_dir();
  for (size_t length : {248u, 251u, 255u}) {
    SCOPED_TRACE(length);
    std::string name = std::string(length - 4, 'n') + ".img";
    ToolResult r = run_tfg({"-E", "-j", "-o", dir + "/" + name, test_data("12340003.img")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{name});
    unlink((dir + "/" + name).c_str());
  }
}

TEST(InputRefusal, OnlyRegularFilesAreInputs) {
  std::string dir = make_temp_dir();
  std::string fifo = dir + "/pipe.img";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  make_folder((dir + "/folder.img"));
  struct Case {
    std::string path, out, err;
  } cases[] = {
      {fifo, "Open error, file " + fifo + ".\n", "tfg: " + fifo + ": Not a regular file\n"},
      // A folder may be a map bundle; one that is not is refused as such.
      {dir + "/folder.img",
       "Not a map bundle (a .gmap folder with Info.xml and maps), folder " + dir + "/folder.img.\n", ""},
  };
  for (const Case &c : cases) {
    // A FIFO without a writer once made the run wait forever.
    ToolResult r = run_tfg({"-E", "-i", c.path}, "", "C", "", 20);
    EXPECT_EQ(r.exit_code, 2) << c.path;
    EXPECT_EQ(r.out, kBanner + c.out) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
  }
}

TEST(InputRefusal, SeparateDataFileOfFourGigabytesOrMore) {
  std::string dir = make_temp_dir();
  std::string typ = read_whole_file(test_data("sample.typ"));
  struct Case {
    uint64_t size;
    int exit_code;
  } cases[] = {{(1ull << 32) - 1, 0}, {1ull << 32, 2}, {(1ull << 32) + 200, 2}};
  for (const Case &c : cases) {
    std::string path = dir + "/big.typ";
    write_whole_file(path, typ);
    ASSERT_EQ(truncate(path.c_str(), (off_t)c.size), 0);
    ToolResult r = run_tfg({"-E", "-i", path});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.size;
    if (c.exit_code == 2)
      EXPECT_EQ(r.out, kBanner + "Data file of 4 GiB or more, file " + path + ".\n") << c.size;
    else
      EXPECT_NE(r.out.find("length 4294967295"), std::string::npos) << r.out;
    unlink(path.c_str());
  }
}

TEST(InputRefusal, EmptyOutputNameIsAMissingOne) {
  ToolResult r = run_tfg({"-E", "-j", "-o", "", test_data("12340001.img")});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out.substr(r.out.size() - 26), "Output file name missing.\n");
}

#endif  // _WIN32
