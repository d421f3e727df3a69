// flowfold's exports called one by one with a record built by hand: the
// Jacobian of the defining system, the start and its failures, the
// finishing data, restart, decoding and the processors at exact
// codimension-two points.
#include <cmath>
#include <random>

#include "flowfold_fixture.h"

namespace {

using fftest::BTCurvePoint;
using fftest::CuspCurvePoint;
using fftest::DirectRecord;
using fftest::Flowfold;
using host::Derivatives;

constexpr Derivatives kModes[] = {Derivatives::None, Derivatives::Hessian, Derivatives::All};

const char kNoJacobian[] =
    "Analytical Jacoby matrix is undefined.\nRecompile system or set positive 'Increment'";
const char kNoHessian[] =
    "Analytical Hessian matrix is undefined.\nRecompile system or set positive 'Increment'";

// Splits a curve point of n state values into a record's x and p.
std::unique_ptr<DirectRecord> RecordAt(const host::PolySystem &system, Derivatives mode,
                                       const std::vector<double> &z) {
  int n = system.nphase();
  return std::make_unique<DirectRecord>(system, mode, std::vector<double>(z.begin(), z.begin() + n),
                                        std::vector<double>(z.begin() + n, z.end()),
                                        std::vector<int16_t>{0, 1});
}

class FlowfoldRecord : public testing::Test {
 protected:
  void SetUp() override {
    Flowfold();
    blocks_ = host::LiveBlockCount();
    vectors_ = host::LiveVectorCount();
    matrices_ = host::LiveMatrixCount();
    host::ClearErrorMessages();
  }
  // Every test ends with the finishing call; nothing may stay behind.
  void TearDown() override {
    Flowfold().starter(nullptr);
    record_.reset();
    EXPECT_EQ(host::LiveBlockCount(), blocks_);
    EXPECT_EQ(host::LiveVectorCount(), vectors_);
    EXPECT_EQ(host::LiveMatrixCount(), matrices_);
  }
  void NoStorageLeft() {
    EXPECT_EQ(host::LiveBlockCount(), blocks_);
    EXPECT_EQ(host::LiveVectorCount(), vectors_ + (record_ ? record_->vectors.size() : 0));
    EXPECT_EQ(host::LiveMatrixCount(), matrices_ + (record_ ? record_->matrices.size() : 0));
  }

  std::unique_ptr<DirectRecord> record_;
  size_t blocks_ = 0, vectors_ = 0, matrices_ = 0;
};

// --- the Jacobian of the defining system ------------------------------------------------

TEST_F(FlowfoldRecord, AnalyticJacobianAgreesWithDifferencesAtRandomPoints) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  struct Case {
    std::unique_ptr<host::PolySystem> system;
    std::vector<double> start;           // state, then the free parameters
    std::vector<int16_t> freeParams;
    std::vector<double> p;               // all parameters
  };
  std::vector<Case> cases;
  cases.push_back({fftest::CuspSystem(0.5), CuspCurvePoint(0.5, 0.4), {0, 1}, {}});
  cases.push_back({fftest::BTSystem(1, 1, 1), BTCurvePoint(1, 1, 0.7), {0, 1}, {}});
  // Free parameters out of order, one fixed: r and p free, q fixed.
  cases.push_back({fftest::MakeSystem({"x", "y", "z", "u"}, {"p", "q", "r"},
                                      {"p + x*y - z^2 + q*x^2 + r*y^2", "y*z - u + r*x",
                                       "x^3 - z + p*q*y + r*p*z", "u*x - y^2 + r"}),
                   {0.3, -0.2, 0.5, 0.1, 0.4, -0.6}, {2, 0}, {-0.6, 0.7, 0.4}});
  for (const Case &c : cases) {
    for (Derivatives mode : kModes) {
      SCOPED_TRACE(fftest::ModeName(mode));
      if (c.p.empty()) {
        record_ = RecordAt(*c.system, mode, c.start);
      } else {
        int n = c.system->nphase();
        record_ = std::make_unique<DirectRecord>(
            *c.system, mode, std::vector<double>(c.start.begin(), c.start.begin() + n), c.p,
            c.freeParams);
      }
      ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
      int n = c.system->nphase(), N = n + 2;
      for (int trial = 0; trial < 5; ++trial) {
        std::vector<double> z = c.start;
        for (double &v : z) v += jitter(random);
        double *point = record_->Vector(z);
        std::vector<double> plus(N), minus(N), out(N);
        double **numeric = record_->Matrix(N - 1, N);
        const double h = 1e-6;
        for (int j = 0; j < N; ++j) {
          double keep = point[j];
          point[j] = keep + h;
          ASSERT_EQ(Flowfold().defFold(point, plus.data()), 0);
          point[j] = keep - h;
          ASSERT_EQ(Flowfold().defFold(point, minus.data()), 0);
          point[j] = keep;
          for (int i = 0; i < N - 1; ++i) numeric[i][j] = (plus[i] - minus[i]) / (2 * h);
        }
        double **jac = record_->Matrix(N - 1, N);
        ASSERT_EQ(Flowfold().defFold(point, out.data()), 0);
        ASSERT_EQ(Flowfold().jacDefFold(point, jac), 0);
        for (int i = 0; i < N - 1; ++i)
          for (int j = 0; j < N; ++j)
            EXPECT_NEAR(jac[i][j], numeric[i][j], 1e-5 * (1 + std::fabs(numeric[i][j])))
                << "row " << i << " column " << j;
      }
      Flowfold().starter(nullptr);
      record_.reset();
    }
  }
}

// An appended user function brings a third free parameter: it is a row of
// the defining system between f and g, differentiated numerically.
TEST_F(FlowfoldRecord, AppendedUserFunction) {
  auto system = fftest::MakeSystem({"x", "y"}, {"a1", "a2", "a3"},
                                   {"a1 + a2*x + 0.5*x*y + x^3 + a3*y", "-y + x^2"});
  for (Derivatives mode : kModes) {
    SCOPED_TRACE(fftest::ModeName(mode));
    record_ = std::make_unique<DirectRecord>(*system, mode, std::vector<double>{0.5, 0.25},
                                             std::vector<double>{0.3, -1.1, 0.1},
                                             std::vector<int16_t>{0, 1, 2});
    static uint8_t userFlags[2] = {0, 3};  // the second function is appended
    record_->sta.userFlags = userFlags;
    record_->rec.nUserFunc = 2;
    record_->rec.userFuncProc = [](double *z, int16_t index, double *value) {
      EXPECT_EQ(index, 1);
      *value = z[4] * z[0] - 0.05;  // a3 x = 0.05
      return 0;
    };
    ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
    EXPECT_EQ(record_->cont.userFlags, userFlags);
    const int N = 5;
    double *point = record_->Vector({0.45, 0.2, 0.25, -1.0, 0.11});
    std::vector<double> out(N), plus(N), minus(N);
    ASSERT_EQ(Flowfold().defFold(point, out.data()), 0);
    EXPECT_NEAR(out[2], 0.11 * 0.45 - 0.05, 1e-15);
    double **numeric = record_->Matrix(N - 1, N);
    for (int j = 0; j < N; ++j) {
      double keep = point[j];
      point[j] = keep + 1e-6;
      Flowfold().defFold(point, plus.data());
      point[j] = keep - 1e-6;
      Flowfold().defFold(point, minus.data());
      point[j] = keep;
      for (int i = 0; i < N - 1; ++i) numeric[i][j] = (plus[i] - minus[i]) / 2e-6;
    }
    double **jac = record_->Matrix(N - 1, N);
    Flowfold().defFold(point, out.data());
    ASSERT_EQ(Flowfold().jacDefFold(point, jac), 0);
    for (int i = 0; i < N - 1; ++i)
      for (int j = 0; j < N; ++j)
        EXPECT_NEAR(jac[i][j], numeric[i][j], 1e-5 * (1 + std::fabs(numeric[i][j])))
            << "row " << i << " column " << j;
    Flowfold().starter(nullptr);
    record_.reset();
  }
}

