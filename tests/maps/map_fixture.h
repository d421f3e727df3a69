// What the tests of the map curve modules share: a module loaded through
// the host stand-in, polynomial maps and their explicit compositions, and a
// record built by hand for calling the exports one by one.
#ifndef TESTS_MAP_FIXTURE_H
#define TESTS_MAP_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/core.h"
#include "run/generator.h"
#include "run/maprecord.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "formats/polysystem.h"

namespace maptest {

// A module locked once for the whole test program.
void *LoadedModule(const char *path);
template <typename Fn> Fn Export(const char *path, const char *name) {
  Fn fn = host::Export<Fn>(LoadedModule(path), name);
  if (!fn) ADD_FAILURE() << path << " has no " << name;
  return fn;
}
const host::CurveType &TypeOf(const char *path);
host::CurveExports CurveExportsOf(const char *path);

// A map from its names and right-hand sides (polynomials in the state and
// the parameters).
struct MapText {
  std::vector<std::string> states, params, rhs;
};
std::unique_ptr<host::PolySystem> MakeSystem(const MapText &map);
// The k-th iterate written out: every state name in f replaced by the
// parenthesised right-hand side of the previous iterate.
MapText Composed(const MapText &map, int k);
std::string Num(double v);

const char *ModeName(host::Derivatives d);

// Leaves nothing behind: the host's blocks, vectors and matrices are as
// before, the error messages cleared at the start.
class LeakCheck : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  size_t blocks_ = 0, vectors_ = 0, matrices_ = 0;
};

// A record built by the test.
struct DirectRecord : host::MapRecord {
  DirectRecord(const host::PolySystem &system, host::Derivatives derivatives,
               std::vector<double> x, std::vector<double> p, int32_t k, int pointSize,
               std::vector<uint8_t> testFlags = {1, 1, 1, 1});
  ~DirectRecord();

  double *Vector(const std::vector<double> &values);
  double **Matrix(int rows, int cols);

  std::vector<double *> vectors;
  std::vector<double **> matrices;

  struct Report {
    uint16_t code;
    std::vector<double> point, spData;
    std::string text;
  };
  static std::vector<Report> reports;
  static std::vector<std::string> arrayCalls;
};

std::vector<double> SpData(const StagenData &rec);

// Runs a curve through the generator.
host::RunResult RunCurve(const char *module, const host::PolySystem &system,
                         host::Derivatives derivatives, const std::vector<double> &x,
                         const std::vector<double> &p, int32_t k,
                         const host::GeneratorSettings &settings,
                         std::vector<uint8_t> testFlags = {1, 1, 1, 1});

}  // namespace maptest

#endif
