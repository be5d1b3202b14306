// The run date that every written file carries: the clock's, or a fixed one
// when SOURCE_DATE_EPOCH asks for reproducible files.
#include <gtest/gtest.h>

#include <ctime>

#include "edit_helpers.h"

namespace {

// The seven date bytes at 0x39 of a container header: year, month, day,
// hour, minute, second.
struct Stamp {
  int year, month, day, hour, minute, second;
  bool operator==(const Stamp &o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second;
  }
};

Stamp stamp_of(const std::vector<uint8_t> &header) {
  return Stamp{header[0x39] | header[0x3A] << 8, header[0x3B], header[0x3C], header[0x3D], header[0x3E], header[0x3F]};
}

Stamp joined_with(const char *epoch) {
  TempDir dir;
  std::string out = dir.file("joined.img");
  std::string date = epoch != nullptr ? "SOURCE_DATE_EPOCH=" + std::string(epoch) : "SOURCE_DATE_EPOCH";
  ToolResult r = run_process({TFG_BINARY, "-E", "-j", "-o", out, test_data("12340001.img")},
                             ProcessSetup{"", {"LC_ALL=C", date}, "", 0});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return stamp_of(bytes_of_file(out));
}

}  // namespace

TEST(RunDate, SourceDateEpochFixesTheDateOfWrittenFiles) {
  for (int64_t seconds : {int64_t{0}, int64_t{951782400}, int64_t{1765000000}, int64_t{4107542399}}) {
    SCOPED_TRACE(seconds);
    time_t t = (time_t)seconds;
    struct tm utc = utc_time(t);
    Stamp expected{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
    EXPECT_TRUE(joined_with(std::to_string(seconds).c_str()) == expected);
  }
  // Anything but whole seconds in range leaves the clock's date.
  for (const char *bad : {"", "12a", "-5", "999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_GE(joined_with(bad).year, 2026);
  }
}
