// morvhost: the command-line driver of the host stand-in.
//
//   morvhost load MODULE.so   load a module as the host does (through the
//                             loader, by a [Libraries] key of the driver's
//                             own settings), and report what it exports and
//                             what it still holds when it is unloaded
//
//   morvhost help FILE.hlp TOPIC [--png FILE]
//                             show a topic of a compiled help file with the
//                             help viewer, page by page as lines of text,
//                             and its first page as a PNG picture
//
//   morvhost run [--csv] MODULE.so SYSTEM
//                             continue a curve of the curve-type module on
//                             the system described in the text file SYSTEM
//                             (format in formats/systemfile.h) and print the points
//                             and special points as a table, or as CSV
//
//   morvhost integrate [--csv] MODULE.so SYSTEM
//                             integrate the evolution equation of the
//                             integration file SYSTEM (format in
//                             formats/pdesystemfile.h) with an integrator module and
//                             print the reported points, zeros and final
//                             profile as tables, or as CSV
//
//   morvhost orbit [--csv] MODULE.so SYSTEM
//                             compute the orbit of the map, differential-
//                             algebraic system or delay equation of the orbit
//                             file SYSTEM (format in formats/orbitfile.h) with an
//                             orbit module and print its points as a table,
//                             or as CSV
//
//   morvhost window CLASS.so SYSTEM [--png FILE]
//                             open a window of the window class, iterate
//                             the map system SYSTEM into it and draw it;
//                             with --png write a picture of its panel
#include <clocale>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/drivermemory.h"
#include "cli/driveroutput.h"
#include "cli/driverstop.h"
#include "cli/helpcommand.h"
#include "cli/orbitdriver.h"
#include "cli/pdedriver.h"
#include "cli/windowcmd.h"
#include "entrypoints.h"
#include "formats/systemfile.h"
#include "loader.h"
#include "run/compiledformats.h"
#include "run/fileproblems.h"
#include "run/generator.h"
#include "run/incrementchoice.h"
#include "services/core.h"
#include "services/inter.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "services/support.h"
#include "toolkit.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: morvhost load MODULE.so\n"
               "       morvhost run [--csv] MODULE.so SYSTEM\n"
               "       morvhost integrate [--csv] MODULE.so SYSTEM\n"
               "       morvhost orbit [--csv] MODULE.so SYSTEM\n"
               "       morvhost help FILE.hlp TOPIC [--png FILE]\n"
               "       morvhost window CLASS.so SYSTEM [--png FILE]\n");
  return 2;
}

int LoadAndReport(const char *path) {
  std::string error;
  size_t blocksBefore = host::LiveBlockCount();
  void *module = host::LockModuleAt(path, &error);
  if (!module) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  std::printf("loaded %s\n", path);
  int called = 0;
  for (const char *name : {MORV_INIT_NAME, MORV_IINIT_NAME, MORV_ITERM_NAME}) {
    bool exported = LibraryFuncAddressCond(module, name) != nullptr;
    std::printf("  %-11s %s\n", name, exported ? "exported" : "-");
    if (exported && std::strcmp(name, MORV_ITERM_NAME) != 0) ++called;
  }
  // The loader called the entry points of the lock.
  std::printf("  entry points called with the host tables: %d\n", called);
  LibraryUnlockAll();
  size_t leaked = host::LiveBlockCount() - blocksBefore;
  std::printf("unloaded; blocks still held: %zu, streams open: %zu\n", leaked,
              host::LiveStreamCount());
  return leaked == 0 ? 0 : 1;
}

// The last line of a run's output: how it ended, in a sentence.
std::string Summary(const host::RunResult &run) {
  const std::string done = host::PointsDone(run.pointCount, run.rhsEvaluations);
  switch (run.status) {
    case host::RunResult::Finished: return "Run finished after " + done + ".";
    case host::RunResult::StartFailed:
      return "Run failed: the curve module did not start, so no point was computed.";
    case host::RunResult::StepTooSmall:
      if (run.pointCount == 0)
        return "Run failed: the start point could not be corrected onto the curve, so no point "
               "was computed.";
      return "Run stopped after " + done + ": the step size fell below its minimum.";
    case host::RunResult::ExportFailed:
      return "Run stopped after " + done + ": a call into the curve module failed.";
    case host::RunResult::Stopped: return "Run stopped by an interrupt after " + done + ".";
  }
  return "Run ended after " + done + ".";
}

// A special point's values: its state, and the parameters of the run with
// the free ones taken from the point.
std::vector<double> SpecialValues(const host::SystemFile &file, const host::SpecialPoint &sp) {
  int n = file.system->nphase();
  std::vector<double> values(sp.point.begin(), sp.point.begin() + n);
  std::vector<double> p = file.p;
  for (size_t f = 0; f < file.freeParams.size(); ++f)
    p[file.freeParams[f]] = sp.point[n + f];
  values.insert(values.end(), p.begin(), p.end());
  return values;
}

