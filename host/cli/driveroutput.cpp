// CSV fields and table rows of the driver's output.
#include "cli/driveroutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace host {

void PaceOutput() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last{};  // the first line goes out at once
  Clock::time_point now = Clock::now();
  if (now - last < std::chrono::milliseconds(100)) return;
  std::fflush(stdout);
  last = now;
}

std::string CsvField(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

RowPicker RowPicker::ByIndex(size_t expected, int rows) {
  RowPicker picker;
  const size_t gaps = static_cast<size_t>(std::max(1, rows - 1));
  picker.every_ = expected > 1 ? std::max<size_t>(1, (expected - 1 + gaps - 1) / gaps) : 1;
  return picker;
}

RowPicker RowPicker::ByTime(double from, double to, int rows) {
  RowPicker picker;
  picker.byTime_ = true;
  picker.from_ = from;
  picker.to_ = to;
  picker.gaps_ = std::max(1, rows - 1);
  return picker;
}

bool RowPicker::Take(size_t index, double t) {
  if (!byTime_) return index % every_ == 0;
  if (index == 0) {
    next_ = 1;
    return true;
  }
  const double span = to_ - from_;
  if (!(span != 0) || !std::isfinite(span)) return false;
  const double share = (t - from_) / span * gaps_;  // in gaps, growing with the run
  if (!(share >= next_ - 1e-9)) return false;  // rounding of t at a row's time
  next_ = std::floor(share) + 1;
  return true;
}

}  // namespace host
