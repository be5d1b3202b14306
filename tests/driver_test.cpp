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