// The output of a curve run, printed as the points arrive: a table, or CSV
// for plotting (one line per point and per special point, the values of the
// state variables and parameters as decoded, numbers in the "C" locale).
// Only the special points wait for the end.  How the run is given the
// derivatives its module reads (`derivatives`, DerivativePlan::Describe)
// heads the table; in CSV it is a column of every line, which a reader
// keeps or skips like any other (a comment line would break readers that
// hold to RFC 4180).
class CurveOutput {
 public:
  CurveOutput(const host::SystemFile &file, const host::CurveType &type, bool csv,
              const std::string &derivatives)
      : file_(file), type_(type), csv_(csv),
        derivatives_(csv ? host::CsvField(derivatives) : derivatives) {}

  void Header() const {
    const host::PolySystem &sys = *file_.system;
    if (csv_) {
      std::printf("kind,index");
      for (const auto &c : sys.StateNames()) std::printf(",%s", host::CsvField(c).c_str());
      for (const auto &c : sys.ParamNames()) std::printf(",%s", host::CsvField(c).c_str());
      std::printf(",derivatives,test,message\n");
      return;
    }
    std::printf("Curve type: %s; %d state variable(s), %d parameter(s), free:", type_.name.c_str(),
                sys.nphase(), sys.npar());
    for (int16_t k : file_.freeParams) std::printf(" %s", sys.ParamNames()[k].c_str());
    if (file_.map) std::printf("; map applied %d time(s) per point", file_.iterate);
    std::printf("\nDerivatives: %s", derivatives_.c_str());
    std::printf("\n\n%5s", "point");
    for (const auto &c : Columns()) std::printf(" %16s", c.c_str());
    std::printf("\n");
  }

  void Point(size_t k, const std::vector<double> &decoded) const {
    if (csv_) {
      std::printf("point,%zu", k);
      for (double v : decoded) std::printf(",%.17g", v);
      std::printf(",%s,,\n", derivatives_.c_str());
      host::PaceOutput();
    } else {
      // A table row goes out at once, so a long run shows how far it is.
      std::printf("%5zu", k);
      for (double v : decoded) std::printf(" %16.9f", v);
      std::printf("\n");
      std::fflush(stdout);
    }
  }

  void End(const host::RunResult &run) const {
    if (csv_) {
      for (size_t k = 0; k < run.specials.size(); ++k) {
        const auto &sp = run.specials[k];
        std::printf("special,%zu", k);
        for (double v : SpecialValues(file_, sp)) std::printf(",%.17g", v);
        std::printf(",%s,%s,%s\n", derivatives_.c_str(),
                    host::CsvField(host::TestLabel(type_, sp.test)).c_str(), host::CsvField(sp.text).c_str());
      }
      // Standard output holds the CSV only; a run that did not finish says
      // why on standard error.
      if (run.status != host::RunResult::Finished) host::SayRunFailed(run.messages, Summary(run));
      return;
    }
    size_t labelWidth = 4;
    for (const auto &sp : run.specials)
      labelWidth = std::max(labelWidth, host::TestLabel(type_, sp.test).size());
    std::printf("\nSpecial points: %zu\n%-*s", run.specials.size(), int(labelWidth), "type");
    for (const auto &c : Columns()) std::printf(" %16s", c.c_str());
    std::printf("  message\n");
    for (const auto &sp : run.specials) {
      std::printf("%-*s", int(labelWidth), host::TestLabel(type_, sp.test).c_str());
      for (double v : SpecialValues(file_, sp)) std::printf(" %16.9f", v);
      std::printf("  %s\n", sp.text.c_str());
    }
    host::PrintRunEnd(run.reports, run.messages, Summary(run));
  }

 private:
  std::vector<std::string> Columns() const {
    std::vector<std::string> columns = file_.system->StateNames();
    const auto &params = file_.system->ParamNames();
    columns.insert(columns.end(), params.begin(), params.end());
    return columns;
  }

  const host::SystemFile &file_;
  const host::CurveType &type_;
  bool csv_;
  std::string derivatives_;  // as printed: a CSV field in CSV
};

