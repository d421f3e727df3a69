// What the flowfold tests share: the module loaded through the host
// stand-in, the example systems with their closed-form fold curves, and a
// record built by hand for calling the exports one by one.
#ifndef TESTS_FLOWFOLD_FIXTURE_H
#define TESTS_FLOWFOLD_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/core.h"
#include "formats/systemfile.h"
#include "run/generator.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "run/oderecord.h"
#include "formats/polysystem.h"

namespace fftest {

// The exports of flowfold, bound by name.
struct Exports {
  StarterProc starter;
  DecoderProc decoder;
  DefProc defRHS, defUser, defBord, defFold;
  JacDefProc jacDefFold;
  ProcDefaultProc procDefault;
  AdapterProc adapter;
  TestProc testCusp, testBT, testHopf;
  SpecialProc procCusp, procBT, procZeroHopf;
};

// The module, locked once for the whole test program.
void *FlowfoldModule();
const Exports &Flowfold();
const host::CurveType &FoldCurveType();
host::CurveExports FoldCurveExports();

// A polynomial system from its names and right-hand sides.
std::unique_ptr<host::PolySystem> MakeSystem(const std::vector<std::string> &states,
                                             const std::vector<std::string> &params,
                                             const std::vector<std::string> &rhs);

// The cusp example x' = a1 + a2 x + s x y + x^3, y' = -y + x^2 and its fold
// curve (x, x^2, (2+2s) x^3, -(3+3s) x^2).
std::unique_ptr<host::PolySystem> CuspSystem(double s);
std::vector<double> CuspCurvePoint(double s, double x);

// The Bogdanov-Takens example x' = y, y' = b1 + b2 x + a x^2 + b x y + k w,
// w' = -w + x^2 and its fold curve (x, 0, x^2, (a+k) x^2, -2(a+k) x).
std::unique_ptr<host::PolySystem> BTSystem(double a, double b, double k);
std::vector<double> BTCurvePoint(double a, double k, double x);

const char *ModeName(host::Derivatives d);

// A record built by the test, for calling the exports directly.
struct DirectRecord : host::OdeRecord {
  DirectRecord(const host::PolySystem &system, host::Derivatives derivatives,
               std::vector<double> x, std::vector<double> p, std::vector<int16_t> freeParams);
  ~DirectRecord();

  // A host vector holding the values (freed with the record).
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
  static int16_t OnReport(uint16_t code, double *point, const char *text);
};

}  // namespace fftest

#endif
