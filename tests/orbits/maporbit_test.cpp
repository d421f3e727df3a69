// maporbit: orbits of maps, one orbit step being the map applied
// Superposition times.
#include <array>
#include <cmath>

#include "orbit_fixture.h"

namespace {

using orbittest::Holdings;
using orbittest::MapOrbit;

// The logistic map x -> r x (1 - x), r = p[0].
int Logistic(double *x, double *p, double *, double *out) {
  out[0] = p[0] * x[0] * (1 - x[0]);
  return 0;
}

// A map that reads its time: (x, y) -> (x + t, 2 y).
int ShiftByTime(double *x, double *, double *t, double *out) {
  out[0] = x[0] + *t;
  out[1] = 2 * x[1];
  return 0;
}

// Three state variables: x -> x + (1, 2, 3).
int Shift3(double *x, double *, double *, double *out) {
  for (int i = 0; i < 3; ++i) out[i] = x[i] + (i + 1);
  return 0;
}

host::OrbitProblem LogisticProblem(int superposition) {
  host::OrbitProblem problem;
  problem.system.nphase = 1;
  problem.system.npar = 1;
  problem.system.rhs = Logistic;
  problem.x = {0.25};
  problem.p = {2.0};
  problem.superposition = superposition;
  return problem;
}

// A report procedure of a test that calls the exports itself.
std::vector<host::Report> reports;
int16_t RecordReport(uint16_t code, double *point, const char *text) {
  host::Report r;
  r.code = code;
  r.point.assign(point, point + 2);
  r.text = text;
  reports.push_back(r);
  return 0;
}

// Logistic map r = 2 from 0.25: 0.375, 0.46875, 0.498046875 are exact in
// binary, so the iterates must equal them exactly.
TEST(MapOrbit, LogisticIteratesAreExactForEverySuperposition) {
  const double expected[] = {0.375, 0.46875, 0.498046875};
  for (int k = 1; k <= 3; ++k) {
    host::OrbitSettings settings;
    settings.maxPoints = 2;
    host::OrbitResult run = orbittest::Run(MapOrbit(), LogisticProblem(k), settings);
    ASSERT_EQ(run.status, host::OrbitResult::Finished) << k;
    ASSERT_EQ(run.points.size(), 2u);
    EXPECT_EQ(run.points[1][1], expected[k - 1]) << "Superposition " << k;
    EXPECT_EQ(run.points[1][0], 1.0);
  }
  host::OrbitSettings settings;
  settings.maxPoints = 4;
  host::OrbitResult run = orbittest::Run(MapOrbit(), LogisticProblem(1), settings);
  ASSERT_EQ(run.points.size(), 4u);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(run.points[k][0], k);
    EXPECT_EQ(run.points[k][1], expected[k - 1]);
    // Decoded: time, state, parameters.
    EXPECT_EQ(run.decoded[k], (std::vector<double>{double(k), expected[k - 1], 2.0}));
  }
  // The finishing call reports the last point.
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].text, "Last point");
  EXPECT_EQ(run.reports[0].point, run.points.back());
}

// Every application of the map sees the point's time, and the module copies
// exactly nphase + 1 values: the host may hand it plain arrays.  The time
// slot of the result is left as the caller passed it.
TEST(MapOrbit, RightHandSideKeepsThePointsTimeOnPlainArrays) {
  host::OrbitProblem problem;
  problem.system = {2, 0, 0, ShiftByTime};
  problem.x = {1, 1};
  problem.t0 = 5;
  problem.superposition = 3;
  host::OrbitRecord record;
  reports.clear();
  host::FillOrbitRecord(&record, host::OrbitKind::Map, problem, {}, RecordReport);
  const auto &ex = MapOrbit().ex;
  ASSERT_EQ(ex.starter(&record.rec), 0);
  std::array<double, 3> point = {5, 1, 1};
  std::array<double, 3> result = {42, 0, 0};
  EXPECT_EQ(ex.defRhs(point.data(), result.data()), 0);
  EXPECT_EQ(result[0], 42);
  EXPECT_EQ(result[1], 1 + 3 * 5);  // x + t three times, t = 5 each time
  EXPECT_EQ(result[2], 8);
  // Superposition 0 leaves the result as it was.
  record.map.Superposition = 0;
  result = {7, 8, 9};
  ex.defRhs(point.data(), result.data());
  EXPECT_EQ(result, (std::array<double, 3>{7, 8, 9}));
  ex.starter(nullptr);
}