int RunCurve(const char *modulePath, const char *systemPath, bool csv) {
  host::SystemFile file;
  std::string error;
  if (!host::ReadSystemFile(systemPath, &file, &error)) return host::Refuse(error);
  void *module = host::LockModuleAt(modulePath, &error);
  if (!module) return host::Refuse(error);
  const host::CurveType *type = host::FindCurveType(module);
  if (!type)
    return host::Refuse(std::string(modulePath) + " exports no curve type the host knows");
  if (type->mapSystem != file.map)
    return host::Refuse(std::string(modulePath) + " continues curves of " +
                  (type->mapSystem ? "maps" : "equilibria") + ", but " + systemPath +
                  " describes " + (file.map ? "a map ('map' line)" : "no map (no 'map' line)"));
  std::string shortfall = host::FreeParameterShortfall(*type, file);
  if (!shortfall.empty()) return host::Refuse(std::string(systemPath) + ": " + shortfall);
  host::CurveExports exports;
  if (!host::BindCurve(module, *type, &exports, &error))
    return host::Refuse(std::string(modulePath) + ": " + error);
  std::string refusal = host::CurveRunPlan(*type, file).Refusal(host::AvailableMemory());
  if (!refusal.empty()) return host::Refuse(std::string(systemPath) + ": " + refusal);
  std::optional<host::SystemProcedures> procedures;
  if (file.compiled) {
    procedures.emplace();
    const host::CompiledBuild build = [&](host::CompiledSystem *system, std::string *note,
                                          std::string *why) {
      return host::CompileCurveSystem(file, *type, system, &*procedures, note, why);
    };
    if (!host::BuildCompiledSystem(systemPath, build, &error)) return host::Refuse(error);
  }

  host::DerivativePlan plan;
  if (!host::ChooseCurveIncrement(&file, *type, procedures ? &*procedures : nullptr, &plan, &error))
    return host::Refuse(error);
  CurveOutput output(file, *type, csv, plan.Describe());
  output.Header();
  host::RunSink sink;
  sink.point = [&](size_t k, const double *, const std::vector<double> &decoded) {
    output.Point(k, decoded);
    return !host::StopRequested() && !host::OutputFailed();
  };
  host::RunResult run;
  {
    host::StoppableRun stoppable;
    host::Generator generator(*type, exports);
    run = generator.Run(host::MakeProblem(file, procedures), file.settings, &sink);
  }
  // The summary goes out before the modules are unloaded: a finaliser that
  // faults ends the driver.
  if (!host::OutputFailed()) output.End(run);
  LibraryUnlockAll();
  if (host::OutputFailed()) return 1;  // the run stopped; FinishOutput says why
  if (run.status == host::RunResult::Stopped) host::EndByInterrupt();
  // A run that computed no point failed, whatever stopped it.
  bool ok = run.status == host::RunResult::Finished || run.status == host::RunResult::StepTooSmall;
  return ok && run.pointCount > 0 ? 0 : 1;
}

int Command(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) return LoadAndReport(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "help") == 0) {
    if (argc == 4) return host::ShowHelpTopic(argv[2], argv[3], nullptr);
    if (argc == 6 && std::strcmp(argv[4], "--png") == 0)
      return host::ShowHelpTopic(argv[2], argv[3], argv[5]);
  }
  if (argc >= 4 && std::strcmp(argv[1], "run") == 0) {
    bool csv = argc == 5 && std::strcmp(argv[2], "--csv") == 0;
    if (argc == 4 || csv) return RunCurve(argv[argc - 2], argv[argc - 1], csv);
  }
  if (argc >= 4 && std::strcmp(argv[1], "integrate") == 0) {
    bool csv = argc == 5 && std::strcmp(argv[2], "--csv") == 0;
    if (argc == 4 || csv) return host::RunIntegration(argv[argc - 2], argv[argc - 1], csv);
  }
  if (argc >= 4 && std::strcmp(argv[1], "orbit") == 0) {
    bool csv = argc == 5 && std::strcmp(argv[2], "--csv") == 0;
    if (argc == 4 || csv) return host::RunOrbitCommand(argv[argc - 2], argv[argc - 1], csv);
  }
  if ((argc == 4 || (argc == 6 && std::strcmp(argv[4], "--png") == 0)) &&
      std::strcmp(argv[1], "window") == 0)
    return host::win::RunWindowCommand(argv[2], argv[3], argc == 6 ? argv[5] : nullptr);
  return Usage();
}

}  // namespace

int main(int argc, char **argv) {
  // Signals, exhausted memory and the settings and loader services are in
  // place before any module is loaded, as the host's contract has it.
  host::InstallDriverHandlers();
  host::InstallOutput();
  host::InstallSupportServices();
  hostsupport::PrintMessages("morvhost");
  int status = 1;
  try {
    status = Command(argc, argv);
  } catch (const std::bad_alloc &) {
    char text[200];
    host::OutOfMemoryText(0, text, sizeof text);
    std::fflush(stdout);
    std::fputs(text, stderr);
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "morvhost: the command ended on an internal error: %s\n", e.what());
  }
  return host::FinishOutput(status);
}
