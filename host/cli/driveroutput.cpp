// CSV fields, table rows and the shared lines of the driver's output.
#include "cli/driveroutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "loader.h"
#include "run/compiledformats.h"

namespace host {

int Refuse(const std::string &text) {
  std::fprintf(stderr, "morvhost: %s\n", text.c_str());
  LibraryUnlockAll();
  return 1;
}

std::string PointsDone(size_t points, long evaluations) {
  return std::to_string(points) + (points == 1 ? " point, " : " points, ") +
         std::to_string(evaluations) + " right-hand-side evaluations";
}

void PrintRunEnd(const std::vector<Report> &reports, const std::vector<std::string> &messages,
                 const std::string &summary) {
  for (const auto &r : reports) std::printf("Report %u: %s\n", r.code, r.text.c_str());
  for (const auto &m : messages) std::printf("Message: %s\n", m.c_str());
  std::printf("%s\n", summary.c_str());
}

void SayRunFailed(const std::vector<std::string> &messages, const std::string &summary) {
  std::fflush(stdout);
  for (const auto &m : messages) std::fprintf(stderr, "morvhost: %s\n", m.c_str());
  std::fprintf(stderr, "morvhost: %s\n", summary.c_str());
}

bool BuildCompiledSystem(const char *path, const CompiledBuild &build, std::string *error) {
  CompiledSystem compiled;
  std::string note;
  // What a build tells before it starts and while it runs.
  SetBuildProgress([](const std::string &text) { std::fprintf(stderr, "morvhost: %s\n", text.c_str()); });
  bool built = build(&compiled, &note, error);
  SetBuildProgress(nullptr);
  ReportCompiledSystem(path, compiled, note);
  return built;
}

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
