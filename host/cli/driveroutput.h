// Pieces of the driver's output shared by its commands: CSV fields, the
// choice of the rows a table prints while the points stream in, the lines
// that end a run's output, refusals, and the building of a compiled system
// with its note.
#ifndef HOST_CLI_DRIVEROUTPUT_H
#define HOST_CLI_DRIVEROUTPUT_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "run/compiledsystem.h"
#include "run/generator.h"

namespace host {

// Says `text` on standard error and unlocks every module; returns the
// command's exit status, 1.
int Refuse(const std::string &text);

// How far a run got, for its summary line: "N point(s), M right-hand-side
// evaluations".
std::string PointsDone(size_t points, long evaluations);

// The end of a run's table: the module's reports, the messages, then the
// summary line.
void PrintRunEnd(const std::vector<Report> &reports, const std::vector<std::string> &messages,
                 const std::string &summary);

// Why a run failed, on standard error after all that standard output holds:
// the messages, then the summary line.
void SayRunFailed(const std::vector<std::string> &messages, const std::string &summary);

// Builds the compiled system of the file at `path` with `build` (a
// Compile...System of compiledformats.h) and says what was built or found;
// false, with the error, when it was not built.
using CompiledBuild =
    std::function<bool(CompiledSystem *system, std::string *note, std::string *error)>;
bool BuildCompiledSystem(const char *path, const CompiledBuild &build, std::string *error);

// Standard output as the driver writes it.  InstallOutput, once at the
// start: the standard descriptors that are closed are taken by /dev/null
// opened the wrong way round, so that no file the driver opens becomes its
// output and a write to a closed standard output fails as it should; and
// stdout is made a stream whose bytes reach descriptor 1 in whole lines
// only.  A signal that comes while lines are written waits until the row
// begun is written whole, however slow the reader, and then ends the
// driver (common/lifecycle.h); a second signal ends it at once.  So a file
// or pipe ends with a whole row however the driver ends, unless a second
// signal, or SIGKILL, cuts a row that a reader was slow to take.  A file
// under a file-size limit (ulimit -f) takes the rows that fit whole below
// it; the next write fails there (EFBIG, "File too large").
void InstallOutput();

// Whether a write to standard output failed (a full disk, a closed
// descriptor, a reader that has gone): a run stops at its next point.
bool OutputFailed();

// Writes what is left of standard output and closes it; says on standard
// error when the output could not be written, and then returns a nonzero
// status in place of 0.  Call once, at the end; returns `status` otherwise.
int FinishOutput(int status);

// Sends the lines printed so far on at least every tenth of a second, so
// output that goes to a pipe or file shows a long run's progress without a
// write per line.  Call after each line.
void PaceOutput();

// A CSV field as RFC 4180 has it: text with a comma, a double quote, a
// carriage return or a line feed is put in double quotes, each double quote
// in it doubled; other text stays as it is.  A reader gets the text back.
std::string CsvField(const std::string &text);

// Which points a table prints when it prints at most `rows` of them while
// they arrive: evenly spread over the points expected (by index) or over an
// interval of time, the first always.  The last point is the caller's to
// print when Take did not take it.
class RowPicker {
 public:
  static RowPicker ByIndex(size_t expected, int rows);
  static RowPicker ByTime(double from, double to, int rows);
  // Whether point `index` (from 0), at time t, gets a row.
  bool Take(size_t index, double t);

 private:
  RowPicker() = default;
  bool byTime_ = false;
  size_t every_ = 1;
  double from_ = 0, to_ = 0;
  int gaps_ = 1;
  double next_ = 0;  // the next row's share of the interval, in gaps
};

}  // namespace host

#endif