// --- starting and its failures -------------------------------------------------------------

TEST_F(FlowfoldRecord, StartFailuresGiveTheirMessageAndLeaveNothing) {
  auto cusp = fftest::CuspSystem(0.5);
  auto flat = fftest::MakeSystem({"x", "y"}, {"a1", "a2"}, {"a1 + x^2", "a2 + y^2"});
  auto noParams = fftest::MakeSystem({"x"}, {"a1", "a2"}, {"x^2"});
  auto appended = fftest::MakeSystem({"x", "y"}, {"a1", "a2", "a3"},
                                     {"a1 + a2*x + 0.5*x*y + x^3 + a3*y", "-y + x^2"});
  struct Case {
    const char *what;
    const host::PolySystem *system;
    Derivatives mode;
    std::vector<double> z;
    double increment;
    std::vector<uint8_t> flags;
    std::vector<int16_t> freeParams;
    std::vector<double> startSpData;
    const char *message;  // null: none
    std::vector<uint8_t> userFlags = {};
  };
  std::vector<Case> cases = {
      {"no derivatives, no increment", cusp.get(), Derivatives::None, CuspCurvePoint(0.5, 0.5), 0,
       {1, 1, 1}, {0, 1}, {}, kNoJacobian},
      {"Jacobian only, no increment, tests off", cusp.get(), Derivatives::Jacobian,
       CuspCurvePoint(0.5, 0.5), 0, {0, 0, 0}, {0, 1}, {}, kNoHessian},
      {"no third derivatives for the cusp test, no increment", cusp.get(), Derivatives::Hessian,
       CuspCurvePoint(0.5, 0.5), -1, {1, 0, 0}, {0, 1}, {}, kNoHessian},
      // The rows of appended user functions can only be differenced.
      {"appended user function, all derivatives, no increment", appended.get(), Derivatives::All,
       {0.5, 0.25, 0.3, -1.1, 0.1}, 0, {0, 0, 0}, {0, 1, 2}, {}, kNoJacobian, {0, 3}},
      {"appended user function, all derivatives, negative increment", appended.get(),
       Derivatives::All, {0.5, 0.25, 0.3, -1.1, 0.1}, -1e-6, {1, 1, 1}, {0, 1, 2}, {}, kNoJacobian,
       {3, 0}},
      {"one free parameter", cusp.get(), Derivatives::All, CuspCurvePoint(0.5, 0.5), 1e-6,
       {1, 1, 1}, {0}, {}, nullptr},
      {"rank defect two", flat.get(), Derivatives::All, {0, 0, 0, 0}, 1e-6, {1, 1, 1}, {0, 1}, {},
       "Matrix has rank defect at least two"},
      {"bordered matrix singular (start vector across the kernel)", cusp.get(), Derivatives::All,
       CuspCurvePoint(0.5, 0), 1e-6, {1, 1, 1}, {0, 1}, {0, 1}, nullptr},
      {"no tangent", noParams.get(), Derivatives::All, {0.5, 0, 0}, 1e-6, {1, 1, 1}, {0, 1}, {},
       "Unable to find a tangent vector to the Fold curve"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::ClearErrorMessages();
    DirectRecord::reports.clear();
    record_ = RecordAt(*c.system, c.mode, c.z);
    record_->active.indices = c.freeParams;
    record_->sta.Increment = c.increment;
    record_->testFlags = c.flags;
    record_->sta.testFlags = record_->testFlags.data();
    if (!c.userFlags.empty()) {
      record_->sta.userFlags = const_cast<uint8_t *>(c.userFlags.data());
      record_->rec.nUserFunc = static_cast<int16_t>(c.userFlags.size());
      record_->rec.userFuncProc = [](double *z, int16_t, double *value) {
        *value = z[4] * z[0] - 0.05;
        return 0;
      };
    }
    if (!c.startSpData.empty()) {
      record_->rec.startFromSp = 1;
      record_->rec.startSpData = const_cast<double *>(c.startSpData.data());
    }
    EXPECT_EQ(Flowfold().starter(&record_->rec), 1);
    if (c.message) {
      ASSERT_EQ(host::ErrorMessages().size(), 1u);
      EXPECT_EQ(host::ErrorMessages()[0], c.message);
    } else {
      EXPECT_TRUE(host::ErrorMessages().empty());
    }
    NoStorageLeft();
    // The finishing call after a failed start reports and leaves nothing.
    EXPECT_EQ(Flowfold().starter(nullptr), 0);
    EXPECT_TRUE(DirectRecord::reports.empty());
    EXPECT_EQ(record_->rec.staRestartSize, 0);
    EXPECT_EQ(record_->rec.spDataSize, 0u);
    record_.reset();
  }
}

TEST_F(FlowfoldRecord, MissingDerivativesThatAreNotNeededAreNoFailure) {
  auto cusp = fftest::CuspSystem(0.5);
  // Analytic Jacobian with no increment: no message, the Jacobian is used.
  record_ = RecordAt(*cusp, Derivatives::Hessian, CuspCurvePoint(0.5, 0.5));
  record_->sta.Increment = 0;
  record_->testFlags = {0, 1, 0};
  record_->sta.testFlags = record_->testFlags.data();
  EXPECT_EQ(Flowfold().starter(&record_->rec), 0);
  EXPECT_TRUE(host::ErrorMessages().empty());
  Flowfold().starter(nullptr);
  record_.reset();
  // A user function that is not appended to the defining system needs no
  // increment either.
  record_ = RecordAt(*cusp, Derivatives::All, CuspCurvePoint(0.5, 0.5));
  record_->sta.Increment = 0;
  static uint8_t userFlags[2] = {1, 0};
  record_->sta.userFlags = userFlags;
  record_->rec.nUserFunc = 2;
  record_->rec.userFuncProc = [](double *, int16_t, double *value) {
    *value = 0;
    return 0;
  };
  EXPECT_EQ(Flowfold().starter(&record_->rec), 0);
  EXPECT_TRUE(host::ErrorMessages().empty());
}

// A start away from a fold is no failure of the module: the generator
// corrects it onto the fold curve, or says it cannot.
TEST_F(FlowfoldRecord, StartAwayFromAFold) {
  auto cusp = fftest::CuspSystem(0.5);
  host::Problem problem;
  problem.system = cusp.get();
  problem.derivatives = Derivatives::All;
  problem.x = {0.5, 0.25};
  problem.p = {0.375 + 0.02, -1.125};
  problem.freeParams = {0, 1};
  host::GeneratorSettings set;
  set.maxPoints = 3;
  host::Generator gen(fftest::FoldCurveType(), fftest::FoldCurveExports());
  host::RunResult run = gen.Run(problem, set);
  ASSERT_EQ(run.status, host::RunResult::Finished);
  const auto &z = run.points[0];
  std::vector<double> exact = CuspCurvePoint(0.5, z[0]);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(z[i], exact[i], 1e-9);

  // x' = a1 + x + x^3 has no fold: the start is accepted, the correction
  // onto the curve is not.
  auto noFold = fftest::MakeSystem({"x"}, {"a1", "a2"}, {"a1 + x + x^3"});
  problem.system = noFold.get();
  problem.x = {1};
  problem.p = {-2, 0};
  run = gen.Run(problem, set);
  EXPECT_EQ(run.status, host::RunResult::StepTooSmall);
  EXPECT_EQ(run.messages,
            std::vector<std::string>{"The start point could not be corrected onto the curve"});
}

TEST_F(FlowfoldRecord, TestFlagsClearedForSmallSystems) {
  auto one = fftest::MakeSystem({"x"}, {"a1", "a2"}, {"a1 + a2*x + x^2"});
  record_ = RecordAt(*one, Derivatives::All, {0.5, 0.25, -1.0});
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  EXPECT_EQ(record_->testFlags, (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_EQ(record_->cont.testFlags, record_->testFlags.data());
  // n = 1: the bordering vectors are (1): g = -f_x.
  double *point = record_->Vector({0.3, 0.25, -1.0});
  double out[2], value = 0;
  Flowfold().defFold(point, out);
  EXPECT_DOUBLE_EQ(out[1], -(-1.0 + 0.6));
  EXPECT_EQ(Flowfold().testBT(point, nullptr, &value), 0);
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(Flowfold().testHopf(point, nullptr, &value), 0);
  EXPECT_EQ(value, 1.0);
  Flowfold().starter(nullptr);

  auto cusp = fftest::CuspSystem(0.5);
  record_.reset();  // its system must not outlive the next record's install
  record_ = RecordAt(*cusp, Derivatives::All, CuspCurvePoint(0.5, 0.5));
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  EXPECT_EQ(record_->testFlags, (std::vector<uint8_t>{1, 1, 0}));
  // n = 2: the Hopf test is the trace of A.
  double *at = record_->Vector(CuspCurvePoint(0.5, 0.5));
  double fold[3];
  Flowfold().defFold(at, fold);
  EXPECT_EQ(Flowfold().testHopf(at, nullptr, &value), 0);
  EXPECT_NEAR(value, -0.25 - 1.0, 1e-12);
}

// The first free-parameter and initial-point protocol and the decoder.
TEST_F(FlowfoldRecord, InitialPointProtocolAndDecoder) {
  auto cusp = fftest::CuspSystem(0.5);
  record_ = RecordAt(*cusp, Derivatives::All, {9, 9, 9, 9});
  static DirectRecord *self;
  self = record_.get();
  record_->sta.InitPointProc.proc = [](void *data) {
    auto *sta = static_cast<OdeStaData *>(data);
    std::vector<double> z = CuspCurvePoint(0.5, 0.5);
    sta->x[0] = z[0];
    sta->x[1] = z[1];
    sta->p[0] = z[2];
    sta->p[1] = z[3];
    DirectRecord::arrayCalls.push_back("proc");
    return 0;
  };
  record_->sta.InitPointProc.isSet = 1;
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  EXPECT_EQ(DirectRecord::arrayCalls,
            (std::vector<std::string>{"begin " + std::to_string(offsetof(OdeStaData, x)),
                                      "begin " + std::to_string(offsetof(OdeStaData, p)), "proc",
                                      "end 1", "end 2"}));
  std::vector<double> start(self->cont.initPoint, self->cont.initPoint + 4);
  EXPECT_EQ(start, CuspCurvePoint(0.5, 0.5));
  const double *t = self->cont.tangent;
  EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2] + t[3] * t[3], 1, 1e-14);
  // The other direction reverses the tangent.
  std::vector<double> forward(t, t + 4);
  record_->rec.forward = 0;
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(self->cont.tangent[i], -forward[i]);

  DecodedPoint dp{};
  double *point = record_->Vector({0.1, 0.2, 0.3, 0.4});
  EXPECT_EQ(Flowfold().decoder(point, &dp, -3), 1);
  EXPECT_EQ(Flowfold().decoder(point, &dp, -2), 0);
  EXPECT_EQ(Flowfold().decoder(point, &dp, -1), 0);
  for (double *entry : dp.entry) EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(Flowfold().decoder(point, &dp, 0), 0);
  EXPECT_EQ(*dp.entry[DECODED_TIME], 0.0);
  EXPECT_EQ(dp.entry[DECODED_STATE][1], 0.2);
  EXPECT_EQ(dp.entry[DECODED_PARAMS][0], 0.3);
  EXPECT_EQ(dp.entry[DECODED_PARAMS][1], 0.4);
  EXPECT_EQ(dp.entry[0], nullptr);
  // After an accepted point the decoder shows its eigenvalues: A at x = 0.5
  // is [[-1/4, 1/4], [1, -1]], eigenvalues 0 and -5/4.
  double *accepted = record_->Vector(CuspCurvePoint(0.5, 0.5));
  ASSERT_EQ(Flowfold().procDefault(0, accepted), 0);
  ASSERT_EQ(Flowfold().decoder(accepted, &dp, 0), 0);
  const double *eig = dp.entry[DECODED_EIGEN];
  EXPECT_NEAR(std::min(eig[0], eig[1]), -1.25, 1e-12);
  EXPECT_NEAR(std::max(eig[0], eig[1]), 0.0, 1e-12);
  EXPECT_EQ(eig[2], 0.0);
  EXPECT_EQ(eig[3], 0.0);

  // ProcDefault with code -1 touches nothing but spDataSize.
  record_->rec.spDataSize = 99;
  EXPECT_EQ(Flowfold().procDefault(-1, point), 0);
  EXPECT_EQ(record_->rec.spDataSize, 0u);
}

// --- finishing and restart -----------------------------------------------------------------

TEST_F(FlowfoldRecord, FinishBeforeAnyPointReportsTheStartAndLeavesRestartData) {
  auto bt = fftest::BTSystem(1, 1, 1);
  std::vector<double> z = BTCurvePoint(1, 1, 2.0);
  record_ = RecordAt(*bt, Derivatives::All, z);
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  Flowfold().starter(nullptr);
  ASSERT_EQ(DirectRecord::reports.size(), 1u);
  const auto &report = DirectRecord::reports[0];
  EXPECT_EQ(report.code, 7);
  EXPECT_EQ(report.text, "Last point");
  EXPECT_EQ(report.point, z);
  ASSERT_EQ(report.spData.size(), 3u);  // c
  EXPECT_EQ(record_->rec.spDataSize, 0u);
  EXPECT_EQ(record_->rec.spData, nullptr);
  ASSERT_EQ(record_->rec.staRestartSize, 48);
  const double *restart = record_->rec.staRestart;
  double cc = 0, bb = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(restart[i], report.spData[i]);  // c, then b
    cc += restart[i] * restart[i];
    bb += restart[3 + i] * restart[3 + i];
  }
  EXPECT_NEAR(cc, 1, 1e-14);
  EXPECT_NEAR(bb, 1, 1e-14);

  // Resuming takes c and b back and frees them; no initial point is made.
  std::vector<double> saved(restart, restart + 6);
  DirectRecord resumed(*bt, Derivatives::All, {0, 0, 0}, {0, 0}, {0, 1});
  resumed.rec.genRestartSize = 8;
  resumed.rec.staRestart = record_->rec.staRestart;
  resumed.rec.staRestartSize = record_->rec.staRestartSize;
  record_->rec.staRestart = nullptr;
  resumed.sta.InitPointProc.isSet = 1;
  resumed.sta.InitPointProc.proc = [](void *) {
    ADD_FAILURE() << "no initial point on resume";
    return 0;
  };
  ASSERT_EQ(Flowfold().starter(&resumed.rec), 0);
  EXPECT_EQ(resumed.rec.staRestart, nullptr);
  EXPECT_EQ(resumed.rec.staRestartSize, 0);
  double *point = resumed.Vector(z);
  EXPECT_EQ(Flowfold().procDefault(0, point), 0);
  DirectRecord::reports.clear();
  Flowfold().starter(nullptr);
  ASSERT_EQ(DirectRecord::reports.size(), 1u);
  EXPECT_EQ(DirectRecord::reports[0].point, z);
  // Without an adapter call c and b are those of the first computation.
  ASSERT_EQ(resumed.rec.staRestartSize, 48);
  EXPECT_EQ(std::vector<double>(resumed.rec.staRestart, resumed.rec.staRestart + 6), saved);

  // Resumed and finished before any point: restart data, but no made-up
  // last point.
  resumed.rec.genRestartSize = 8;
  ASSERT_EQ(Flowfold().starter(&resumed.rec), 0);
  DirectRecord::reports.clear();
  Flowfold().starter(nullptr);
  EXPECT_TRUE(DirectRecord::reports.empty());
  ASSERT_EQ(resumed.rec.staRestartSize, 48);
  EXPECT_EQ(std::vector<double>(resumed.rec.staRestart, resumed.rec.staRestart + 6), saved);

  // Restart data too short to use: the start fails, and the data, which
  // belongs to the module that resumes, is released all the same.
  resumed.rec.staRestartSize = 40;
  EXPECT_EQ(Flowfold().starter(&resumed.rec), 1);
  EXPECT_EQ(resumed.rec.staRestart, nullptr);
  EXPECT_EQ(resumed.rec.staRestartSize, 0);
  Flowfold().starter(nullptr);
}

