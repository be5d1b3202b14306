// The process entry: banner, run timestamp, language, parsing, reading every
// input, the listing, the one command of the run and its exit code.
#pragma once

#include <cstdint>

// Exit codes.
constexpr int EXIT_OK = 0;
constexpr int EXIT_COMMAND_LINE = 1;
constexpr int EXIT_UNREADABLE_INPUT = 2;
constexpr int EXIT_MISSING = 3;
constexpr int EXIT_COMMAND_FAILED = 4;

// The UTC date and time of the run, taken once at start-up; every date the
// tool stores is this one.
struct RunTimestamp {
  uint16_t year;  // full year, such as 2011
  uint8_t month;  // 1 to 12
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t zero;
};

extern RunTimestamp g_run_time;

void take_run_timestamp();
// The run timestamp in the 7 bytes files keep a date in: year (16 bits, low
// byte first), month, day, hour, minute, second.
void put_run_timestamp(uint8_t *at);
// The dates of a container header a writer creates or rewrites: the update
// month and year at 0x0A and 0x0B, the run timestamp at 0x39.
void put_header_date(uint8_t *header);
int run_tool(int argc, char **argv);
