// The module registry and loader with fixture modules that count their
// entry-point calls.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "services/core.h"
#include "entrypoints.h"
#include "fixturemod.h"
#include "services/inter.h"
#include "loader.h"
#include "settings.h"
#include "services/support.h"
#include "termmod.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

bool Mapped(const std::string &path) {
  void *h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

template <typename Fn> Fn Export(void *handle, const char *name) {
  return reinterpret_cast<Fn>(LibraryFuncAddressCond(handle, name));
}

// The settings key of the i-th copy of a module.
std::string Key(int i) {
  std::string key = "M";
  key += std::to_string(i);
  return key;
}

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string LibrarySettings(const std::string &extra = "") {
  return std::string("[Libraries]\n") + "FIXTURE=" FIXTURE_MODULE "\nSAME=" FIXTURE_MODULE
         "\nTERM=" TERM_MODULE "\nBARE=" BARE_MODULE "\n" + extra +
         "\n[Paths]\nKERNEL=/opt/morvald/\n\n[KernelErrors]\nLIBLOAD=- cannot load.~\n"
         "_Open=cannot open file '%s'\nHC_OPEN=Hardcopy: $(KernelErrors._Open)\n\n";
}

class Loader : public testing::Test {
 protected:
  Loader() { host::InstallSupportServices(); }
  ~Loader() override {
    LibraryUnlockAll();
    host::ClearLog();
  }
  // A copy of a module under a name of its own: a second, distinct module.
  std::string CopyOf(const char *module, const std::string &name) {
    std::string path = dir.Path() + "/" + name;
    fs::copy_file(module, path);
    return path;
  }

  WorkDir dir{LibrarySettings()};
};

TEST_F(Loader, EveryLockHandsTheTablesAndTheLastUnlockCloses) {
  void *h = LibraryLock("FIXTURE");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LibraryLock("FIXTURE"), h);
  EXPECT_EQ(LibraryLock("SAME"), h);  // two keys, one path, one row

  FixtureState *s = Export<FixtureStateProc>(h, "fx_State")();
  EXPECT_EQ(s->initCalls, 3);
  EXPECT_EQ(s->iinitCalls, 3);
  EXPECT_EQ(s->core, host::CoreTable());
  EXPECT_EQ(s->inter, host::InterTable());
  EXPECT_EQ(s->handle, h);

  EXPECT_EQ(LibraryUnlock(h), 0);
  EXPECT_EQ(LibraryUnlock(h), 0);
  EXPECT_TRUE(Mapped(FIXTURE_MODULE));
  EXPECT_EQ(LibraryUnlock(h), 0);
  EXPECT_FALSE(Mapped(FIXTURE_MODULE));

  // Unlocking what no row holds does nothing.
  EXPECT_EQ(LibraryUnlock(nullptr), 0);
  EXPECT_EQ(LibraryUnlock(h), 0);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(Loader, AModuleLoadedAgainStartsWithZeroedStatics) {
  void *h = LibraryLock("TERM");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Export<TermModCountsProc>(h, "tm_Counts")()->initCalls, 1);
  LibraryUnlock(h);
  ASSERT_FALSE(Mapped(TERM_MODULE));

  h = LibraryLock("TERM");
  TermModCounts *c = Export<TermModCountsProc>(h, "tm_Counts")();
  EXPECT_EQ(c->initCalls, 1);
  EXPECT_EQ(c->iinitCalls, 1);
  EXPECT_EQ(c->termCalls, 0);
  EXPECT_EQ(c->core, host::CoreTable());
}

// A module keeps the first non-null core table it is given: a null table
// first leaves it waiting for the next one, and a later, different table
// (or null) is offered but never taken.
TEST_F(Loader, AModuleKeepsTheFirstNonNullCoreTable) {
  const CoreFuncTable *given = host::CoreTable();
  CoreFuncTable other = *given;  // a working table all the same, at another address
  LibrarySetTables(nullptr, host::InterTable());
  void *h = LibraryLock("FIXTURE");
  LibrarySetTables(given, host::InterTable());
  ASSERT_NE(h, nullptr);
  auto state = Export<FixtureStateProc>(h, "fx_State");
  EXPECT_EQ(state()->core, nullptr);

  EXPECT_EQ(LibraryLock("FIXTURE"), h);
  EXPECT_EQ(state()->core, given);

  auto init = Export<MorvInitProc>(h, MORV_INIT_NAME);
  ASSERT_NE(init, nullptr);
  for (const CoreFuncTable *offered : {static_cast<const CoreFuncTable *>(&other),
                                       static_cast<const CoreFuncTable *>(nullptr)}) {
    init(offered);
    FixtureState *s = state();
    EXPECT_EQ(s->lastCoreOffered, offered);
    EXPECT_EQ(s->core, given);
  }
  EXPECT_EQ(state()->initCalls, 4);
}

