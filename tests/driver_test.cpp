#include <gtest/gtest.h>

#include "tool_runner.h"

// The run's outcome before any command: exit codes and their messages.
struct DriverCase {
  std::vector<std::string> args;
  int exit_code;
  std::string last_line;
};

TEST(Driver, ExitCodesBeforeAnyCommand) {
  std::string img = test_data("12340003.img");
  const DriverCase cases[] = {
      {{"-E", img}, 0, "Nothing to do, use command -j, -s, -S, -g, -G, -w."},
      {{"-E", "-v"}, 3, "Input files missing."},
      {{"-E", "-j", img}, 3, "Output file name missing."},
      {{"-E", "-w", "-f", "1", img}, 3, "No changes for option -w."},
      {{"-E", "-w", "-p", "255", img}, 3, "No changes for option -w."},
      {{"-E", "/nonexistent/a.img"}, 2, "Open error, file /nonexistent/a.img."},
  };
  for (const DriverCase &c : cases) {
    ToolResult r = run_tfg(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back();
    std::string out = r.out;
    ASSERT_FALSE(out.empty());
    out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.last_line) << c.args.back();
    EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
  }
}

// The first unreadable input ends the run before any listing or command.
TEST(Driver, FirstUnreadableInputStopsTheRun) {
  std::string dir = make_temp_dir();
  write_whole_file(dir + "/broken.img", std::string(100, 'x'));
  ToolResult r = run_tfg({"-E", "-i", test_data("12340003.img"), dir + "/broken.img", dir + "/never.img"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, kBanner + "Wrong header (DSKIMG GARMIN), file " + dir + "/broken.img.\n");
}

TEST(Driver, WarningsEndASuccessfulRunWithTheirLine) {
  std::string dir = make_temp_dir();
  std::string bytes = read_whole_file(test_data("12340003.img"));
  // The RGN subfile claims more bytes than its blocks hold.
  bytes[0x600 + 12] = (char)0xFF;
  bytes[0x600 + 13] = (char)0x1F;
  write_whole_file(dir + "/cut.img", bytes);
  ToolResult r = run_tfg({"-E", "-i", dir + "/cut.img"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("Wrong FAT for subfile 12340003RGN, file " + dir + "/cut.img.\n", kBanner.size()),
            kBanner.size());
  std::string tail = "\nThere were warnings, result can be faulty.\n";
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.out.find("Nothing to do"), std::string::npos);
}

TEST(Driver, LanguageComesFromTheLocale) {
  ToolResult polish = run_tfg({"-v"}, "", "pl_PL.UTF-8");
  EXPECT_EQ(polish.exit_code, 3);
  EXPECT_NE(polish.out.find("Brak plikow wejsciowych.\n"), std::string::npos);
  ToolResult english = run_tfg({"-v"}, "", "de_DE.UTF-8");
  EXPECT_NE(english.out.find("Input files missing.\n"), std::string::npos);
  ToolResult chosen = run_tfg({"-E", "-v"}, "", "pl_PL");
  EXPECT_NE(chosen.out.find("Input files missing.\n"), std::string::npos);
}

// A Polish user on a UTF-8 console reads UTF-8 even without the locale installed.
TEST(Driver, PolishTemplatesFollowTheConsoleCodeSet) {
  if (!kTextBytesFollowLocale) GTEST_SKIP() << "Polish bytes follow the console's code page here";
  ToolResult utf8 = run_tfg({"-j", "-b", "3"}, "", "pl_PL.UTF-8");
  EXPECT_EQ(utf8.out, kBanner + "Zły rozmiar bloku 3.\n");
  ToolResult plain = run_tfg({"-j", "-b", "3"}, "", "pl_PL");
  EXPECT_EQ(plain.out, kBanner + "Z\xb3y rozmiar bloku 3.\n");
}

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Standard output is a pipe whose reader has gone (`tfg -i x.img | head`):
// a run that only reads ends quietly, one that writes files says why its
// console lines were lost. Both end with 4, as any run whose output was cut.
TEST(Driver, ClosedPipeIsQuietOnlyForRunsThatOnlyRead) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"-E", "-i", "-v", test_data("mapset.img")}, ""},
      {{"-E", "-K", "-v", test_data("mapset.img")}, ""},
      {{"-E", "-v", "-j", "-o", dir.file("all.img"), test_data("mapset.img")},
       "Write error, file <standard output>.\ntfg: <standard output>: Broken pipe\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    std::string err_path = dir.file("err");
    std::vector<char *> argv{(char *)TFG_BINARY};
    for (const std::string &a : c.args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(ends[1], 1);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      setenv("LC_ALL", "C", 1);
      execv(TFG_BINARY, argv.data());
      _exit(127);
    }
    close(ends[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(read_whole_file(err_path), c.err);
  }
}
#endif
