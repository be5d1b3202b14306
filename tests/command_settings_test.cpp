// Each command takes its settings as a value and keeps nothing from one run
// to the next: two runs in one process with different settings write what
// two runs of the tool with the matching options write.
#include <gtest/gtest.h>

#include <functional>

#include "img/dates.h"
#include "mapsource/mapset.h"
#include "mapsource/mapset_command.h"
#include "mapsource_fixture.h"
#include "split/split_maps.h"
#include "split_helpers.h"
#include "write/join.h"

namespace {

// The date both kinds of run stamp their files with.
const char kFixedDate[] = "SOURCE_DATE_EPOCH=1700000000";
const RunTimestamp kFixedTime = {2023, 11, 14, 22, 13, 20, 0};

ToolResult run_tool_fixed(std::vector<std::string> args) {
  args.insert(args.begin(), TFG_BINARY);
  return run_process(args, ProcessSetup{"", {"LC_ALL=C", kFixedDate}, "", 0});
}

struct CommandRun {
  std::string name;
  std::vector<std::string> options;  // of the tool's run, before -o and the inputs
  // The same run in this process, into `out` (a folder, or the joined file).
  std::function<int(InputFile *head, const std::string &out)> run;
  bool joins;  // `out` is one file, else a folder
};

TEST(CommandSettings, TwoRunsInOneProcessWriteWhatTwoRunsOfTheToolWrite) {
  auto split = [](SplitKind kind, bool verbose, bool list) {
    return [=](InputFile *head, const std::string &out) {
      SplitSettings settings;
      settings.kind = kind;
      settings.output_folder = out;
      settings.verbose = verbose;
      settings.list = list;
      return split_command(head, settings);
    };
  };
  auto join = [](const char *mapset_name, bool short_header, uint32_t family_id) {
    return [=](InputFile *head, const std::string &out) {
      JoinSettings settings;
      settings.output_name = out.c_str();
      settings.mapset_name = mapset_name;
      settings.container.short_header = short_header;
      settings.container.ids_given = family_id != 0;
      settings.container.family_id = family_id;
      settings.container.product_id = family_id != 0 ? 1 : 0;
      return join_command(head, settings);
    };
  };
  auto mapset = [](const char *files_name, const char *mapset_name, bool empty_dem) {
    return [=](InputFile *head, const std::string &out) {
      MapsetSettings settings = mapsource_options(out);
      settings.files_name = files_name;
      settings.split.mapset_name = mapset_name;
      settings.split.ids_given = true;
      settings.split.family_id = 1234;
      settings.split.product_id = 1;
      settings.empty_dem = empty_dem;
      return mapset_command(head, settings);
    };
  };
  // Each pair differs in the options a global would carry over: the output
  // folder, the kind of split, -v, -t, -m, -h, -f, -n, -q (the tiles name no Family ID and no mapset: -S is given both).
  const std::vector<std::pair<CommandRun, CommandRun>> pairs = {
      {{"maps", {"-s"}, split(SplitKind::maps, false, false), false},
       {"subfiles -v -t", {"-g", "-v", "-t"}, split(SplitKind::subfiles, true, true), false}},
      {{"join", {"-j", "-m", "First"}, join("First", false, 0), true},
       {"join -h -f", {"-j", "-h", "-m", "Second", "-f", "77"}, join("Second", true, 77), true}},
      {{"mapset", {"-S", "-f", "1234", "-m", "One", "-n", "one"}, mapset("one", "One", false), false},
       {"mapset -q", {"-S", "-f", "1234", "-m", "Two", "-n", "two", "-q"},
        mapset("two", "Two", true), false}},
  };
  TempDir dir;
  for (const auto &[first, second] : pairs) {
    for (const CommandRun *run : {&first, &second}) {
      std::string tool = dir.file(run->name + " tool"), here = dir.file(run->name + " here");
      std::vector<std::string> args = run->options;
      args.insert(args.end(), {"-o", tool, test_data("12340001.img"), test_data("12340003.img")});
      ToolResult result = run_tool_fixed(args);
      ASSERT_EQ(result.exit_code, 0) << run->name << "\n" << result.out;
    }
    // Both in one process, one after the other.
    g_run_time = kFixedTime;
    g_english = true;
    for (const CommandRun *run : {&first, &second}) {
      InputFile *head = sample_tile_inputs({"12340001.img", "12340003.img"});
      ASSERT_NE(head, nullptr);
      testing::internal::CaptureStdout();
      int done = run->run(head, dir.file(run->name + " here"));
      std::string printed = testing::internal::GetCapturedStdout();
      ASSERT_EQ(done, 1) << run->name << "\n" << printed;
    }
    for (const CommandRun *run : {&first, &second}) {
      std::string tool = dir.file(run->name + " tool"), here = dir.file(run->name + " here");
      if (run->joins) {
        EXPECT_EQ(bytes_of_file(here), bytes_of_file(tool)) << run->name;
      } else {
        EXPECT_FALSE(tree_of(here).empty()) << run->name;
        EXPECT_EQ(tree_of(here), tree_of(tool)) << run->name;
        std::map<std::string, std::vector<uint8_t>> made = tree_bytes(here), expected = tree_bytes(tool);
        for (const auto &[name, bytes] : made)
          EXPECT_TRUE(bytes == expected[name]) << run->name << ": " << name << " differs";
      }
    }
  }
}

}  // namespace