TEST_F(FlowfoldRecord, FinishWithoutReportMode) {
  auto cusp = fftest::CuspSystem(0.5);
  record_ = RecordAt(*cusp, Derivatives::All, CuspCurvePoint(0.5, 0.5));
  record_->rec.finishMode = 1;
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  Flowfold().starter(nullptr);
  EXPECT_TRUE(DirectRecord::reports.empty());
  EXPECT_EQ(record_->rec.staRestartSize, 0);
  EXPECT_EQ(record_->rec.spDataSize, 0u);
}

// A second start without a finish, for a system of another size and with a
// new record, rebuilds the work storage and the special-point buffer.
TEST_F(FlowfoldRecord, SecondStartWithOtherDimensions) {
  auto cusp = fftest::CuspSystem(0.5);
  auto bt = fftest::BTSystem(1, 1, 1);
  record_ = RecordAt(*cusp, Derivatives::All, CuspCurvePoint(0.5, 0));
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  auto second = RecordAt(*bt, Derivatives::All, BTCurvePoint(1, 1, 0));
  ASSERT_EQ(Flowfold().starter(&second->rec), 0);
  ASSERT_NE(second->rec.spData, nullptr);
  double *point = second->Vector(BTCurvePoint(1, 1, 0));
  double out[4];
  const char *text = nullptr;
  Flowfold().defFold(point, out);
  EXPECT_EQ(Flowfold().procBT(0, point, nullptr, &text), 0);
  EXPECT_STREQ(text, "Bogdanov-Takens: a=2, b=-1");
  EXPECT_EQ(second->rec.spDataSize, 56u);
  Flowfold().starter(nullptr);
  for (auto *v : second->vectors) host::StaTable()->VecFree(v);
  second->vectors.clear();
}

