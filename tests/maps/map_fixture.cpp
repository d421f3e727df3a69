/*
 * Gives the map tests one shared harness: a module cache, curve binding, polynomial systems from
 * text with written-out compositions, a leak check and a hand-filled map record. Each module path
 * is locked at most once per program and kept in a static map; TypeOf and CurveExportsOf read from
 * that cache. DirectRecord wires the record's report and array callbacks to the static `reports`
 * and `arrayCalls` logs through the file globals below. The constructor sets those globals and
 * clears both logs, and the destructor clears `gRecord`, so only the most recently built record is
 * captured.
 */
#include "map_fixture.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <utility>

#include "services/inter.h"

namespace maptest {

namespace {
// Read by OnReport: how many doubles of each reported point to copy, and which record's
// special-point data to attach.
int gReportSize = 0;
StagenData *gRecord = nullptr;
}  // namespace

// `operator[]` inserts a null slot on first use, so a path is locked only once. A failed lock
// aborts the whole test program, since every later call would need the module.
void *LoadedModule(const char *path) {
  static std::map<std::string, void *> modules;
  void *&slot = modules[path];
  if (!slot) {
    std::string error;
    slot = host::LockModuleAt(path, &error);
    if (!slot) {
      ADD_FAILURE() << error;
      std::abort();
    }
  }
  return slot;
}

const host::CurveType &TypeOf(const char *path) {
  const host::CurveType *type = host::FindCurveType(LoadedModule(path));
  if (!type) {
    ADD_FAILURE() << "no curve type for " << path;
    std::abort();
  }
  return *type;
}

// Binds anew on every call; a failed bind is recorded as a test failure, but the exports are still
// returned.
host::CurveExports CurveExportsOf(const char *path) {
  host::CurveExports ex;
  std::string error;
  EXPECT_TRUE(host::BindCurve(LoadedModule(path), TypeOf(path), &ex, &error)) << error;
  return ex;
}

// 17 significant digits give back the same double when parsed, and the parentheses keep a negative
// value one operand: -0.5 becomes "(-0.5)".
std::string Num(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "(%.17g)", v);
  return buffer;
}

std::unique_ptr<host::PolySystem> MakeSystem(const MapText &map) {
  // The variable order given to the parser is the states first, then the parameters.
  std::vector<std::string> names = map.states;
  names.insert(names.end(), map.params.begin(), map.params.end());
  std::vector<host::Polynomial> polys;
  for (const std::string &text : map.rhs) {
    host::Polynomial f;
    std::string error;
    EXPECT_TRUE(host::ParsePolynomial(text, names, &f, &error)) << text << ": " << error;
    polys.push_back(f);
  }
  return std::make_unique<host::PolySystem>(map.states, map.params, polys);
}

