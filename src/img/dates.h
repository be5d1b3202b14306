// The run timestamp: the one date every file a run writes or changes stores.
//
// Containers keep it at 0x39 of the header in 7 bytes (year u16, month, day,
// hour, minute, second) with the update month and year (since 1900) at 0x0A
// and 0x0B; other files keep the same 7 bytes where their format asks.
#pragma once

#include <cstdint>

// The UTC date and time of the run, taken once at start-up.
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