// --- processors at exact points ------------------------------------------------------------

// Evaluates the defining system at the point, then calls a processor.
std::string Process(DirectRecord &r, SpecialProc proc, const std::vector<double> &z, int16_t flag,
                    std::vector<double> *data) {
  double *point = r.Vector(z);
  std::vector<double> out(z.size());
  Flowfold().defFold(point, out.data());
  const char *text = nullptr;
  EXPECT_EQ(proc(flag, point, nullptr, &text), 0);
  data->assign(r.rec.spData, r.rec.spData + r.rec.spDataSize / sizeof(double));
  return text ? text : "(null)";
}

// Closed forms at x = 0 of the Bogdanov-Takens family: a = |a + k|,
// b = sign(a + k) (b - 2k).  The Jordan chains are built from bordered
// solves, so an exact point (where the chain's null space holds the useless
// vector (0, q0) exactly) gives finite coefficients.
TEST_F(FlowfoldRecord, BogdanovTakensCoefficientsAtExactPoints) {
  struct Case {
    double a, b, k;
    const char *text;
  } cases[] = {
      {1, 1, 1, "Bogdanov-Takens: a=2, b=-1"},
      {-1, 1, 0, "Bogdanov-Takens: a=1, b=-1"},
      {0.5, -2, 0.25, "Bogdanov-Takens: a=0.75, b=-2.5"},
      {-2, 3, 0.5, "Bogdanov-Takens: a=1.5, b=-2"},
  };
  for (const Case &c : cases) {
    for (Derivatives mode : kModes) {
      SCOPED_TRACE(testing::Message() << c.text << " " << fftest::ModeName(mode));
      auto system = fftest::BTSystem(c.a, c.b, c.k);
      record_ = RecordAt(*system, mode, BTCurvePoint(c.a, c.k, 0));
      ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
      std::vector<double> data;
      EXPECT_EQ(Process(*record_, Flowfold().procBT, BTCurvePoint(c.a, c.k, 0), 0, &data), c.text);
      ASSERT_EQ(data.size(), 7u);
      double s = data[0] > 0 ? 1 : -1;
      std::vector<double> expected = {s, 0, 0, 0, s, 0, 0};
      for (int i = 0; i < 7; ++i) EXPECT_NEAR(data[i], expected[i], 1e-6) << i;
      // The zero-Hopf processor at the same point (its test vanishes there
      // too) has no data.
      EXPECT_EQ(Process(*record_, Flowfold().procZeroHopf, BTCurvePoint(c.a, c.k, 0), 0, &data),
                "Zero-Hopf (?)");
      EXPECT_TRUE(data.empty());
      // The cusp processor there: <p, q> = 0, so its bordered system
      // [[A, q], [p^T, 0]] is singular.
      EXPECT_EQ(Process(*record_, Flowfold().procCusp, BTCurvePoint(c.a, c.k, 0), 0, &data),
                "Cusp (?)");
      EXPECT_EQ(data.size(), 3u);
      Flowfold().starter(nullptr);
      record_.reset();
    }
  }
}

