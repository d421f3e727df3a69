// The module registry and loader with fixture modules that count their
// entry-point calls.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "services/core.h"
#include "elfdamage.h"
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
  EXPECT_EQ(s->pid, getpid());  // its import bound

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
      {elfdamage::MappedEnd(whole) / 2, "it is cut short: a loadable segment ends at byte "},
      {0, "it is not a regular file"},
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

// Every shared object this system ships or depends on passes the checks
// made before the dynamic loader sees a file, and loads: they refuse
// damage, never a whole object.
TEST(ElfImage, WholeObjectsPassTheChecks) {
  auto library = [](const char *name) {  // loaded already, as every program here loads them
    void *handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    struct link_map *map = nullptr;
    std::string path = handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map->l_name : "";
    if (handle) dlclose(handle);
    return path;
  };
  const std::string objects[] = {
      FIXTURE_MODULE,       TERM_MODULE,          BARE_MODULE,
      FLOWFOLD_MODULE,      DERIVGEN_MODULE,      DOCVIEW_MODULE,
      library("libc.so.6"), library("libm.so.6"), library("libstdc++.so.6"),
  };
  for (const std::string &path : objects) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string why;
    void *handle = LibraryLockFile(fd, path, &why);
    close(fd);
    EXPECT_NE(handle, nullptr) << why;
    LibraryUnlock(handle);
  }
}

// A copy of a module damaged in one place that the dynamic loader would
// fault on, or stop the whole process on by its own assertion, is refused
// before it sees it, with the reason; what is whole loads.
TEST_F(Loader, ADamagedModuleIsRefusedBeforeTheDynamicLoaderSeesIt) {
  using namespace elfdamage;
  using Damage = std::function<std::string(std::string)>;
  auto at = [](Elf64_Sxword tag, size_t offset, auto value) {
    return Damage([=](std::string text) {
      Put(&text, TableAt(text, tag) + offset, value);
      return text;
    });
  };
  auto entry = [](Elf64_Sxword tag, Elf64_Xword value) {
    return Damage([=](std::string text) { return WithDynamicValue(text, tag, value); });
  };
  auto load = [](size_t index, auto change) {
    return Damage([=](std::string text) {
      const size_t header = SegmentHeaderAt(text, PT_LOAD, index);
      auto segment = Get<Elf64_Phdr>(text, header);
      change(&segment, Get<Elf64_Phdr>(text, SegmentHeaderAt(text, PT_LOAD, 0)));
      Put(&text, header, segment);
      return text;
    });
  };
  const std::string damaged = "its dynamic section is damaged: ";
  const struct {
    const char *name;
    Damage damage;
    std::string reason;  // "" for a whole module, which loads
  } cases[] = {
      {"whole", [](std::string text) { return text; }, ""},
      {"overlapping segments", WithOverlappingSegments, "its loadable segments overlap"},
      {"two segments sharing a page the file fills differently for each",
       load(1, [](Elf64_Phdr *s, const Elf64_Phdr &first) {
         s->p_vaddr = first.p_vaddr + first.p_memsz + 8;
       }),
       "its loadable segments overlap"},
      {"segments out of order",
       load(1, [](Elf64_Phdr *s, const Elf64_Phdr &first) { s->p_vaddr = first.p_vaddr - 0x100000; }),
       "its loadable segments are not in the order of their addresses"},
      {"a segment taking more from the file than it has",
       load(0, [](Elf64_Phdr *s, const Elf64_Phdr &) { s->p_filesz = s->p_memsz + 8; }),
       "a loadable segment is damaged: it takes more bytes from the file than it has"},
      {"the dynamic section zeroed", WithTheMappedHalfZeroed, damaged + "it has no DT_SYMTAB"},
      {"DT_RELAENT 23", entry(DT_RELAENT, 23), damaged + "DT_RELAENT is 23, not 24"},
      {"DT_SYMENT 16", entry(DT_SYMENT, 16), damaged + "DT_SYMENT is 16, not 24"},
      {"DT_PLTREL naming DT_REL", entry(DT_PLTREL, DT_REL), damaged + "DT_PLTREL is 17, not DT_RELA (7)"},
      {"DT_PLTREL naming neither", entry(DT_PLTREL, 5), damaged + "DT_PLTREL is 5, not DT_RELA (7)"},
      {"the string table outside the file's segments", entry(DT_STRTAB, 0x7ffff000),
       damaged + "the table of DT_STRTAB lies outside what the loader maps from the file"},
      {"the relocations running past the file's segments", entry(DT_RELASZ, 0x7ffff000),
       damaged + "the table of DT_RELA lies outside what the loader maps from the file"},
      {"a relative relocation of another type", at(DT_RELA, offsetof(Elf64_Rela, r_info), Elf64_Xword{0}),
       "its relocations are damaged: relocation 0 is counted as relative (DT_RELACOUNT) but is of "
       "type 0"},
      {"a GNU hash filter of 3 words", at(DT_GNU_HASH, 2 * sizeof(Elf64_Word), Elf64_Word{3}),
       "its GNU hash table is damaged: its filter has 3 words, not a power of two"},
      {"a version need naming no library it needs",
       at(DT_VERNEED, offsetof(Elf64_Verneed, vn_file), Elf64_Word{1}),
       damaged + "its version needs name a library it does not need"},
      {"more relative relocations counted than DT_RELASZ holds", WithMoreRelativeRelocationsCounted,
       "its relocations are damaged: DT_RELACOUNT counts "},
      {"a relocation writing outside the object", WithARelocationOutside,
       "its relocations are damaged: relocation 0 of DT_RELA writes outside the object"},
      {"a symbol of a relocation with a version the object does not have", WithAVersionOutside,
       "its symbol versions are damaged: symbol "},
      {"the range read-only after relocation outside the segments", WithRelroOutside,
       "its range read-only after relocation (PT_GNU_RELRO) lies outside its loadable segments"},
      // Bound at once, not when the module first calls it.
      {"a function it imports that no library defines",
       [](std::string text) { return WithAnImportRenamed(text, "getpid"); },
       "undefined symbol: Xetpid"},
  };
  const std::string whole = ReadObject(FIXTURE_MODULE);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    // A file of its own each: the dynamic loader knows a file by its inode.
    const std::string path = dir.Path() + "/damaged" + std::to_string(k) + ".so";
    WriteFile(path, cases[k].damage(whole));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string why;
    void *handle = LibraryLockFile(fd, path, &why);
    close(fd);
    if (cases[k].reason.empty()) {
      EXPECT_NE(handle, nullptr) << why;
      LibraryUnlock(handle);
    } else {
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(why.rfind(cases[k].reason, 0), 0u) << why;
    }
    EXPECT_FALSE(Mapped(path));
  }
  EXPECT_TRUE(Shown().empty());
}

