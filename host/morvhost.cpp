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
//                             (format in systemfile.h) and print the points
//                             and special points as a table, or as CSV
//
//   morvhost integrate [--csv] MODULE.so SYSTEM
//                             integrate the evolution equation of the
//                             integration file SYSTEM (format in
//                             pdesystemfile.h) with an integrator module and
//                             print the reported points, zeros and final
//                             profile as tables, or as CSV
//
//   morvhost orbit [--csv] MODULE.so SYSTEM
//                             compute the orbit of the map, differential-
//                             algebraic system or delay equation of the orbit
//                             file SYSTEM (format in orbitfile.h) with an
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
#include <string>

#include "compiledformats.h"
#include "core.h"
#include "entrypoints.h"
#include "generator.h"
#include "helpcommand.h"
#include "inter.h"
#include "loader.h"
#include "modules.h"
#include "support.h"
#include "numerics.h"
#include "orbitfile.h"
#include "pdedriver.h"
#include "systemfile.h"
#include "windowcmd.h"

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

// The test's short name: its export name without prefix and "Test".
std::string TestLabel(const host::CurveType &type, int test) {
  std::string name = type.tests[test].test;
  size_t at = name.find("Test");
  return at == std::string::npos ? name : name.substr(at + 4);
}

const char *StatusText(host::RunResult::Status status) {
  switch (status) {
    case host::RunResult::Finished: return "finished";
    case host::RunResult::StartFailed: return "the start failed";
    case host::RunResult::StepTooSmall: return "stopped: step size too small";
    case host::RunResult::ExportFailed: return "stopped: a module export failed";
  }
  return "?";
}

// A special point's values: its state, and the parameters of the run with
// the free ones taken from the point.
std::vector<double> SpecialValues(const host::SystemFile &file, const host::SpecialPoint &sp) {
  int n = file.system->nphase();
  std::vector<double> values(sp.point.begin(), sp.point.begin() + n);
  std::vector<double> p = file.problem.p;
  for (size_t f = 0; f < file.problem.freeParams.size(); ++f)
    p[file.problem.freeParams[f]] = sp.point[n + f];
  values.insert(values.end(), p.begin(), p.end());
  return values;
}

void PrintTable(const host::SystemFile &file, const host::CurveType &type,
                const host::RunResult &run) {
  const host::PolySystem &sys = *file.system;
  std::vector<std::string> columns = sys.StateNames();
  columns.insert(columns.end(), sys.ParamNames().begin(), sys.ParamNames().end());
  std::printf("Curve type: %s; %d state variable(s), %d parameter(s), free:", type.name.c_str(),
              sys.nphase(), sys.npar());
  for (int16_t k : file.problem.freeParams) std::printf(" %s", sys.ParamNames()[k].c_str());
  if (file.map) std::printf("; map applied %d time(s) per point", file.problem.iterate);
  std::printf("\n\n%5s", "point");
  for (const auto &c : columns) std::printf(" %16s", c.c_str());
  std::printf("\n");
  for (size_t k = 0; k < run.decoded.size(); ++k) {
    std::printf("%5zu", k);
    for (double v : run.decoded[k]) std::printf(" %16.9f", v);
    std::printf("\n");
  }
  size_t labelWidth = 4;
  for (const auto &sp : run.specials) labelWidth = std::max(labelWidth, TestLabel(type, sp.test).size());
  std::printf("\nSpecial points: %zu\n%-*s", run.specials.size(), int(labelWidth), "type");
  for (const auto &c : columns) std::printf(" %16s", c.c_str());
  std::printf("  message\n");
  for (const auto &sp : run.specials) {
    std::printf("%-*s", int(labelWidth), TestLabel(type, sp.test).c_str());
    for (double v : SpecialValues(file, sp)) std::printf(" %16.9f", v);
    std::printf("  %s\n", sp.text.c_str());
  }
  for (const auto &r : run.reports) std::printf("Report %u: %s\n", r.code, r.text.c_str());
  for (const auto &m : run.messages) std::printf("Message: %s\n", m.c_str());
  std::printf("Run %s after %zu points, %ld right-hand-side evaluations.\n",
              StatusText(run.status), run.points.size(), run.rhsEvaluations);
}

// CSV for plotting: one line per point and per special point, values of the
// state variables and parameters as decoded, numbers in the "C" locale.
void PrintCsv(const host::SystemFile &file, const host::CurveType &type,
              const host::RunResult &run) {
  const host::PolySystem &sys = *file.system;
  std::printf("kind,index");
  for (const auto &c : sys.StateNames()) std::printf(",%s", c.c_str());
  for (const auto &c : sys.ParamNames()) std::printf(",%s", c.c_str());
  std::printf(",test,message\n");
  for (size_t k = 0; k < run.decoded.size(); ++k) {
    std::printf("point,%zu", k);
    for (double v : run.decoded[k]) std::printf(",%.17g", v);
    std::printf(",,\n");
  }
  for (size_t k = 0; k < run.specials.size(); ++k) {
    const auto &sp = run.specials[k];
    std::printf("special,%zu", k);
    for (double v : SpecialValues(file, sp)) std::printf(",%.17g", v);
    std::string text = sp.text;
    for (char &c : text)
      if (c == ',' || c == '"' || c == '\n') c = ' ';
    std::printf(",%s,%s\n", TestLabel(type, sp.test).c_str(), text.c_str());
  }
}

int RunCurve(const char *modulePath, const char *systemPath, bool csv) {
  host::SystemFile file;
  std::string error;
  if (!host::ReadSystemFile(systemPath, &file, &error)) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  void *module = host::LockModuleAt(modulePath, &error);
  if (!module) {
    std::fprintf(stderr, "morvhost: %s\n", error.c_str());
    return 1;
  }
  const host::CurveType *type = host::FindCurveType(module);
  if (!type) {
    std::fprintf(stderr, "morvhost: %s exports no curve type the host knows\n", modulePath);
    LibraryUnlockAll();
    return 1;
  }
  if (type->mapSystem != file.map) {
    std::fprintf(stderr, "morvhost: %s continues curves of %s, but %s describes %s\n", modulePath,
                 type->mapSystem ? "maps" : "equilibria", systemPath,
                 file.map ? "a map ('map' line)" : "no map (no 'map' line)");
    return 1;
  }
  host::CurveExports exports;
  if (!host::BindCurve(module, *type, &exports, &error)) {
    std::fprintf(stderr, "morvhost: %s: %s\n", modulePath, error.c_str());
    LibraryUnlockAll();
    return 1;
  }
  if (file.compiled) {
    host::CompiledSystem compiled;
    std::string note;
    bool built = host::CompileCurveSystem(&file, *type, &compiled, &note, &error);
    host::ReportCompiledSystem(systemPath, compiled, note);
    if (!built) {
      std::fprintf(stderr, "morvhost: %s\n", error.c_str());
      LibraryUnlockAll();
      return 1;
    }
  }
  host::RunResult run;
  {
    host::Generator generator(*type, exports);
    run = generator.Run(file.problem, file.settings);
  }
  LibraryUnlockAll();
  if (csv) PrintCsv(file, *type, run);
  else PrintTable(file, *type, run);
  // A run that computed no point failed, whatever stopped it.
  bool ok = run.status == host::RunResult::Finished || run.status == host::RunResult::StepTooSmall;
  return ok && !run.points.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  // The settings and loader services are in the tables before any module is
  // loaded, as the host's contract has it.
  host::InstallSupportServices();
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