// c = 1 + s at the cusp of x' = a1 + a2 x + s x y + x^3, y' = -y + x^2.
TEST_F(FlowfoldRecord, CuspCoefficientAtExactPoints) {
  struct Case {
    double s;
    const char *text;
  } cases[] = {{0.5, "Cusp: c=1.5"}, {-0.5, "Cusp: c=0.5"}, {2, "Cusp: c=3"}};
  for (const Case &c : cases) {
    for (Derivatives mode : kModes) {
      SCOPED_TRACE(testing::Message() << c.text << " " << fftest::ModeName(mode));
      auto system = fftest::CuspSystem(c.s);
      record_ = RecordAt(*system, mode, CuspCurvePoint(c.s, 0));
      ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
      std::vector<double> data;
      EXPECT_EQ(Process(*record_, Flowfold().procCusp, CuspCurvePoint(c.s, 0), 0, &data), c.text);
      ASSERT_EQ(data.size(), 2u);
      EXPECT_NEAR(std::fabs(data[0]), 1, 1e-9);
      EXPECT_NEAR(data[1], 0, 1e-9);
      Flowfold().starter(nullptr);
      record_.reset();
    }
  }
}

// x' = a1 + a2 x + x^2, y' = y, z' = (x - 1) z: at x = 0 the eigenvalues are
// 0, 1 and -1, a zero eigenvalue with a neutral saddle, lambda = 1.
TEST_F(FlowfoldRecord, NeutralSaddleData) {
  auto system = fftest::MakeSystem({"x", "y", "z"}, {"a1", "a2"},
                                   {"a1 + a2*x + x^2", "y", "(x - 1)*z"});
  for (Derivatives mode : kModes) {
    SCOPED_TRACE(fftest::ModeName(mode));
    record_ = RecordAt(*system, mode, {0, 0, 0, 0, 0});
    ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
    std::vector<double> data;
    EXPECT_EQ(Process(*record_, Flowfold().procZeroHopf, {0, 0, 0, 0, 0}, 0, &data),
              "Zero eigenvalue + Neutral saddle: lambda=1");
    ASSERT_EQ(data.size(), 10u);
    EXPECT_NEAR(std::fabs(data[0]), 1, 1e-9);  // q = e_x
    const double *h = &data[3], *l = &data[6];
    EXPECT_NEAR(h[0], 0, 1e-8);  // both in the plane of e_y and e_z
    EXPECT_NEAR(l[0], 0, 1e-8);
    EXPECT_NEAR(h[1] * h[1] + h[2] * h[2], 1, 1e-9);
    EXPECT_NEAR(h[1] * l[1] + h[2] * l[2], 0, 1e-9);
    EXPECT_GT(l[1] * l[1] + l[2] * l[2], 0.1);
    EXPECT_EQ(data[9], -1.0);
    Flowfold().starter(nullptr);
    record_.reset();
  }
}

TEST_F(FlowfoldRecord, ProcessorsWithAFlagGiveOnlyTheirName) {
  auto bt = fftest::BTSystem(1, 1, 1);
  record_ = RecordAt(*bt, Derivatives::All, BTCurvePoint(1, 1, 1));
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  std::vector<double> data;
  const std::vector<double> z = BTCurvePoint(1, 1, 1);
  EXPECT_EQ(Process(*record_, Flowfold().procCusp, z, 1, &data), "Cusp (?)");
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(Process(*record_, Flowfold().procBT, z, 1, &data), "Bogdanov-Takens (?)");
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(Process(*record_, Flowfold().procZeroHopf, z, -1, &data), "Zero-Hopf (?)");
  EXPECT_TRUE(data.empty());
  // Away from a Jordan chain: the eigenvector chain is refused.
  EXPECT_EQ(Process(*record_, Flowfold().procBT, z, 0, &data), "Bogdanov-Takens: eigenvectors(?)");
  EXPECT_TRUE(data.empty());
  // The complex pair at x = 1: omega = 1.
  EXPECT_EQ(Process(*record_, Flowfold().procZeroHopf, z, 0, &data), "Zero-Hopf: omega=1");
  EXPECT_EQ(data.size(), 10u);
}

// The adjoint of the cusp processor: A^T without a one-dimensional kernel
// (a point away from the fold) keeps q as data.
TEST_F(FlowfoldRecord, CuspProcessorAwayFromTheFold) {
  auto cusp = fftest::CuspSystem(0.5);
  record_ = RecordAt(*cusp, Derivatives::All, CuspCurvePoint(0.5, 0.5));
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  std::vector<double> z = CuspCurvePoint(0.5, 0.5);
  z[3] += 1.0;  // A regular
  std::vector<double> data;
  EXPECT_EQ(Process(*record_, Flowfold().procCusp, z, 0, &data), "Cusp: adjoint null-vector (?)");
  EXPECT_EQ(data.size(), 2u);
}

// --- coefficients of further systems, derived by hand ----------------------------------------

// A three-dimensional cusp whose kernel vectors lie off the axes: at the
// origin A = [[0, 0, 0], [1, -1, 0], [0, 1, -2]], q = (2, 2, 1)/3 and
// p = (3/2, 0, 0) with <p, q> = 1.  B(q, q) = (0, 8/9, 4/9) (so <p, B(q, q)>
// = 0), h = (0, -8/9, -2/3), <p, B(q, h)> = 16/9, <p, C(q, q, q)> = 8/3:
// c = (8/3 - 3 * 16/9)/6 = -4/9.
TEST_F(FlowfoldRecord, CuspCoefficientOfAThreeDimensionalSystem) {
  auto system = fftest::MakeSystem({"x", "y", "z"}, {"a1", "a2"},
                                   {"a1 + a2*x + x*y - 4*z^2 + x^3", "x - y + x^2", "y - 2*z + y*z"});
  for (Derivatives mode : kModes) {
    SCOPED_TRACE(fftest::ModeName(mode));
    record_ = RecordAt(*system, mode, {0, 0, 0, 0, 0});
    ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
    std::vector<double> data;
    EXPECT_EQ(Process(*record_, Flowfold().procCusp, {0, 0, 0, 0, 0}, 0, &data),
              "Cusp: c=-0.444444");
    ASSERT_EQ(data.size(), 3u);
    double s = data[0] > 0 ? 1 : -1;
    EXPECT_NEAR(data[0], s * 2 / 3.0, 1e-9);
    EXPECT_NEAR(data[1], s * 2 / 3.0, 1e-9);
    EXPECT_NEAR(data[2], s * 1 / 3.0, 1e-9);
    Flowfold().starter(nullptr);
    record_.reset();
  }
}

