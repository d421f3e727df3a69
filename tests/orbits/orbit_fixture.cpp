#include "orbit_fixture.h"


#include "services/inter.h"

namespace orbittest {
namespace {

// Locked through the loader for the whole test program.
LoadedOrbit Load(const char *path) {
  // delayorbit's traces are recorded for the tests that read them, not shown.
  host::SetConsoleMode(host::ConsoleMode::RecordOnly);
  std::string error;
  void *module = host::LockModuleAt(path, &error);
  if (!module) {
    ADD_FAILURE() << error;
    return {};
  }
  LoadedOrbit loaded;
  loaded.module = module;
  loaded.type = host::FindOrbitType(module);
  if (!loaded.type) {
    ADD_FAILURE() << path << " has no orbit type";
    return {};
  }
  if (!host::BindOrbit(module, *loaded.type, &loaded.ex, &error)) ADD_FAILURE() << error;
  return loaded;
}

}  // namespace

const LoadedOrbit &MapOrbit() {
  static LoadedOrbit loaded = Load(MAPORBIT_MODULE);
  return loaded;
}
const LoadedOrbit &DaeOrbit() {
  static LoadedOrbit loaded = Load(DAEORBIT_MODULE);
  return loaded;
}
const LoadedOrbit &DelayOrbit() {
  static LoadedOrbit loaded = Load(DELAYORBIT_MODULE);
  return loaded;
}

Holdings Holdings::Now() {
  return {host::LiveBlockCount(), host::LiveVectorCount(), host::LiveMatrixCount()};
}

host::OrbitResult Run(const LoadedOrbit &orbit, const host::OrbitProblem &problem,
                      const host::OrbitSettings &settings,
                      const std::function<void(host::OrbitRecord &)> &adjust) {
  return host::RunOrbit(*orbit.type, orbit.ex, problem, settings, adjust);
}

}  // namespace orbittest
