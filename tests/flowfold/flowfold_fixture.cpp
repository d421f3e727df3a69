/*
 * Loads the flowfold module once and hands tests its exported procedures, its fold curve type with
 * bound exports, and polynomial systems with closed-form points of their curves. DirectRecord
 * fills an ODE record by hand; its report and array callbacks append to static logs that each
 * constructor clears. The static OnReport cannot see its record, so the constructor stores the
 * record and its point length in file-scope variables and the destructor clears the record
 * pointer; with several records alive, the newest one's values are used.
 */
#include "flowfold_fixture.h"

#include <utility>

#include "services/inter.h"

namespace fftest {

namespace {
// Number of doubles copied per report: the states plus the two parameters, set by the DirectRecord
// constructor.
int gReportSize = 0;  // values of a reported point
StagenData *gRecord = nullptr;

// A missing export adds a test failure but does not stop the test; the null pointer is still
// returned.
template <typename Fn> Fn Must(void *m, const char *name) {
  Fn fn = host::Export<Fn>(m, name);
  if (!fn) ADD_FAILURE() << "flowfold has no " << name;
  return fn;
}
}  // namespace

void *FlowfoldModule() {
  // The lambda runs on the first call only, so the module is locked once per process and any
  // failure is reported once; later calls return the same pointer.
  static void *module = [] {
    std::string error;
    void *m = host::LockModuleAt(FLOWFOLD_MODULE, &error);
    if (!m) ADD_FAILURE() << error;
    return m;
  }();
  return module;
}

const Exports &Flowfold() {
  // Every export is resolved on the first call; one that is missing stays null in the shared
  // table.
  static const Exports exports = [] {
    void *m = FlowfoldModule();
    Exports e{};
    e.starter = Must<StarterProc>(m, "lp1_Starter");
    e.decoder = Must<DecoderProc>(m, "lp1_Decoder");
    e.defRHS = Must<DefProc>(m, "lp1_DefRHS");
    e.defUser = Must<DefProc>(m, "lp1_DefUser");
    e.defBord = Must<DefProc>(m, "lp1_DefBord");
    e.defFold = Must<DefProc>(m, "lp1_DefFold");
    e.jacDefFold = Must<JacDefProc>(m, "lp1_JacDefFold");
    e.procDefault = Must<ProcDefaultProc>(m, "lp1_ProcDefault");
    e.adapter = Must<AdapterProc>(m, "lp1_Adapter");
    e.testCusp = Must<TestProc>(m, "lp1_TestCusp");
    e.testBT = Must<TestProc>(m, "lp1_TestBogdanovTakens");
    e.testHopf = Must<TestProc>(m, "lp1_TestHopf");
    e.procCusp = Must<SpecialProc>(m, "lp1_ProcCusp");
    e.procBT = Must<SpecialProc>(m, "lp1_ProcBogdanovTakens");
    e.procZeroHopf = Must<SpecialProc>(m, "lp1_ProcZeroHopf");
    return e;
  }();
  return exports;
}

const host::CurveType &FoldCurveType() {
  const host::CurveType *type = host::FindCurveType(FlowfoldModule());
  EXPECT_NE(type, nullptr);
  return *type;
}

host::CurveExports FoldCurveExports() {
  host::CurveExports ex;
  std::string error;
  EXPECT_TRUE(host::BindCurve(FlowfoldModule(), FoldCurveType(), &ex, &error)) << error;
  return ex;
}

// Names are the states followed by the parameters, the order the parser resolves them by. A
// polynomial that fails to parse is still pushed, as a default-constructed one.
std::unique_ptr<host::PolySystem> MakeSystem(const std::vector<std::string> &states,
                                             const std::vector<std::string> &params,
                                             const std::vector<std::string> &rhs) {
  std::vector<std::string> names = states;
  names.insert(names.end(), params.begin(), params.end());
  std::vector<host::Polynomial> polys;
  for (const std::string &text : rhs) {
    host::Polynomial f;
    std::string error;
    EXPECT_TRUE(host::ParsePolynomial(text, names, &f, &error)) << text << ": " << error;
    polys.push_back(f);
  }
  return std::make_unique<host::PolySystem>(states, params, polys);
}

namespace {
std::string Num(double v) {
  char buffer[40];
  // Seventeen significant digits keep the double exactly, and the parentheses keep a negative
  // value inside a product, e.g. s = -0.5 gives "(-0.5)*x*y".
  std::snprintf(buffer, sizeof buffer, "(%.17g)", v);
  return buffer;
}
}  // namespace

std::unique_ptr<host::PolySystem> CuspSystem(double s) {
  return MakeSystem({"x", "y"}, {"a1", "a2"},
                    {"a1 + a2*x + " + Num(s) + "*x*y + x^3", "-y + x^2"});
}

// Returns (x, y, a1, a2) with y = x^2. For s = 0, x = 1: (1, 1, 2, -3), and a1 + a2 x + x^3 = 2 -
// 3 + 1 = 0.
std::vector<double> CuspCurvePoint(double s, double x) {
  return {x, x * x, (2 + 2 * s) * x * x * x, -(3 + 3 * s) * x * x};
}

std::unique_ptr<host::PolySystem> BTSystem(double a, double b, double k) {
  return MakeSystem({"x", "y", "w"}, {"b1", "b2"},
                    {"y", "b1 + b2*x + " + Num(a) + "*x^2 + " + Num(b) + "*x*y + " + Num(k) + "*w",
                     "-w + x^2"});
}

// Returns (x, y, w, b1, b2) with y = 0 and w = x^2. With a + k = 1 and x = 1, b1 = 1 and b2 = -2,
// so the second equation gives 1 - 2 + 1 = 0.
std::vector<double> BTCurvePoint(double a, double k, double x) {
  return {x, 0, x * x, (a + k) * x * x, -2 * (a + k) * x};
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

// --- the hand-built record ---------------------------------------------------------

std::vector<DirectRecord::Report> DirectRecord::reports;
std::vector<std::string> DirectRecord::arrayCalls;

// The special data is copied only when both its pointer and its byte size are nonzero; the size is
// in bytes, hence the division by sizeof(double).
int16_t DirectRecord::OnReport(uint16_t code, double *point, const char *text) {
  Report r;
  r.code = code;
  r.point.assign(point, point + gReportSize);
  r.text = text ? text : "";
  if (gRecord && gRecord->spData && gRecord->spDataSize)
    r.spData.assign(gRecord->spData, gRecord->spData + gRecord->spDataSize / sizeof(double));
  reports.push_back(r);
  return 0;
}

namespace {
// The handle is the log's length after the push, so the first handle is 1; EndArray logs the
// handle it is given.
int16_t BeginArray(void *, int32_t offset) {
  DirectRecord::arrayCalls.push_back("begin " + std::to_string(offset));
  return static_cast<int16_t>(DirectRecord::arrayCalls.size());
}
void EndArray(int16_t handle) {
  DirectRecord::arrayCalls.push_back("end " + std::to_string(handle));
}
}  // namespace

DirectRecord::DirectRecord(const host::PolySystem &system, host::Derivatives derivatives,
                           std::vector<double> x0, std::vector<double> p0,
                           std::vector<int16_t> freeParams) {
  host::OdeRecordValues values;
  values.x = std::move(x0);
  values.p = std::move(p0);
  values.freeParams = std::move(freeParams);
  values.testFlags = {1, 1, 1};
  values.rankTol = 1e-6;
  values.increment = 1e-6;
  values.lastPointCode = 7;
  values.report = OnReport;
  values.beginArray = BeginArray;
  values.endArray = EndArray;
  host::FillOdeRecord(this, system, derivatives, std::move(values));
  // Set after FillOdeRecord so that the record reports points whose length matches the system.
  gReportSize = system.nphase() + 2;
  gRecord = &rec;
  reports.clear();
  arrayCalls.clear();
}

// Frees everything handed out by Vector and Matrix, and the restart memory if the module left any.
DirectRecord::~DirectRecord() {
  for (double *v : vectors) host::StaTable()->VecFree(v);
  for (double **m : matrices) host::StaTable()->MatFree(m);
  if (rec.staRestart) host::CoreTable()->MemFree(rec.staRestart);
  gRecord = nullptr;
}

// The vector comes from the host's allocation table and stays owned by this record until its
// destructor.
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

}  // namespace fftest
