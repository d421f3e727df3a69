// Loading a module as the host does, and the entry-point protocol.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "core.h"
#include "fixturemod.h"
#include "inter.h"
#include "module.h"

namespace {

std::unique_ptr<host::Module> LoadFixture() {
  std::string error;
  auto m = host::Module::Open(FIXTURE_MODULE, &error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

bool FixtureMapped() {
  void *h = dlopen(FIXTURE_MODULE, RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(ModuleLoading, KeepsTheFirstTableAcrossRepeatedInits) {
  auto m = LoadFixture();
  auto state = m->Bind<FixtureStateProc>("fx_State");
  ASSERT_NE(state, nullptr) << m->Error();

  EXPECT_EQ(m->Init(host::CoreTable(), host::InterTable()), 2);
  CoreFuncTable other = *host::CoreTable();
  InterFuncTable otherInter = *host::InterTable();
  m->Init(&other, &otherInter);

  FixtureState *s = state();
  EXPECT_EQ(s->initCalls, 2);
  EXPECT_EQ(s->iinitCalls, 2);
  EXPECT_EQ(s->lastCoreOffered, &other);
  EXPECT_EQ(s->core, host::CoreTable());
  EXPECT_EQ(s->inter, host::InterTable());
  EXPECT_EQ(s->handle, m->Handle());
}

TEST(ModuleLoading, ANullTableIsReplacedByTheNextOne) {
  auto m = LoadFixture();
  auto state = m->Bind<FixtureStateProc>("fx_State");
  m->Init(nullptr, nullptr);
  EXPECT_EQ(state()->core, nullptr);
  m->Init(host::CoreTable(), host::InterTable());
  EXPECT_EQ(state()->core, host::CoreTable());
  EXPECT_EQ(state()->inter, host::InterTable());
}

TEST(ModuleLoading, AModuleLoadedAgainStartsWithZeroedStatics) {
  {
    auto m = LoadFixture();
    m->Init(host::CoreTable(), host::InterTable());
    EXPECT_EQ(m->Bind<FixtureStateProc>("fx_State")()->initCalls, 1);
  }
  EXPECT_FALSE(FixtureMapped());
  auto m = LoadFixture();
  FixtureState *s = m->Bind<FixtureStateProc>("fx_State")();
  EXPECT_EQ(s->initCalls, 0);
  EXPECT_EQ(s->core, nullptr);
}

TEST(ModuleLoading, NoBlockOutlivesTheModule) {
  size_t before = host::LiveBlockCount();
  {
    auto m = LoadFixture();
    m->Init(host::CoreTable(), host::InterTable());
    m->Bind<FixtureAllocateProc>("fx_Allocate")(3);
    EXPECT_EQ(host::LiveBlockCount(), before + 3);
    m->Bind<FixtureReleaseProc>("fx_ReleaseAll")();
  }
  EXPECT_EQ(host::LiveBlockCount(), before);
}

TEST(ModuleLoading, ARegistryShowsABlockAModuleForgot) {
  size_t before = host::LiveBlockCount();
  auto m = LoadFixture();
  m->Init(host::CoreTable(), host::InterTable());
  m->Bind<FixtureAllocateProc>("fx_Allocate")(1);
  EXPECT_EQ(host::LiveBlockCount(), before + 1);
  m->Bind<FixtureReleaseProc>("fx_ReleaseAll")();
}

TEST(ModuleLoading, MissingExportsAndPathsGiveClearFailures) {
  auto m = LoadFixture();
  EXPECT_EQ(m->Bind<FixtureStateProc>("fx_Nothing"), nullptr);
  EXPECT_NE(m->Error().find("has no export 'fx_Nothing'"), std::string::npos) << m->Error();
  // Hidden symbols are not exports.
  EXPECT_EQ(m->Find("gCore"), nullptr);

  std::string error;
  EXPECT_EQ(host::Module::Open("/nonexistent/module.so", &error), nullptr);
  EXPECT_NE(error.find("cannot load module '/nonexistent/module.so'"), std::string::npos);
}

}  // namespace
