// What the orbit tests share: the three modules loaded through the host
// stand-in, and counts of what the host has handed out, so a test can see
// that a module released everything.
#ifndef TESTS_ORBIT_FIXTURE_H
#define TESTS_ORBIT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/core.h"
#include "services/modules.h"
#include "services/numerics.h"
#include "run/orbitgen.h"

namespace orbittest {

struct LoadedOrbit {
  void *module = nullptr;
  const host::OrbitType *type = nullptr;
  host::OrbitExports ex;
};

// Each module loaded once for the whole test program, bound by name.
const LoadedOrbit &MapOrbit();
const LoadedOrbit &DaeOrbit();
const LoadedOrbit &DelayOrbit();

// Live blocks and vectors the host has handed out.
struct Holdings {
  size_t blocks = 0, vectors = 0, matrices = 0;
  static Holdings Now();
  bool operator==(const Holdings &o) const {
    return blocks == o.blocks && vectors == o.vectors && matrices == o.matrices;
  }
};

// Runs an orbit with the module's type and exports.
host::OrbitResult Run(const LoadedOrbit &orbit, const host::OrbitProblem &problem,
                      const host::OrbitSettings &settings,
                      const std::function<void(host::OrbitRecord &)> &adjust = nullptr);

// y1' = cos t, 0 = y2 - y1^2 from (0, 0), with its Jacobian and mass
// matrix: y1 = sin t, y2 = sin^2 t.
host::OrbitProblem TrigDaeProblem();

}  // namespace orbittest

#endif