TEST_F(Loader, AModuleWithoutEntryPointsIsLoadedAllTheSame) {
  void *h = LibraryLock("BARE");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LibraryLock("BARE"), h);
  auto value = reinterpret_cast<int (*)(void)>(LibraryFuncAddress(h, "bm_Value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 42);

  EXPECT_EQ(LibraryFuncAddressCond(h, "nothere"), nullptr);
  EXPECT_EQ(LibraryFuncAddress(nullptr, "bm_Value"), nullptr);
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(LibraryFuncAddress(h, "nothere"), nullptr);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_NE(Shown()[0].find("undefined symbol: nothere"), std::string::npos) << Shown()[0];
}

TEST_F(Loader, TheTwentyFirstModuleIsRefused) {
  std::string extra = "MISSING=" + dir.Path() + "/no/such/module.so\n";
  for (int i = 1; i <= 21; ++i) {
    std::string name = Key(i);
    extra += name + "=" + CopyOf(BARE_MODULE, name + ".so") + "\n";
  }
  WriteFile(".morvaldrc", LibrarySettings(extra));
  ReloadSettings();

  // A path that does not exist: the loader's text, ParBuf for the host, and
  // the row stays free.
  EXPECT_EQ(LibraryLock("MISSING"), nullptr);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0], dir.Path() + "/no/such/module.so: cannot open shared object file: "
                                     "No such file or directory");
  EXPECT_EQ(std::string(ParBuf), dir.Path() + "/no/such/module.so- cannot load.\n");
  EXPECT_EQ(LibraryLock("NOKEY"), nullptr);
  EXPECT_EQ(Shown().back(), "Settings file 'morvald', section 'Libraries', key 'NOKEY': not found");

  void *handles[21] = {};
  for (int i = 1; i <= 20; ++i) {
    handles[i] = LibraryLock((Key(i)).c_str());
    ASSERT_NE(handles[i], nullptr) << i;
  }
  ForgetShown();
  EXPECT_EQ(LibraryLock("M21"), nullptr);
  EXPECT_EQ(Shown(), std::vector<std::string>{"More then 20 shared libraries are loaded"});
  EXPECT_FALSE(Mapped(dir.Path() + "/M21.so"));

  // A module already loaded still locks, and a freed row takes the next one.
  EXPECT_EQ(LibraryLock("M7"), handles[7]);
  LibraryUnlock(handles[3]);
  EXPECT_NE(LibraryLock("M21"), nullptr);

  LibraryUnlockAll();
  for (int i = 1; i <= 21; ++i) EXPECT_FALSE(Mapped(dir.Path() + "/" + Key(i) + ".so"));
}

TEST_F(Loader, UnlockAllTerminatesEachModuleOnceAtItsLastLock) {
  void *term = LibraryLock("TERM");
  LibraryLock("TERM");
  LibraryLock("TERM");
  void *fixture = LibraryLock("FIXTURE");
  ASSERT_NE(term, nullptr);
  ASSERT_NE(fixture, nullptr);
  LibraryUnlock(term);  // a plain unlock never terminates
  EXPECT_EQ(Count(host::ConsoleText(), "term\n"), 0u);

  LibraryUnlockAll();
  EXPECT_EQ(Count(host::ConsoleText(), "term\n"), 1u);
  EXPECT_FALSE(Mapped(TERM_MODULE));
  EXPECT_FALSE(Mapped(FIXTURE_MODULE));
  LibraryUnlockAll();
  EXPECT_EQ(Count(host::ConsoleText(), "term\n"), 1u);
}

TEST_F(Loader, QueuedUnloadsRunNewestFirst) {
  std::string extra = "TERMA=" + CopyOf(TERM_MODULE, "terma.so") +
                      "\nTERMB=" + CopyOf(TERM_MODULE, "termb.so") + "\n";
  WriteFile(".morvaldrc", LibrarySettings(extra));
  ReloadSettings();
  void *a = LibraryLock("TERMA");
  void *b = LibraryLock("TERMB");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Export<TermModQueueUnloadProc>(a, "tm_QueueUnload")("A");
  Export<TermModQueueUnloadProc>(b, "tm_QueueUnload")("B");
  LibHandles = b;

  LibraryUnlockRequested();
  EXPECT_EQ(host::ConsoleText(), "callback B\ncallback A\n");
  EXPECT_EQ(LibHandles, nullptr);
  EXPECT_FALSE(Mapped(dir.Path() + "/terma.so"));
  EXPECT_FALSE(Mapped(dir.Path() + "/termb.so"));
}