TEST(MapOrbit, DecoderCodes) {
  host::OrbitProblem problem = LogisticProblem(1);
  host::OrbitRecord record;
  host::FillOrbitRecord(&record, host::OrbitKind::Map, problem, {}, RecordReport);
  const auto &ex = MapOrbit().ex;
  ASSERT_EQ(ex.starter(&record.rec), 0);
  double point[2] = {3, 0.5};
  DecodedPoint dp{};
  EXPECT_EQ(ex.decoder(point, &dp, -3), 1);
  EXPECT_EQ(ex.decoder(point, &dp, -2), 0);
  EXPECT_EQ(ex.decoder(point, &dp, -1), 0);
  for (double *e : dp.entry) EXPECT_EQ(e, nullptr);
  EXPECT_EQ(ex.decoder(point, &dp, 5), 0);
  EXPECT_EQ(dp.entry[DECODED_TIME], &point[0]);
  EXPECT_EQ(dp.entry[DECODED_STATE], &point[1]);
  ASSERT_NE(dp.entry[DECODED_PARAMS], nullptr);
  EXPECT_EQ(dp.entry[DECODED_PARAMS][0], 2.0);
  EXPECT_EQ(dp.entry[0], nullptr);
  EXPECT_EQ(dp.entry[4], nullptr);
  ex.starter(nullptr);
}

// The start time comes from tVar when the count at dims[1] is nonzero.  The
// finish reports only when finishMode is 2, and a finish with nothing in
// progress does nothing.
TEST(MapOrbit, StartTimeAndFinishModes) {
  const auto &ex = MapOrbit().ex;
  reports.clear();
  EXPECT_EQ(ex.starter(nullptr), 0);
  EXPECT_TRUE(reports.empty());
  for (int timeVariable : {0, 1}) {
    for (uint16_t mode : {uint16_t(0), uint16_t(2)}) {
      host::OrbitRecord record;
      host::OrbitSettings settings;
      settings.finishMode = mode;
      host::FillOrbitRecord(&record, host::OrbitKind::Map, LogisticProblem(1), settings,
                            RecordReport);
      record.t = 10;
      record.tVar = 20;
      record.counts[DIM_TIME_VARIABLE] = static_cast<int16_t>(timeVariable);
      reports.clear();
      Holdings before = Holdings::Now();
      ASSERT_EQ(ex.starter(&record.rec), 0);
      EXPECT_EQ(record.cont.initPoint[0], timeVariable ? 20 : 10);
      EXPECT_EQ(record.cont.initPoint[1], 0.25);
      double next[2] = {timeVariable ? 21.0 : 11.0, 0.375};
      ex.procDefault(0, next);
      EXPECT_EQ(ex.starter(nullptr), 0);
      EXPECT_EQ(Holdings::Now(), before);
      if (mode == 2) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].point, (std::vector<double>{next[0], next[1]}));
      } else {
        EXPECT_TRUE(reports.empty());
      }
    }
  }
}

// The initial-point procedure: x and p announced, called with the system
// data, closed; not called when the computation continues a stored one.
int initCalls = 0;
int SetStart(void *sta) {
  ++initCalls;
  auto *d = static_cast<MapOrbitStaData *>(sta);
  d->x[0] = 0.5;
  d->p[0] = 4;
  return 0;
}
std::vector<int32_t> announced;
int16_t Announce(void *, int32_t offset) {
  announced.push_back(offset);
  return static_cast<int16_t>(announced.size());
}

