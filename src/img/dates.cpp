#include "img/dates.h"

#include "io/bytes.h"
#include "platform/platform.h"

RunTimestamp g_run_time;

void take_run_timestamp() {
  CalendarTime utc = utc_now();
  g_run_time = RunTimestamp{(uint16_t)utc.year, (uint8_t)utc.month, (uint8_t)utc.day,
                            (uint8_t)utc.hour,  (uint8_t)utc.minute, (uint8_t)utc.second, 0};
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
