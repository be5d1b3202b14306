#include "img/dates.h"

#include <ctime>

#include "io/bytes.h"

RunTimestamp g_run_time;

void take_run_timestamp() {
  tzset();
  time_t now = time(nullptr);
  struct tm utc = {};
  gmtime_r(&now, &utc);
  g_run_time = RunTimestamp{(uint16_t)(utc.tm_year + 1900), (uint8_t)(utc.tm_mon + 1), (uint8_t)utc.tm_mday,
                            (uint8_t)utc.tm_hour, (uint8_t)utc.tm_min, (uint8_t)utc.tm_sec, 0};
}

void put_run_timestamp(uint8_t *at) {
  put_u16(at, 0, g_run_time.year);
  at[2] = g_run_time.month;
  at[3] = g_run_time.day;
  at[4] = g_run_time.hour;
  at[5] = g_run_time.minute;
  at[6] = g_run_time.second;
}

void put_header_date(uint8_t *header) {
  header[0x0A] = g_run_time.month;
  header[0x0B] = (uint8_t)(g_run_time.year - 1900);
  put_run_timestamp(header + 0x39);
}