// A Bogdanov-Takens point with a skew Jordan chain and <p1, B(q0, q0)> < 0:
// A = [[1, -1, 0], [1, -1, 0], [0, 1, -1]], q0 = (1, 1, 1)/sqrt3,
// q1 = (1, 0, -1)/sqrt3, p1 = sqrt3 (1, -1, 0), p0 = sqrt3 (0, 1, 0).
// B(q0, q0) = (-2/3, 2/3, 2/3), B(q0, q1) = (-2/3, -1/3, 1/3):
// A0 = -4/sqrt3, B0 = 1/sqrt3, so a = 2/sqrt3 and b = -1/sqrt3.
TEST_F(FlowfoldRecord, BogdanovTakensCoefficientsOfASkewChain) {
  auto system = fftest::MakeSystem({"x", "y", "z"}, {"b1", "b2"},
                                   {"b1 + x - y - x^2", "b2 + x - y + y*z", "y - z + x*y"});
  for (Derivatives mode : kModes) {
    SCOPED_TRACE(fftest::ModeName(mode));
    record_ = RecordAt(*system, mode, {0, 0, 0, 0, 0});
    ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
    std::vector<double> data;
    EXPECT_EQ(Process(*record_, Flowfold().procBT, {0, 0, 0, 0, 0}, 0, &data),
              "Bogdanov-Takens: a=1.1547, b=-0.57735");
    ASSERT_EQ(data.size(), 7u);
    const double r = 1 / std::sqrt(3.0), s = data[0] > 0 ? 1 : -1;
    const double expected[7] = {s * r, s * r, s * r, s * r, 0, -s * r, 0};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(data[i], expected[i], 1e-6) << i;
    Flowfold().starter(nullptr);
    record_.reset();
  }
}

// A zero-Hopf point with a non-normal rotation block [[1, 5], [-1, -1]]
// (eigenvalues +-2i) and a neutral saddle with the block [[1, 3], [1, -1]]
// (eigenvalues +-2, eigenvectors (3, 1) and (1, -1), not orthogonal).
TEST_F(FlowfoldRecord, ZeroHopfAndNeutralSaddleOfNonNormalBlocks) {
  struct Case {
    const char *block1, *block2;
    const char *text;
    double last;
  } cases[] = {{"y + 5*z", "-y - z", "Zero-Hopf: omega=2", 4.0},
               {"y + 3*z", "y - z", "Zero eigenvalue + Neutral saddle: lambda=2", -4.0}};
  for (const Case &c : cases) {
    auto system = fftest::MakeSystem({"x", "y", "z", "u"}, {"a1", "a2"},
                                     {"a1 + a2*x + x^2 + y*z", c.block1, c.block2, "-u + x^2"});
    for (Derivatives mode : kModes) {
      SCOPED_TRACE(testing::Message() << c.text << " " << fftest::ModeName(mode));
      const std::vector<double> z(6, 0.0);
      record_ = RecordAt(*system, mode, z);
      ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
      std::vector<double> data;
      EXPECT_EQ(Process(*record_, Flowfold().procZeroHopf, z, 0, &data), c.text);
      ASSERT_EQ(data.size(), 13u);
      EXPECT_NEAR(std::fabs(data[0]), 1, 1e-9);  // q = e_x
      const double *h = &data[4], *l = &data[8];
      for (const double *w : {h, l}) {
        EXPECT_NEAR(w[0], 0, 1e-9);  // in the plane of e_y and e_z
        EXPECT_NEAR(w[3], 0, 1e-9);
      }
      EXPECT_NEAR(h[1] * h[1] + h[2] * h[2], 1, 1e-9);
      EXPECT_NEAR(h[1] * l[1] + h[2] * l[2], 0, 1e-9);
      if (c.last > 0) {  // A h = -omega l, A l = omega h
        EXPECT_NEAR(h[1] + 5 * h[2], -2 * l[1], 1e-6);
        EXPECT_NEAR(-h[1] - h[2], -2 * l[2], 1e-6);
        EXPECT_NEAR(l[1] + 5 * l[2], 2 * h[1], 1e-6);
        EXPECT_NEAR(-l[1] - l[2], 2 * h[2], 1e-6);
      } else {  // h along (3, 1)/|.| + (1, -1)/|.| (one orientation of each)
        double a = 3 / std::sqrt(10.0) + 1 / std::sqrt(2.0);
        double b = 1 / std::sqrt(10.0) - 1 / std::sqrt(2.0);
        double a2 = 3 / std::sqrt(10.0) - 1 / std::sqrt(2.0);
        double b2 = 1 / std::sqrt(10.0) + 1 / std::sqrt(2.0);
        double cross1 = h[1] * b - h[2] * a, cross2 = h[1] * b2 - h[2] * a2;
        EXPECT_TRUE(std::fabs(cross1) < 1e-6 || std::fabs(cross2) < 1e-6) << h[1] << " " << h[2];
      }
      EXPECT_EQ(data[12], c.last);
      Flowfold().starter(nullptr);
      record_.reset();
    }
  }
}

// The stored zero-Hopf vectors themselves.  At x = 1 of the Bogdanov-Takens
// example (a = b = k = 1) A = [[0, 1, 0], [-2, 1, 1], [2, 0, -1]] with
// eigenvalues 0 and +-i; A (u + i v) = i (u + i v) for u = (1, -1, 2)/sqrt6
// and v = (1, 1, 0)/sqrt6, orthogonal, |u| = 1, |v| = r = 1/sqrt3.  The
// null vector of the complex eigenproblem is handed to the processor as
// h + i l = e^{i phi} (u + i v), so L = |h|^2, M = |l|^2, K = <h, l> give
// K (M - L) = -(1 - r^2)^2 sin(4 phi)/4.  The processor turns h + i l by
// theta with 2 theta in the quadrant where cos has the sign of K and sin
// that of M - L; worked by hand for each phi, theta + phi is 0 (stored:
// u, v) or -pi/2 (stored: v/r, -u/r) or +pi/2 (stored: -v/r, u/r), after
// scaling to |Re psi| = 1.  The rule atan2(2K, M - L) agrees where
// K (M - L) > 0 and gives the other orthogonal pair (times +-i) where it is
// negative or M = L with K < 0.
namespace {
double gPhi = 0;
const StaFuncTable *gHostSta = nullptr;
StaFuncTable gPhased;  // outlives every start: the module keeps the pointer
int16_t PhasedNullVector(double **M, double tol, double *out) {
  int16_t rank = gHostSta->NullVector(M, tol, out);
  // Only the complex eigenproblem [[A - mu, w], [-w, A - mu]] (w != 0).
  if (host::StaTable()->VecLength(out) != 6 || M[0][3] == 0) return rank;
  const double s6 = std::sqrt(6.0);
  const double u[3] = {1 / s6, -1 / s6, 2 / s6}, v[3] = {1 / s6, 1 / s6, 0};
  double c = std::cos(gPhi), sn = std::sin(gPhi), scale = std::sqrt(0.75);
  for (int i = 0; i < 3; ++i) {
    out[i] = scale * (c * u[i] - sn * v[i]);
    out[3 + i] = scale * (sn * u[i] + c * v[i]);
  }
  return rank;
}
}  // namespace

