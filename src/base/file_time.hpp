#pragma once

#include <cstdint>

namespace tolmark {

// FILETIME: 100-nanosecond intervals since 1601-01-01, in UTC here.
struct file_time {
  std::uint32_t dw_low_date_time;
  std::uint32_t dw_high_date_time;
};

// SYSTEMTIME.
struct system_time {
  std::uint16_t w_year, w_month, w_day_of_week, w_day, w_hour, w_minute, w_second, w_milliseconds;
};

}  // namespace tolmark