TEST(MapOrbit, InitialPointProcedure) {
  const auto &ex = MapOrbit().ex;
  for (int32_t restart : {0, 8}) {
    host::OrbitRecord record;
    host::FillOrbitRecord(&record, host::OrbitKind::Map, LogisticProblem(1), {}, RecordReport);
    record.map.InitPointProc.proc = SetStart;
    record.map.InitPointProc.isSet = 1;
    record.rec.beginArrayProc = Announce;
    record.rec.genRestartSize = restart;
    initCalls = 0;
    announced.clear();
    ASSERT_EQ(ex.starter(&record.rec), 0);
    if (restart == 0) {
      EXPECT_EQ(initCalls, 1);
      EXPECT_EQ(announced, (std::vector<int32_t>{offsetof(MapOrbitStaData, x),
                                                 offsetof(MapOrbitStaData, p)}));
      EXPECT_EQ(record.cont.initPoint[1], 0.5);
      double point[2] = {0, 0.5}, out[2] = {0, 0};
      ex.defRhs(point, out);
      EXPECT_EQ(out[1], 1.0);  // r = 4 reached the parameter copy
    } else {
      EXPECT_EQ(initCalls, 0);
      EXPECT_EQ(record.cont.initPoint[1], 0.25);
    }
    ex.starter(nullptr);
  }
}

// A second start without finish, with more state variables: the storage is
// made again at the new size (the right-hand side and ProcDefault write
// nphase + 1 values), and the finish releases all of it.
TEST(MapOrbit, StartAgainWithOtherSizesWithoutFinish) {
  const auto &ex = MapOrbit().ex;
  Holdings before = Holdings::Now();
  host::OrbitRecord first;
  host::FillOrbitRecord(&first, host::OrbitKind::Map, LogisticProblem(1), {}, RecordReport);
  ASSERT_EQ(ex.starter(&first.rec), 0);
  host::OrbitProblem bigger;
  bigger.system = {3, 0, 0, Shift3};
  bigger.x = {1, 1, 1};
  host::OrbitRecord second;
  host::OrbitSettings settings;
  settings.finishMode = 0;
  host::FillOrbitRecord(&second, host::OrbitKind::Map, bigger, settings, RecordReport);
  ASSERT_EQ(ex.starter(&second.rec), 0);
  double *point = host::StaTable()->VecNew(4);
  double *out = host::StaTable()->VecNew(4);
  point[1] = point[2] = point[3] = 1;
  ex.defRhs(point, out);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[3], 4);
  ex.procDefault(0, out);
  host::StaTable()->VecFree(point);
  host::StaTable()->VecFree(out);
  ex.starter(nullptr);
  EXPECT_EQ(Holdings::Now(), before);
}

// Sizes that are not sizes are refused with a message before anything is
// allocated.
TEST(MapOrbit, BadSizesAreRefusedBeforeAllocating) {
  const auto &ex = MapOrbit().ex;
  struct Case {
    int16_t nphase, npar;
    const char *message;
  } cases[] = {{0, 1, "The number of state variables must be positive"},
               {-3, 1, "The number of state variables must be positive"},
               {1, -1, "The number of parameters must not be negative"}};
  for (const Case &c : cases) {
    host::OrbitRecord record;
    host::FillOrbitRecord(&record, host::OrbitKind::Map, LogisticProblem(1), {}, RecordReport);
    record.counts[DIM_NPHASE] = c.nphase;
    record.counts[DIM_NPAR] = c.npar;
    host::ClearErrorMessages();
    Holdings before = Holdings::Now();
    EXPECT_EQ(ex.starter(&record.rec), 1);
    EXPECT_EQ(Holdings::Now(), before);
    EXPECT_EQ(host::ErrorMessages(), std::vector<std::string>{c.message});
    reports.clear();
    ex.starter(nullptr);
    EXPECT_TRUE(reports.empty());
  }
}

}  // namespace