TEST_F(Loader, AQueuedRequestNeverCallsIntoAnUnloadedModule) {
  void *h = LibraryLock("TERM");
  Export<TermModQueueUnloadProc>(h, "tm_QueueUnload")("gone");
  LibraryUnlock(h);
  ASSERT_FALSE(Mapped(TERM_MODULE));
  LibraryUnlockRequested();
  EXPECT_EQ(host::ConsoleText(), "");

  // UnlockAll runs what is queued while the module is still there.
  h = LibraryLock("TERM");
  LibraryLock("TERM");
  Export<TermModQueueUnloadProc>(h, "tm_QueueUnload")("queued");
  LibraryUnlockAll();
  EXPECT_EQ(host::ConsoleText(), "callback queued\nterm\n");
  EXPECT_FALSE(Mapped(TERM_MODULE));
}

TEST_F(Loader, APathIsNeverReadAsATemplate) {
  std::string path = CopyOf(BARE_MODULE, "100%s.so");
  WriteFile(".morvaldrc", LibrarySettings("PCT=" + path + "\n"));
  ReloadSettings();
  void *h = LibraryLock("PCT");
  EXPECT_NE(h, nullptr);
  EXPECT_TRUE(Mapped(path));
  EXPECT_TRUE(Shown().empty());
}

// A module file cut short would end the program by SIGBUS inside dlopen
// (a page of a segment past the file's end), and a FIFO would hold it up:
// each is refused with the loader's message before dlopen sees it.
TEST_F(Loader, AFileCutShortOrAFifoIsRefusedBeforeTheDynamicLoaderSeesIt) {
  const std::string whole = ReadFile(FIXTURE_MODULE);
  struct Case {
    size_t size;  // of the cut copy; 0 for a FIFO
    std::string reason;
  } cases[] = {
      {40, "it is cut short: its ELF header ends at byte 64, the file at byte 40"},
      {100, "it is cut short: its program header table ends at byte "},
      {1000, "it is cut short: a loadable segment ends at byte "},
      {whole.size() / 2, "it is cut short: a loadable segment ends at byte "},
      {0, "not a regular file"},
  };
  std::string extra;
  for (const Case &c : cases) {
    const std::string path = dir.Path() + "/cut" + std::to_string(c.size) + ".so";
    if (c.size > 0) WriteFile(path, whole.substr(0, c.size));
    else ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    extra += "CUT" + std::to_string(c.size) + "=" + path + "\n";
  }
  WriteFile(".morvaldrc", LibrarySettings(extra));
  ReloadSettings();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir.Path() + "/cut" + std::to_string(c.size) + ".so";
    ForgetShown();
    EXPECT_EQ(LibraryLock(("CUT" + std::to_string(c.size)).c_str()), nullptr);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].rfind(path + ": " + c.reason, 0), 0u) << Shown()[0];
    EXPECT_EQ(std::string(ParBuf), path + "- cannot load.\n");
    if (c.size > 0) {  // dlopen would wait on the FIFO
      EXPECT_FALSE(Mapped(path));
    }
  }
}

TEST_F(Loader, ModulesReachSettingsAndWarningsThroughTheTables) {
  EXPECT_EQ(host::CoreTable()->GetParamString, &GetParamString);
  EXPECT_EQ(host::CoreTable()->SetParam, &SetParam);
  EXPECT_EQ(host::CoreTable()->StrTrim, &StrTrim);
  EXPECT_EQ(host::InterTable()->LibraryUnlockRequest, &LibraryUnlockRequest);
  EXPECT_EQ(host::InterTable()->Warning, &WarningVarargs);

  void *h = LibraryLock("TERM");
  EXPECT_STREQ(Export<TermModGetParamProc>(h, "tm_GetParam")("Paths", "KERNEL"), "/opt/morvald/");
  char value[] = "stored";
  EXPECT_EQ(Export<TermModSetParamProc>(h, "tm_SetParam")("Paths", "NEW", value), 1);
  ReloadSettings();
  EXPECT_STREQ(GetParamString("Paths", "NEW"), "stored");
  Export<TermModWarnProc>(h, "tm_Warn")("out.ps");
  EXPECT_EQ(Shown(), std::vector<std::string>{"Hardcopy: cannot open file 'out.ps'"});
}

}  // namespace