TEST_F(FlowfoldRecord, ZeroHopfVectorsFollowTheQuadrantRule) {
  const double s6 = std::sqrt(6.0), r = 1 / std::sqrt(3.0);
  const double u[3] = {1 / s6, -1 / s6, 2 / s6}, v[3] = {1 / s6, 1 / s6, 0};
  enum Turn { kNone, kMinus, kPlus };  // theta + phi = 0, -pi/2, +pi/2
  struct Case {
    const char *what;
    double phi;
    Turn turn;
  } cases[] = {
      {"K = 0", 0.0, kNone},
      {"K > 0, M < L: the rules differ", 0.3, kNone},
      {"K < 0, M < L: the rules agree", -0.3, kMinus},
      {"K > 0, M > L: the rules agree", M_PI / 2 - 0.3, kPlus},
      {"K < 0, M > L: the rules differ", -(M_PI / 2 - 0.3), kNone},
      {"K > 0, M = L", M_PI / 4, kPlus},
      {"K < 0, M = L: the rules differ", -M_PI / 4, kNone},
  };
  auto bt = fftest::BTSystem(1, 1, 1);
  const std::vector<double> z = BTCurvePoint(1, 1, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    record_ = RecordAt(*bt, Derivatives::All, z);
    gHostSta = record_->rec.staFunc;
    gPhased = *gHostSta;
    gPhased.NullVector = PhasedNullVector;
    record_->rec.staFunc = &gPhased;
    gPhi = c.phi;
    ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
    std::vector<double> data;
    EXPECT_EQ(Process(*record_, Flowfold().procZeroHopf, z, 0, &data), "Zero-Hopf: omega=1");
    ASSERT_EQ(data.size(), 10u);
    const double *h = &data[3], *l = &data[6];
    for (int i = 0; i < 3; ++i) {
      double eh = c.turn == kNone ? u[i] : c.turn == kMinus ? v[i] / r : -v[i] / r;
      double el = c.turn == kNone ? v[i] : c.turn == kMinus ? -u[i] / r : u[i] / r;
      EXPECT_NEAR(h[i], eh, 1e-9) << i;
      EXPECT_NEAR(l[i], el, 1e-9) << i;
    }
    EXPECT_NEAR(data[9], 1.0, 1e-12);
    Flowfold().starter(nullptr);
    record_.reset();
  }
}

// The zero-Hopf processor takes a pair as a double zero (a Bogdanov-Takens
// point, no data) at the rank tolerance, as the Bogdanov-Takens processor
// does: x' = a1 + a2 x + x^2 + y, (y, z) a rotation block of frequency w,
// u' = -u, so A has eigenvalues 0, +-i w, -1 and |A| = 1.  A pair of size
// 2w is a double zero when it is at most sqrt(rankTol) |A|, the size into
// which a perturbation of rankTol |A| splits a double zero.
TEST_F(FlowfoldRecord, ZeroHopfPairAtTheRankTolerance) {
  struct Case {
    const char *w;
    double rankTol;
    const char *text;
  } cases[] = {
      {"4e-7", 1e-14, "Zero-Hopf: omega=4e-07"},  // 8e-7 > 1e-7
      {"4e-7", 1e-10, "Zero-Hopf (?)"},           // 8e-7 < 1e-5
      {"1e-4", 1e-6, "Zero-Hopf (?)"},            // 2e-4 < 1e-3
      {"1e-2", 1e-6, "Zero-Hopf: omega=0.01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " " << c.rankTol);
    std::string w = c.w;
    auto system = fftest::MakeSystem({"x", "y", "z", "u"}, {"a1", "a2"},
                                     {"a1 + a2*x + x^2 + y", w + "*z", "-" + w + "*y", "-u"});
    const std::vector<double> z(6, 0.0);
    record_ = RecordAt(*system, Derivatives::All, z);
    record_->sta.rankTol = c.rankTol;
    ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
    std::vector<double> data;
    EXPECT_EQ(Process(*record_, Flowfold().procZeroHopf, z, 0, &data), c.text);
    EXPECT_EQ(data.size(), std::string(c.text).find('?') == std::string::npos ? 13u : 0u);
    Flowfold().starter(nullptr);
    record_.reset();
  }
}

// The Hopf test is the determinant of the bialternate product, the product
// of all pair sums of eigenvalues: for the companion matrix of
// (l - 1)(l - 2)(l + 3)(l - 1/2) and its transpose it is
// 3 * (-2) * 1.5 * (-1) * 2.5 * (-2.5) = -56.25.
TEST_F(FlowfoldRecord, HopfTestIsTheProductOfPairSums) {
  // The start is at x = 1, where x^2 makes A regular with a regular
  // bordered matrix; the test is taken at the origin.
  const char *companion[] = {"a1 + y + x^2", "a2 + z", "u", "3*x - 9.5*y + 7*z + 0.5*u"};
  const char *transposed[] = {"a1 + 3*u + x^2", "a2 + x - 9.5*u", "y + 7*u", "z + 0.5*u"};
  for (const char **rows : {companion, transposed}) {
    auto system = fftest::MakeSystem({"x", "y", "z", "u"}, {"a1", "a2"},
                                     {rows[0], rows[1], rows[2], rows[3]});
    record_ = RecordAt(*system, Derivatives::All, {1, 0, 0, 0, 0, 0});
    ASSERT_EQ(Flowfold().starter(&record_->rec), 0) << testing::PrintToString(host::ErrorMessages());
    double *point = record_->Vector(std::vector<double>(6, 0.0));
    double out[5], value = 0;
    Flowfold().defFold(point, out);
    EXPECT_EQ(Flowfold().testHopf(point, nullptr, &value), 0);
    EXPECT_NEAR(value, -56.25, 1e-9);
    Flowfold().starter(nullptr);
    record_.reset();
  }
}

// The Hopf test, computed from the eigenvalues, against the determinant of
// the bialternate product 2A (.) I built here from its definition (rows and
// columns the pairs (p, q), p > q) and factored by the host's LU: small
// non-normal matrices, one whose pair sums vanish exactly.
namespace {
std::string Term(double a, const std::string &name) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " + (%.17g)*%s", a, name.c_str());
  return buffer;
}
double BialternateDeterminant(const std::vector<std::vector<double>> &A) {
  int n = static_cast<int>(A.size()), m = n * (n - 1) / 2;
  auto at = [](int i, int j) { return i * (i - 1) / 2 + j; };
  double **M = host::StaTable()->MatNew(m, m);
  for (int p = 1; p < n; ++p)
    for (int q = 0; q < p; ++q)
      for (int r = 1; r < n; ++r)
        for (int s = 0; s < r; ++s) {
          double e = 0;
          if (r == q) e = -A[p][s];
          else if (r != p && s == q) e = A[p][r];
          else if (r == p && s == q) e = A[p][p] + A[q][q];
          else if (r == p && s != q) e = A[q][s];
          else if (s == p) e = -A[q][r];
          M[at(p, q)][at(r, s)] = e;
        }
  double det = 0;
  if (host::StaTable()->LUDecomp(M) == 0) host::StaTable()->LUDet(M, &det, nullptr);
  host::StaTable()->MatFree(M);
  return det;
}
}  // namespace

