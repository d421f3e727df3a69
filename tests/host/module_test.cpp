// Modules known by their path, loaded as the host loads every module:
// through the loader, by a [Libraries] key of the stand-in's own settings.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "elfdamage.h"
#include "services/core.h"
#include "fixturemod.h"
#include "services/inter.h"
#include "loader.h"
#include "services/modules.h"

namespace {

namespace fs = std::filesystem;

bool FixtureMapped() {
  void *h = dlopen(FIXTURE_MODULE, RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory, current while the object lives.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = fs::temp_directory_path() / "modtest-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    old_ = fs::current_path();
    fs::current_path(path_);
  }
  ~ScratchDir() {
    fs::current_path(old_);
    fs::remove_all(path_);
  }
  const fs::path &Path() const { return path_; }

 private:
  fs::path path_, old_;
};

TEST(ModuleLoading, EveryLockHandsTheHostTablesAndTheLastUnlockCloses) {
  std::string error;
  void *h = host::LockModuleAt(FIXTURE_MODULE, &error);
  ASSERT_NE(h, nullptr) << error;
  EXPECT_EQ(host::LockModuleAt(FIXTURE_MODULE, &error), h);  // one key, one row
  auto state = host::Export<FixtureStateProc>(h, "fx_State");
  ASSERT_NE(state, nullptr);
  FixtureState *s = state();
  EXPECT_EQ(s->initCalls, 2);
  EXPECT_EQ(s->iinitCalls, 2);
  EXPECT_EQ(s->core, host::CoreTable());
  EXPECT_EQ(s->inter, host::InterTable());
  EXPECT_EQ(s->handle, h);
  LibraryUnlock(h);
  EXPECT_TRUE(FixtureMapped());
  LibraryUnlock(h);
  EXPECT_FALSE(FixtureMapped());

  // Loaded again, it starts with zeroed statics and gets the tables again.
  h = host::LockModuleAt(FIXTURE_MODULE, &error);
  ASSERT_NE(h, nullptr) << error;
  EXPECT_EQ(host::Export<FixtureStateProc>(h, "fx_State")()->initCalls, 1);
  LibraryUnlockAll();
  EXPECT_FALSE(FixtureMapped());
}

TEST(ModuleLoading, NoBlockOutlivesTheModule) {
  size_t before = host::LiveBlockCount();
  std::string error;
  void *h = host::LockModuleAt(FIXTURE_MODULE, &error);
  ASSERT_NE(h, nullptr) << error;
  host::Export<FixtureAllocateProc>(h, "fx_Allocate")(3);
  EXPECT_EQ(host::LiveBlockCount(), before + 3);
  host::Export<FixtureReleaseProc>(h, "fx_ReleaseAll")();
  LibraryUnlock(h);
  EXPECT_EQ(host::LiveBlockCount(), before);
}

// The caller's directory and its settings file stay as they were, and its
// own [Libraries] key of the same name plays no part.
TEST(ModuleLoading, TheCallersDirectoryAndSettingsAreLeftAlone) {
  ScratchDir dir;
  const std::string settings = "[Libraries]\nMODULE1=/nonexistent/elsewhere.so\n";
  { std::ofstream(".morvaldrc", std::ios::binary) << settings; }
  // A path whose characters the settings would expand ("~", "$(", "`").
  fs::path odd = dir.Path() / "a~b$(Libraries.MODULE1)`c";
  fs::create_directory(odd);
  fs::copy_file(FIXTURE_MODULE, odd / "fixture.so");

  std::string error;
  void *h = host::LockModuleAt((odd / "fixture.so").string(), &error);
  ASSERT_NE(h, nullptr) << error;
  EXPECT_EQ(host::Export<FixtureStateProc>(h, "fx_State")()->core, host::CoreTable());
  EXPECT_EQ(fs::current_path(), dir.Path());
  EXPECT_EQ(ReadAll(".morvaldrc"), settings);
  // A relative path is taken from the current directory.
  EXPECT_EQ(host::LockModuleAt("a~b$(Libraries.MODULE1)`c/fixture.so", &error), h) << error;
  LibraryUnlockAll();
  EXPECT_EQ(ReadAll(".morvaldrc"), settings);
  EXPECT_EQ(fs::current_path(), dir.Path());
}

// Paths are paths: nothing is searched for, and what is no shared object
// gets a message.
TEST(ModuleLoading, WhatIsNoModuleFileIsRefusedWithAMessage) {
  ScratchDir dir;
  fs::create_directory("adir");
  { std::ofstream("text.so") << "not a shared object\n"; }
  ASSERT_EQ(mkfifo("fifo.so", 0600), 0);
  const std::string whole = ReadAll(FIXTURE_MODULE);
  { std::ofstream("cut.so", std::ios::binary) << whole.substr(0, elfdamage::MappedEnd(whole) / 2); }
  { std::ofstream("cut1000.so", std::ios::binary) << whole.substr(0, 1000); }
  struct Case {
    std::string path, message;
  } cases[] = {
      {"", "no module path given"},
      {"libc.so.6", "cannot load module 'libc.so.6': No such file or directory"},
      {"/nonexistent/module.so", "cannot load module '/nonexistent/module.so': No such file"},
      {"adir", "cannot load module 'adir': it is a directory"},
      {"/dev/null", "cannot load module '/dev/null': it is not a regular file"},
      {"text.so", "cannot load module 'text.so'"},
      {"fifo.so", "cannot load module 'fifo.so': it is not a regular file"},
      {"cut.so", "cannot load module 'cut.so': it is cut short: a loadable segment ends at byte "},
      {"cut1000.so", "cannot load module 'cut1000.so': it is cut short: a loadable segment ends"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(host::LockModuleAt(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
  }
}

// A module is checked and loaded through one descriptor: a file put in its
// place between the check and the load (here by the hook that runs there)
// is not what gets loaded.  A file put at the path later is another module,
// even while the first stays loaded.
std::string gSwapFrom, gSwapTo;
void SwapIn(const std::string &) { ASSERT_EQ(std::rename(gSwapFrom.c_str(), gSwapTo.c_str()), 0); }

TEST(ModuleLoading, TheFileCheckedIsTheFileLoaded) {
  ScratchDir dir;
  fs::copy_file(FIXTURE_MODULE, "module.so");
  fs::copy_file(BARE_MODULE, "other.so");
  gSwapFrom = (dir.Path() / "other.so").string();
  gSwapTo = (dir.Path() / "module.so").string();
  hostsupport::SetModuleCheckedHook(SwapIn);
  std::string error;
  void *fixture = host::LockModuleAt("module.so", &error);
  hostsupport::SetModuleCheckedHook(nullptr);
  EXPECT_FALSE(fs::exists("other.so")) << "the hook did not run";
  ASSERT_NE(fixture, nullptr) << error;
  EXPECT_NE(LibraryFuncAddressCond(fixture, "fx_State"), nullptr);
  EXPECT_EQ(LibraryFuncAddressCond(fixture, "bm_Value"), nullptr);

  // The bare module is at the path now.
  void *bare = host::LockModuleAt("module.so", &error);
  ASSERT_NE(bare, nullptr) << error;
  EXPECT_NE(bare, fixture);
  EXPECT_NE(LibraryFuncAddressCond(bare, "bm_Value"), nullptr);
  EXPECT_EQ(LibraryFuncAddressCond(bare, "fx_State"), nullptr);
  LibraryUnlockAll();
}

TEST(ModuleLoading, AMissingExportIsNull) {
  std::string error;
  void *h = host::LockModuleAt(FIXTURE_MODULE, &error);
  ASSERT_NE(h, nullptr) << error;
  EXPECT_EQ(host::Export<FixtureStateProc>(h, "fx_Nothing"), nullptr);
  // Hidden symbols are not exports.
  EXPECT_EQ(LibraryFuncAddressCond(h, "gCore"), nullptr);
  LibraryUnlock(h);
}

}  // namespace