// A file is loaded through a copy of its descriptor, by the name
// /proc/self/fd/N, which the dynamic loader keeps for the object while it
// stays mapped: a later file whose descriptor gets the same number is
// loaded all the same, not taken for the earlier one.
TEST_F(Loader, AFileLockedByDescriptorIsThatFileEvenWhileAnEarlierOneStaysMapped) {
  const std::string first = CopyOf(FIXTURE_MODULE, "first.so");
  const std::string second = CopyOf(BARE_MODULE, "second.so");
  std::string why;
  int fd = open(first.c_str(), O_RDONLY | O_CLOEXEC);
  void *module = LibraryLockFile(fd, first, &why);
  close(fd);
  ASSERT_NE(module, nullptr) << why;
  void *kept = dlopen(first.c_str(), RTLD_LAZY | RTLD_NOLOAD);  // keeps it mapped
  ASSERT_EQ(kept, module);
  LibraryUnlock(module);

  fd = open(second.c_str(), O_RDONLY | O_CLOEXEC);
  void *other = LibraryLockFile(fd, second, &why);
  close(fd);
  ASSERT_NE(other, nullptr) << why;
  EXPECT_NE(other, module);
  EXPECT_NE(LibraryFuncAddressCond(other, "bm_Value"), nullptr);
  EXPECT_EQ(LibraryFuncAddressCond(other, "fx_State"), nullptr);
  LibraryUnlock(other);
  dlclose(kept);
  EXPECT_FALSE(Mapped(first));
  EXPECT_FALSE(Mapped(second));
}

}  // namespace