TEST_F(FlowfoldRecord, HopfTestEqualsTheBialternateDeterminant) {
  const std::vector<std::vector<std::vector<double>>> matrices = {
      {{1, 5, 0}, {-1, -1, 2}, {0.5, 0, -2}},
      {{0.3, 2, -1, 0.5}, {0, -0.7, 3, 1}, {1.5, 0, 0.2, -2}, {0.1, 0.4, 0, -1.1}},
      {{-1, 40, 0, 3}, {0, -2, 40, 0}, {0, 0, -3, 40}, {0.01, 0, 0, -4}},
      // Triangular, eigenvalues 1, -1, 2, -2, 0.5: two pair sums are 0.
      {{1, 10, 0, 0, 0}, {0, -1, 10, 0, 0}, {0, 0, 2, 10, 0}, {0, 0, 0, -2, 10}, {0, 0, 0, 0, 0.5}},
  };
  for (const auto &A : matrices) {
    int n = static_cast<int>(A.size());
    SCOPED_TRACE(n);
    std::vector<std::string> names, rows;
    for (int i = 0; i < n; ++i) names.push_back("x" + std::to_string(i));
    for (int i = 0; i < n; ++i) {
      // x0^2 moves the start at x0 = 1 off any degeneracy; the test is
      // taken at the origin, where the Jacobian is A.
      std::string row = i == 0 ? "a1 + a2*x0 + x0^2" : "a1*0";
      for (int j = 0; j < n; ++j) row += Term(A[i][j], names[j]);
      rows.push_back(row);
    }
    auto system = fftest::MakeSystem(names, {"a1", "a2"}, rows);
    std::vector<double> start(n + 2, 0.0);
    start[0] = 1;
    record_ = RecordAt(*system, Derivatives::All, start);
    ASSERT_EQ(Flowfold().starter(&record_->rec), 0) << testing::PrintToString(host::ErrorMessages());
    double *point = record_->Vector(std::vector<double>(n + 2, 0.0));
    std::vector<double> out(n + 1);
    Flowfold().defFold(point, out.data());
    double value = 0;
    EXPECT_EQ(Flowfold().testHopf(point, nullptr, &value), 0);
    double det = BialternateDeterminant(A);
    EXPECT_NEAR(value, det, 1e-10 * std::max(1.0, std::fabs(det)));
    Flowfold().starter(nullptr);
    record_.reset();
  }
}

// Forty state variables: 780 pair sums, whose plain product overflows or
// underflows.  A = diag(0, l_1, ..., l_39) at the fold x0 = 0.  The value
// keeps the product's sign and zero, is finite and nonzero away from a
// zero, and is linear in the vanishing sum: with l_k = k (k < 39) and
// l_39 = -19 + e, the sum l_19 + l_39 = e, and 19 other sums are negative
// (0 + l_39 and k - 19 + e for k < 19), so the sign is that of -e.
TEST_F(FlowfoldRecord, HopfTestOfManyStatesKeepsSignZeroAndScale) {
  const int n = 40;
  auto run = [&](const std::vector<double> &lambda) {
    std::vector<std::string> names, rows;
    for (int i = 0; i < n; ++i) names.push_back("x" + std::to_string(i));
    rows.push_back("a1 + a2*x0 + x0^2");
    for (int i = 1; i < n; ++i) rows.push_back("a1*0" + Term(lambda[i - 1], names[i]));
    auto system = fftest::MakeSystem(names, {"a1", "a2"}, rows);
    record_ = RecordAt(*system, Derivatives::Hessian, std::vector<double>(n + 2, 0.0));
    EXPECT_EQ(Flowfold().starter(&record_->rec), 0);
    double *point = record_->Vector(std::vector<double>(n + 2, 0.0));
    std::vector<double> out(n + 1);
    Flowfold().defFold(point, out.data());
    double value = std::nan("");
    EXPECT_EQ(Flowfold().testHopf(point, nullptr, &value), 0);
    Flowfold().starter(nullptr);
    record_.reset();
    return value;
  };
  std::vector<double> large(n - 1), tiny(n - 1);
  for (int k = 1; k < n; ++k) {
    large[k - 1] = 100.0 + k;  // product about 200^780
    tiny[k - 1] = 1e-3 * k;    // product about 1e-2200
  }
  for (const auto *lambda : {&large, &tiny}) {
    double value = run(*lambda);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_GT(value, 0.0);
  }
  auto crossing = [&](double e) {
    std::vector<double> lambda(n - 1);
    for (int k = 1; k < n - 1; ++k) lambda[k - 1] = k;
    lambda[n - 2] = -19 + e;
    return run(lambda);
  };
  double plus = crossing(1e-4), minus = crossing(-1e-4), twice = crossing(2e-4);
  EXPECT_LT(plus, 0.0);
  EXPECT_GT(minus, 0.0);
  EXPECT_EQ(crossing(0.0), 0.0);
  EXPECT_NEAR(twice / plus, 2.0, 1e-2);
  EXPECT_NEAR(minus / plus, -1.0, 1e-2);
}

// With one state variable there is no pair of eigenvalues: the zero-Hopf
// processor reads none and gives its "(?)" text.
TEST_F(FlowfoldRecord, ZeroHopfProcessorOfAOneDimensionalSystem) {
  auto one = fftest::MakeSystem({"x"}, {"a1", "a2"}, {"a1 + a2*x + x^2"});
  record_ = RecordAt(*one, Derivatives::All, {0, 0, 0});
  ASSERT_EQ(Flowfold().starter(&record_->rec), 0);
  std::vector<double> data;
  EXPECT_EQ(Process(*record_, Flowfold().procZeroHopf, {0, 0, 0}, 0, &data), "Zero-Hopf (?)");
  EXPECT_TRUE(data.empty());
}

}  // namespace
