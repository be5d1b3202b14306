#include "img/dates.h"

#include <cstdlib>
#include <cstring>

#include "io/bytes.h"
#include "platform/platform.h"

RunTimestamp g_run_time;

namespace {

// The UTC calendar date of seconds since 1970 (the proleptic Gregorian
// calendar, by whole 400-year eras).
CalendarTime calendar_of(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  days += 719468;
  int64_t era = days / 146097;
  int64_t day_of_era = days - era * 146097;
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t month_index = (5 * day_of_year + 2) / 153;
  int day = (int)(day_of_year - (153 * month_index + 2) / 5 + 1);
  int month = (int)(month_index < 10 ? month_index + 3 : month_index - 9);
  int year = (int)(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return CalendarTime{year, month, day, (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60)};
}

// SOURCE_DATE_EPOCH, the variable by which builds ask for reproducible
// files: whole seconds since 1970, up to the end of year 9999.
bool fixed_run_time(int64_t *seconds) {
  const char *text = getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || text[0] == 0 || strlen(text) > 12) return false;
  int64_t value = 0;
  for (const char *c = text; *c != 0; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
  }
  if (value > 253402300799LL) return false;
  *seconds = value;
  return true;
}

}  // namespace

void take_run_timestamp() {
  // A run asked for reproducible files stamps them with the date given.
  int64_t fixed = 0;
  CalendarTime utc = fixed_run_time(&fixed) ? calendar_of(fixed) : utc_now();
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