namespace {
// Replaces every state name of the text by the matching replacement.
std::string Substitute(const std::string &text, const std::vector<std::string> &states,
                       const std::vector<std::string> &by) {
  std::string out;
  // Identifiers are read whole, starting at a letter or underscore, so the state "x" is not
  // replaced inside "x1". For example, with state x and replacement "v + x", the text "x^2"
  // becomes "(v + x)^2".
  for (size_t i = 0; i < text.size();) {
    if (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_') {
      size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
        ++j;
      std::string word = text.substr(i, j - i);
      bool replaced = false;
      for (size_t s = 0; s < states.size(); ++s)
        if (word == states[s]) {
          out += "(" + by[s] + ")";
          replaced = true;
        }
      if (!replaced) out += word;
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}
}  // namespace

MapText Composed(const MapText &map, int k) {
  MapText result = map;
  // Each round puts the current iterate into the original right-hand sides: f(f^j). For k = 2 this
  // gives f(f). For k of 1 or less the map comes back unchanged.
  for (int j = 1; j < k; ++j) {
    std::vector<std::string> next;
    for (const std::string &f : map.rhs) next.push_back(Substitute(f, map.states, result.rhs));
    result.rhs = next;
  }
  return result;
}

const char *ModeName(host::Derivatives d) {
  switch (d) {
    case host::Derivatives::None: return "none";
    case host::Derivatives::Jacobian: return "jacobian";
    case host::Derivatives::Hessian: return "hessian";
    case host::Derivatives::All: return "all";
  }
  return "";
}

void LeakCheck::SetUp() {
  blocks_ = host::LiveBlockCount();
  vectors_ = host::LiveVectorCount();
  matrices_ = host::LiveMatrixCount();
  host::ClearErrorMessages();
}

void LeakCheck::TearDown() {
  EXPECT_EQ(host::LiveBlockCount(), blocks_);
  EXPECT_EQ(host::LiveVectorCount(), vectors_);
  EXPECT_EQ(host::LiveMatrixCount(), matrices_);
}

// --- the hand-built record ---------------------------------------------------------

std::vector<DirectRecord::Report> DirectRecord::reports;
std::vector<std::string> DirectRecord::arrayCalls;

namespace {
// Copies `gReportSize` values of the point; a null text is logged as empty. Always returns 0.
int16_t OnReport(uint16_t code, double *point, const char *text) {
  DirectRecord::Report r;
  r.code = code;
  r.point.assign(point, point + gReportSize);
  r.text = text ? text : "";
  if (gRecord) r.spData = SpData(*gRecord);
  DirectRecord::reports.push_back(r);
  return 0;
}
// The handle is the number of logged calls, so two begins hand out 1 and then 2.
int16_t BeginArray(void *, int32_t offset) {
  DirectRecord::arrayCalls.push_back("begin " + std::to_string(offset));
  return static_cast<int16_t>(DirectRecord::arrayCalls.size());
}
void EndArray(int16_t handle) {
  DirectRecord::arrayCalls.push_back("end " + std::to_string(handle));
}
int NoUserFunction(double *, int16_t, double *) { return 1; }
}  // namespace

// Free parameters are the first two. Code 7 is the code the tests expect on the last point's
// report.
DirectRecord::DirectRecord(const host::PolySystem &system, host::Derivatives derivatives,
                           std::vector<double> x0, std::vector<double> p0, int32_t k,
                           int pointSize, std::vector<uint8_t> testFlags) {
  host::OdeRecordValues values;
  values.x = std::move(x0);
  values.p = std::move(p0);
  values.freeParams = {0, 1};
  values.testFlags = std::move(testFlags);
  values.rankTol = 1e-6;
  values.increment = 1e-6;
  values.lastPointCode = 7;
  values.report = OnReport;
  values.beginArray = BeginArray;
  values.endArray = EndArray;
  host::FillMapRecord(this, system, derivatives, std::move(values), k);
  rec.userFuncProc = NoUserFunction;
  // Set after the record is filled; the clears drop the logs of any earlier record.
  gReportSize = pointSize;
  gRecord = &rec;
  reports.clear();
  arrayCalls.clear();
}

DirectRecord::~DirectRecord() {
  for (double *v : vectors) host::StaTable()->VecFree(v);
  for (double **m : matrices) host::StaTable()->MatFree(m);
  // The restart block comes from the core table, unlike the vectors and matrices, which come from
  // the numerics table.
  if (rec.staRestart) host::CoreTable()->MemFree(rec.staRestart);
  gRecord = nullptr;
}

double *DirectRecord::Vector(const std::vector<double> &values) {
  double *v = host::StaTable()->VecNew(static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) v[i] = values[i];
  vectors.push_back(v);
  return v;
}

double **DirectRecord::Matrix(int rows, int cols) {
  double **m = host::StaTable()->MatNew(rows, cols);
  matrices.push_back(m);
  return m;
}

std::vector<double> SpData(const StagenData &rec) {
  if (!rec.spData || rec.spDataSize == 0) return {};
  // `spDataSize` counts bytes, so 16 bytes give two doubles.
  return std::vector<double>(rec.spData, rec.spData + rec.spDataSize / sizeof(double));
}

host::RunResult RunCurve(const char *module, const host::PolySystem &system,
                         host::Derivatives derivatives, const std::vector<double> &x,
                         const std::vector<double> &p, int32_t k,
                         const host::GeneratorSettings &settings,
                         std::vector<uint8_t> testFlags) {
  host::Problem problem;
  problem.system = &system;
  problem.derivatives = derivatives;
  problem.x = x;
  problem.p = p;
  problem.freeParams = {0, 1};
  problem.iterate = k;
  problem.testFlags = std::move(testFlags);
  // A new generator is built for each run, so runs share no state through it.
  host::Generator gen(TypeOf(module), CurveExportsOf(module));
  return gen.Run(problem, settings);
}

}  // namespace maptest
