// The pieces of the driver's output, its memory plans, and its end when
// memory runs out or a window session is alive.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/core.h"
#include "derivarrays.h"
#include "cli/drivermemory.h"
#include "cli/driveroutput.h"
#include "cli/driverstop.h"
#include "services/numerics.h"
#include "run/generator.h"
#include "formats/systemfile.h"
#include "window/session.h"

// An allocation that fails must reach the driver's handler, which the
// sanitizer's allocator lets happen only when it may return null.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Reads one CSV record as RFC 4180 has it.
std::vector<std::string> ReadCsvRecord(const std::string &line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Every message reads back as the module wrote it, commas, quotes and line
// breaks included; plain text stays unquoted.
TEST(CsvField, AMessageReadsBackAsWritten) {
  const std::vector<std::string> texts = {
      "Cusp: c=1",
      "Bogdanov-Takens: a=2, b=-1",
      "1:1 Resonance: A=1, B=-1.5",
      "a \"quoted\" word",
      "\"",
      "two\nlines",
      "carriage\r\nreturn",
      "",
      "  spaces around  ",
      ",",
  };
  for (const std::string &text : texts) {
    std::string line = "special,3," + host::CsvField(text) + ",end";
    std::vector<std::string> fields = ReadCsvRecord(line);
    ASSERT_EQ(fields.size(), 4u) << line;
    EXPECT_EQ(fields[2], text) << line;
    EXPECT_EQ(fields[3], "end");
  }
  EXPECT_EQ(host::CsvField("Cusp: c=1"), "Cusp: c=1");
  EXPECT_EQ(host::CsvField("a=2, b=-1"), "\"a=2, b=-1\"");
  EXPECT_EQ(host::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

std::vector<size_t> Picked(host::RowPicker picker, const std::vector<double> &times) {
  std::vector<size_t> rows;
  for (size_t k = 0; k < times.size(); ++k)
    if (picker.Take(k, times[k])) rows.push_back(k);
  return rows;
}

std::vector<double> Uniform(size_t count, double from, double step) {
  std::vector<double> t(count);
  for (size_t k = 0; k < count; ++k) t[k] = from + step * k;
  return t;
}

TEST(RowPicker, SpreadsTheRowsByIndexOrByTime) {
  struct Case {
    const char *name;
    host::RowPicker picker;
    std::vector<double> times;
    std::vector<size_t> rows;
  } cases[] = {
      {"fewer points than rows", host::RowPicker::ByIndex(8, 40), Uniform(8, 0, 1),
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"every tenth of 101", host::RowPicker::ByIndex(101, 11), Uniform(101, 0, 1),
       {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {"every fourth of 10 (the last is the caller's)", host::RowPicker::ByIndex(10, 4),
       Uniform(10, 0, 1), {0, 3, 6, 9}},
      {"time 0..1 in quarters", host::RowPicker::ByTime(0, 1, 5), Uniform(101, 0, 0.01),
       {0, 25, 50, 75, 100}},
      {"backward in time", host::RowPicker::ByTime(2, 1, 3), Uniform(11, 2, -0.1), {0, 5, 10}},
      // Points crowded at the start (small steps) then sparse: a row at the
      // first point past each share of the interval, one per point at most.
      {"uneven steps", host::RowPicker::ByTime(0, 1, 5), {0, 0.01, 0.02, 0.03, 0.6, 0.7, 0.99, 1},
       {0, 4, 6, 7}},
  };
  for (const Case &c : cases) EXPECT_EQ(Picked(c.picker, c.times), c.rows) << c.name;
}

TEST(MemoryPlan, PackedDerivativesHaveTheirClosedFormSizes) {
  for (int nvars : {1, 2, 7, 30})
    for (int order = 2; order <= 4; ++order)
      EXPECT_EQ(host::PackedDerivativeBytes(3, nvars, order),
                3.0 * 8 * static_cast<double>(MorvDerBlockLength(nvars, order)))
          << nvars << " variables, order " << order;
  // 2000 states and 2 parameters: 2000 N(N+1)/2 doubles of N = 2002.
  EXPECT_EQ(host::PackedDerivativeBytes(2000, 2002, 2), 2000.0 * 2002 * 2003 / 2 * 8);
}

TEST(MemoryPlan, RefusesWhatDoesNotFitNamingEveryPartTooLargeAlone) {
  host::MemoryPlan plan;
  plan.Add(100, "the little one", "never mind");
  plan.Add(5000, "the big one", "make it smaller");
  plan.Add(3000, "the other", "drop it");
  EXPECT_EQ(plan.Total(), 8100);
  EXPECT_EQ(plan.Refusal(8100), "");
  std::string two = plan.Refusal(2000);
  EXPECT_NE(two.find("too large on their own are the big one"), std::string::npos) << two;
  EXPECT_NE(two.find("make it smaller; the other"), std::string::npos) << two;
  EXPECT_EQ(two.find("little"), std::string::npos) << two;
  for (double available : {4000.0, 6000.0}) {
    std::string largest = plan.Refusal(available);
    EXPECT_NE(largest.find("the largest part is the big one"), std::string::npos) << largest;
    EXPECT_EQ(largest.find("the other"), std::string::npos) << largest;
  }
  EXPECT_EQ(host::MemoryPlan().Refusal(0), "");
}

const host::CurveType &TypeOf(const std::string &starter) {
  for (const host::CurveType &type : host::KnownCurveTypes())
    if (type.starter == starter) return type;
  ADD_FAILURE() << starter;
  return host::KnownCurveTypes().front();
}

host::SystemFile MapFile(int n, const std::string &extra) {
  std::string text = "map\nstate";
  for (int i = 0; i < n; ++i) text += " x" + std::to_string(i);
  text += "\nparam a b\n";
  for (int i = 0; i < n; ++i) {
    const std::string x = std::to_string(i);
    text += "rhs x";
    text += x;
    text += " = a*x";
    text += x;
    text += "\n";
  }
  text += "free a b\n" + extra;
  host::SystemFile file;
  std::string error;
  EXPECT_TRUE(host::ParseSystemFile(text, "map.sys", &file, &error)) << error;
  return file;
}

// The flip curve of a map of 2000 states: the pair test's bialternate
// product has order n(n-1)/2; the Hessian and third derivatives come with
// 'derivatives all'; the plan counts what the file asks for only.
TEST(MemoryPlan, ACurveRunCountsWhatItsFileAsksFor) {
  const host::CurveType &flip = TypeOf("mpd1_Starter");
  const double m = 2000.0 * 1999 / 2;
  host::MemoryPlan all = host::CurveRunPlan(flip, MapFile(2000, ""));
  EXPECT_GE(all.Total(), m * m * 8 + host::PackedDerivativeBytes(2000, 2002, 3));
  host::MemoryPlan lean =
      host::CurveRunPlan(flip, MapFile(2000, "derivatives none\ntests 1 1 0 1\n"));
  EXPECT_LT(lean.Total(), 1e9);
  EXPECT_GE(lean.Total(), 2002.0 * 2002 * 8);
  EXPECT_NE(all.Refusal(1e12).find("switch that test off ('tests' line)"), std::string::npos);
}

// Runs `allocate` in a child with the driver's handlers installed: its exit
// status and what it wrote on standard error.
std::pair<int, std::string> EndOfChild(void (*allocate)()) {
  int err[2];
  if (pipe(err) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    host::InstallDriverHandlers();
    allocate();
    _exit(99);  // the allocation came back
  }
  close(err[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {status, text};
}

// Memory that runs out inside a service a module called ends the driver
// with a message and exit status 1: no abort, no exception through the
// module.
TEST(DriverEnd, MemoryThatRunsOutEndsTheDriverWithAMessage) {
  struct Case {
    const char *name;
    void (*allocate)();
  } cases[] = {
      {"MemAlloc", [] { host::CoreTable()->MemAlloc(SIZE_MAX / 2); }},
      {"MatNew", [] { host::StaTable()->MatNew(1 << 30, 1 << 30); }},
  };
  for (const Case &c : cases) {
    auto [status, text] = EndOfChild(c.allocate);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": " << status;
    EXPECT_NE(text.find("morvhost: out of memory: an allocation of"), std::string::npos)
        << c.name << ": " << text;
  }
}

// However the driver ends while a window session lives (the help command's),
// by memory that runs out, a signal or exit() called inside a library, the
// session's directory does not stay behind in TMPDIR, nor what was written
// in it.
TEST(DriverEnd, NoWindowSessionDirectoryStaysBehind) {
  struct Case {
    const char *name;
    void (*end)();
    bool (*endedSo)(int status);
  } cases[] = {
      {"memory runs out", [] { host::CoreTable()->MemAlloc(SIZE_MAX / 2); },
       [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 1; }},
      {"SIGTERM", [] { std::raise(SIGTERM); },
       [](int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM; }},
      {"exit()", [] { std::exit(3); },
       [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 3; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string tmp = testing::TempDir() + "sessionend-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmp.data()));
    pid_t pid = fork();
    if (pid == 0) {
      setenv("TMPDIR", tmp.c_str(), 1);
      host::InstallDriverHandlers();
      host::win::Session session("[Libraries]\n");
      std::filesystem::create_directories(session.Dir() + "/written/below");
      std::ofstream(session.Dir() + "/written/below/file") << "text";
      c.end();
      _exit(99);  // it went on
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(c.endedSo(status)) << status;
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(tmp))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    std::error_code ignored;
    std::filesystem::remove_all(tmp, ignored);
  }
}

}  // namespace
