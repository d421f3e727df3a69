// The cache of compiled systems without a compiler: the whole path of its
// directory is checked, entries are sealed and checked piece by piece, an
// entry that fails is removed so that it is built again, and the entry
// loaded is the one checked.  Fixture modules stand in for compiled
// systems.  The program counts the bytes held through operator new, so a
// test can show that a check's memory does not grow with the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "loader.h"
#include "run/compiledcache.h"
#include "run/compiledsystem.h"
#include "run/sha256.h"
#include "services/modules.h"
#include "services/support.h"

// --- bytes held through operator new -----------------------------------------------------

namespace {
std::atomic<size_t> gHeld{0}, gMostHeld{0};
}  // namespace

void *operator new(size_t size) {
  void *block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  const size_t held = gHeld += malloc_usable_size(block);
  for (size_t most = gMostHeld; held > most && !gMostHeld.compare_exchange_weak(most, held);) {
  }
  return block;
}
void operator delete(void *block) noexcept {
  if (!block) return;
  gHeld -= malloc_usable_size(block);
  std::free(block);
}
void operator delete(void *block, size_t) noexcept { operator delete(block); }

namespace {

namespace fs = std::filesystem;

// The most bytes held at once through operator new while work runs, above
// what was held before.
template <typename Work> size_t MostHeldDuring(Work work) {
  const size_t before = gHeld;
  gMostHeld = before;
  work();
  return gMostHeld - before;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Sha256Hex(const std::string &text) {
  host::Sha256 hash;
  hash.Add(text);
  return hash.HexDigest();
}

// A copy of a module, sealed, at path.
void SealedCopy(const char *module, const std::string &path) {
  fs::copy_file(module, path, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(host::AppendSeal(path));
}

// A fresh directory under /tmp (made 0700 by mkdtemp) and XDG_CACHE_HOME
// set for the test, both undone at its end.
class CacheTest : public testing::Test {
 protected:
  void SetUp() override {
    host::InstallSupportServices();
    char pattern[] = "/tmp/compiled-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    hadXdg_ = xdg != nullptr;
    if (xdg) savedXdg_ = xdg;
  }
  void TearDown() override {
    host::SetModuleCheckedHook(nullptr);
    LibraryUnlockAll();
    if (hadXdg_) setenv("XDG_CACHE_HOME", savedXdg_.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Makes base/rel (and what is missing above it) with the mode.
  std::string Dir(const std::string &rel, fs::perms mode) {
    const std::string path = base_ + "/" + rel;
    fs::create_directories(path);
    fs::permissions(path, mode);
    return path;
  }

  // The cache under base/rel, opened.
  void OpenCache(const std::string &rel, host::CompiledCache *cache) {
    setenv("XDG_CACHE_HOME", (base_ + "/" + rel).c_str(), 1);
    std::string error;
    ASSERT_TRUE(host::OpenCompiledCache(cache, &error)) << error;
  }

  std::string base_;

 private:
  std::string savedXdg_;
  bool hadXdg_ = false;
};

// --- the directory -----------------------------------------------------------------------

// Every directory on the cache's path, from the root down, belongs to the
// user or root and is writable by no one else; a sticky directory (like
// /tmp) may be writable by others above the cache directory, but not as
// it.  Links are followed before the check, so it is the directories the
// path leads to that are checked.
TEST_F(CacheTest, EveryDirectoryOnThePathIsChecked) {
  using fs::perms;
  const perms open = perms::all, sticky = perms::all | perms::sticky_bit, own = perms::owner_all;
  Dir("writable", open);
  Dir("group", own | perms::group_all);
  Dir("sticky", sticky);
  Dir("safe", own);
  Dir("cache-sticky/morvald", sticky);
  fs::create_directory_symlink(base_ + "/safe", base_ + "/to-safe");
  fs::create_directory_symlink(base_ + "/writable", base_ + "/to-writable");
  struct Case {
    std::string cache;   // XDG_CACHE_HOME under base
    std::string result;  // the cache directory, or the start of the message
  } cases[] = {
      {"writable/cache", "the cache directory " + base_ + "/writable/cache/morvald is not safe: the "
                         "directory " + base_ + "/writable on its path is writable by others"},
      {"group/cache", "the cache directory " + base_ + "/group/cache/morvald is not safe: the "
                      "directory " + base_ + "/group on its path is writable by others"},
      {"to-writable/cache", "the cache directory " + base_ + "/to-writable/cache/morvald is not "
                            "safe: the directory " + base_ + "/writable on its path is writable by others"},
      {"cache-sticky", "the cache directory " + base_ + "/cache-sticky/morvald is not the user's own"},
      {"sticky/cache", base_ + "/sticky/cache/morvald"},
      {"to-safe/cache", base_ + "/safe/cache/morvald"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cache);
    setenv("XDG_CACHE_HOME", (base_ + "/" + c.cache).c_str(), 1);
    std::string dir, error;
    const bool accepted = host::CompiledCacheDirectory(&dir, &error);
    if (c.result[0] == '/') {
      EXPECT_TRUE(accepted) << error;
      EXPECT_EQ(dir, c.result);
    } else {
      EXPECT_FALSE(accepted) << dir;
      EXPECT_EQ(error.rfind(c.result, 0), 0u) << error;
      EXPECT_NE(error.find("compiled systems are not loaded from it"), std::string::npos) << error;
    }
    // Nothing is made below a directory that is not safe.
    if (c.cache.find("writable/") != std::string::npos) {
      EXPECT_FALSE(fs::exists(base_ + "/writable/cache"));
    }
  }
  // A directory of another user on the path (a test that can give one away
  // only as root).
  if (geteuid() == 0) {
    const std::string other = Dir("other", own);
    ASSERT_EQ(chown(other.c_str(), 4242, 4242), 0);
    setenv("XDG_CACHE_HOME", (other + "/cache").c_str(), 1);
    ASSERT_EQ(mkdir((other + "/cache").c_str(), 0700), 0);
    std::string dir, error;
    EXPECT_FALSE(host::CompiledCacheDirectory(&dir, &error));
    EXPECT_NE(error.find("the directory " + other + " on its path belongs to another user"),
              std::string::npos)
        << error;
  }
}

// --- the seal -----------------------------------------------------------------------------

// The seal is the SHA-256 of the object behind a fixed head, computed and
// checked piece by piece: a 4 MiB object is sealed and checked holding
// less than 1 MiB (reading it whole holds all of it), and a byte changed
// anywhere breaks the seal.
TEST_F(CacheTest, TheSealIsMadeAndCheckedInConstantMemory) {
  constexpr off_t kSize = off_t{4} << 20;
  const std::string path = base_ + "/object.so";
  {
    std::ofstream out(path, std::ios::binary);
    out << "head of the object";
  }
  ASSERT_EQ(truncate(path.c_str(), kSize), 0);  // sparse: no disk space needed
  std::string body;
  EXPECT_GE(MostHeldDuring([&] { body = ReadFile(path); }), static_cast<size_t>(kSize));
  ASSERT_EQ(body.size(), static_cast<size_t>(kSize));

  bool sealed = false;
  EXPECT_LT(MostHeldDuring([&] { sealed = host::AppendSeal(path); }), size_t{1} << 20);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(ReadFile(path), body + "\nmorvald-cache-sha256 " + Sha256Hex(body) + "\n");

  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  bool whole = false;
  EXPECT_LT(MostHeldDuring([&] { whole = host::SealIsWhole(fd); }), size_t{1} << 20);
  EXPECT_TRUE(whole);
  ASSERT_EQ(pwrite(fd, "x", 1, kSize / 2), 1);
  EXPECT_FALSE(host::SealIsWhole(fd));
  close(fd);
}

// --- the entries ---------------------------------------------------------------------------

struct EntryCase {
  const char *name;
  // Puts something at the entry's path (in the cache directory dir).
  void (*make)(const std::string &entry, const std::string &dir);
};

void MakeHuge(const std::string &entry, const std::string &) {
  std::ofstream(entry, std::ios::binary) << "\x7f" "ELF";
  ASSERT_EQ(truncate(entry.c_str(), off_t{1100} << 20), 0);  // 1.1 GB, sparse
}
void MakeCutShort(const std::string &entry, const std::string &) {
  SealedCopy(FIXTURE_MODULE, entry);
  fs::resize_file(entry, fs::file_size(entry) / 2);
}
void MakeDamaged(const std::string &entry, const std::string &) {
  SealedCopy(FIXTURE_MODULE, entry);
  std::fstream file(entry, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(100);
  file.put('\x55');
}
void MakeDirectory(const std::string &entry, const std::string &) {
  fs::create_directories(entry + "/inside");
  std::ofstream(entry + "/inside/file") << "text";
}
void MakeFifo(const std::string &entry, const std::string &) {
  ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
}
void MakeLink(const std::string &entry, const std::string &dir) {
  // A whole sealed object elsewhere: the cache takes no link.
  const std::string target = dir + "/../elsewhere.so";
  SealedCopy(FIXTURE_MODULE, target);
  fs::create_symlink(target, entry);
}
void MakeWritableByOthers(const std::string &entry, const std::string &) {
  SealedCopy(FIXTURE_MODULE, entry);
  fs::permissions(entry, fs::perms::owner_all | fs::perms::others_write);
}
void MakeWithoutExports(const std::string &entry, const std::string &) {
  SealedCopy(BARE_MODULE, entry);
}

// A whole sealed entry with the exports is loaded and stays.
TEST_F(CacheTest, AWholeEntryIsLoaded) {
  host::CompiledCache cache;
  ASSERT_NO_FATAL_FAILURE(OpenCache("c", &cache));
  SealedCopy(FIXTURE_MODULE, cache.Path() + "/entry.so");
  std::string error;
  void *module = host::LoadCacheEntry(cache, "entry.so", {"fx_State"}, &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_NE(LibraryFuncAddressCond(module, "fx_State"), nullptr);
  EXPECT_TRUE(fs::exists(cache.Path() + "/entry.so"));
  // Missing: refused, nothing made.
  EXPECT_EQ(host::LoadCacheEntry(cache, "missing.so", {"fx_State"}, &error), nullptr);
  EXPECT_FALSE(fs::exists(cache.Path() + "/missing.so"));
}

// An entry that is no whole sealed object of the user's is not loaded but
// removed, so the next build puts a whole one there: read in constant
// memory however large it is, never waited on when it is a FIFO, and
// never followed when it is a link (whose target stays).
TEST_F(CacheTest, AnEntryThatFailsIsRemovedSoItIsBuiltAgain) {
  const EntryCase cases[] = {
      {"a huge file", MakeHuge},          {"cut short", MakeCutShort},
      {"damaged", MakeDamaged},           {"a directory", MakeDirectory},
      {"a FIFO", MakeFifo},               {"a link to a whole object", MakeLink},
      {"writable by others", MakeWritableByOthers},
      {"without the exports", MakeWithoutExports},
  };
  host::CompiledCache cache;
  ASSERT_NO_FATAL_FAILURE(OpenCache("c", &cache));
  const std::string entry = cache.Path() + "/entry.so";
  for (const EntryCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.make(entry, cache.Path()));
    std::string error;
    void *module = nullptr;
    const size_t held = MostHeldDuring(
        [&] { module = host::LoadCacheEntry(cache, "entry.so", {"fx_State"}, &error); });
    EXPECT_EQ(module, nullptr);
    EXPECT_NE(error, "");
    EXPECT_LT(held, size_t{1} << 20);
    struct stat info;
    EXPECT_NE(lstat(entry.c_str(), &info), 0) << "the entry stays";
    std::error_code ignored;
    fs::remove_all(entry, ignored);
    LibraryUnlockAll();
  }
  EXPECT_TRUE(fs::exists(base_ + "/c/elsewhere.so"));
}

// The entry is checked and loaded through one descriptor: a file put in
// its place after the check (here by the hook that runs between check and
// load) is not what gets loaded.
std::string gSwapFrom, gSwapTo;
void SwapIn(const std::string &) { ASSERT_EQ(std::rename(gSwapFrom.c_str(), gSwapTo.c_str()), 0); }

TEST_F(CacheTest, TheEntryCheckedIsTheEntryLoaded) {
  host::CompiledCache cache;
  ASSERT_NO_FATAL_FAILURE(OpenCache("c", &cache));
  gSwapTo = cache.Path() + "/entry.so";
  gSwapFrom = cache.Path() + "/swapped-in.so";
  SealedCopy(FIXTURE_MODULE, gSwapTo);
  SealedCopy(BARE_MODULE, gSwapFrom);
  host::SetModuleCheckedHook(SwapIn);
  std::string error;
  void *module = host::LoadCacheEntry(cache, "entry.so", {"fx_State"}, &error);
  host::SetModuleCheckedHook(nullptr);
  EXPECT_FALSE(fs::exists(gSwapFrom)) << "the hook did not run";
  ASSERT_NE(module, nullptr) << error;
  EXPECT_NE(LibraryFuncAddressCond(module, "fx_State"), nullptr);
  EXPECT_EQ(LibraryFuncAddressCond(module, "bm_Value"), nullptr);
}

// --- the memo of stamps ----------------------------------------------------------------

// Waits until the clock that stamps files has moved past the change time
// of path, so that a write now gives the file another stamp.
void PastTheStampOf(const std::string &path) {
  struct stat of, probe;
  ASSERT_EQ(stat(path.c_str(), &of), 0);
  const std::string probePath = path + ".probe";
  do {
    std::ofstream(probePath) << "x";
    ASSERT_EQ(stat(probePath.c_str(), &probe), 0);
  } while (probe.st_ctim.tv_sec == of.st_ctim.tv_sec && probe.st_ctim.tv_nsec == of.st_ctim.tv_nsec);
  std::remove(probePath.c_str());
}

// Writes text over the file in place and gives it back its modification
// time: only the change time tells.
void OverwriteKeepingTheTime(const std::string &path, long offset, const std::string &text) {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_NO_FATAL_FAILURE(PastTheStampOf(path));
  {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(offset);
    file << text;
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
}

using StampMemoTest = CacheTest;

// A file's digest is remembered across runs and given while the file keeps
// its stamp; the same bytes changed in place, with the modification time
// set back, are read again.  A memo file that others may write, or a link,
// is not believed.
TEST_F(StampMemoTest, AFileIsReadAgainOnceItChanged) {
  host::CompiledCache cache;
  ASSERT_NO_FATAL_FAILURE(OpenCache("c", &cache));
  const std::string file = base_ + "/runtime.o";
  std::ofstream(file, std::ios::binary) << "abc";
  ASSERT_NO_FATAL_FAILURE(PastTheStampOf(file));
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  {
    host::StampMemo memo(cache);
    EXPECT_EQ(host::FileDigest(&memo, file), abc);
    ASSERT_TRUE(memo.Save());
  }
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(host::StampMemo(cache).Find("file " + file, info), abc);

  ASSERT_NO_FATAL_FAILURE(OverwriteKeepingTheTime(file, 2, "d"));
  ASSERT_NO_FATAL_FAILURE(PastTheStampOf(file));
  host::StampMemo memo(cache);
  EXPECT_EQ(host::FileDigest(&memo, file), Sha256Hex("abd"));
  EXPECT_EQ(host::FileDigest(nullptr, base_ + "/missing.o"), "");

  const std::string stamps = cache.Path() + "/stamps";
  ASSERT_TRUE(memo.Save());
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  ASSERT_EQ(host::StampMemo(cache).Find("file " + file, info), Sha256Hex("abd"));
  fs::permissions(stamps, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
  EXPECT_EQ(host::StampMemo(cache).Find("file " + file, info), "");
  fs::rename(stamps, base_ + "/elsewhere");
  fs::permissions(base_ + "/elsewhere", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(base_ + "/elsewhere", stamps);
  EXPECT_EQ(host::StampMemo(cache).Find("file " + file, info), "");
}

// The stamp of `file` with its change time set to `changed`.
struct stat StampChangedAt(const std::string &file, struct timespec changed) {
  struct stat info {};
  EXPECT_EQ(stat(file.c_str(), &info), 0);
  info.st_ctim = changed;
  return info;
}

// A stamp is kept only when no later write can give it to the file: its
// change time before the file system's own now, the change time of the
// memo's probe file in the cache written when the memo is saved (not the
// machine's clock, which may run ahead of a network file system's), and
// never a change time of whole seconds (a file system that keeps no more).
// No probe, nothing kept.
TEST_F(StampMemoTest, AStampIsKeptOnceTheFileSystemsClockHasPassedIt) {
  host::CompiledCache cache;
  ASSERT_NO_FATAL_FAILURE(OpenCache("c", &cache));
  const std::string file = base_ + "/header.h";
  std::ofstream(file) << "text";
  // The file system's clock now, or a little before the memo's probe.
  struct stat written;
  ASSERT_EQ(stat(file.c_str(), &written), 0);
  const struct timespec now = written.st_ctim;
  const struct timespec justBefore = now.tv_nsec > 0 ? timespec{now.tv_sec, now.tv_nsec - 1}
                                                     : timespec{now.tv_sec - 1, 999999999};
  struct Case {
    const char *name;
    struct timespec changed;
    bool kept;
  } cases[] = {
      {"changed an hour after it", {now.tv_sec + 3600, 1}, false},
      {"changed just before it", justBefore, true},
      {"whole seconds, ten seconds before it", {now.tv_sec - 10, 0}, false},
      {"whole seconds, a year before it", {now.tv_sec - 365 * 24 * 3600, 0}, false},
  };
  {
    host::StampMemo memo(cache);
    for (const Case &c : cases) memo.Remember(std::string("file ") + c.name, StampChangedAt(file, c.changed), "1");
    ASSERT_TRUE(memo.Save());
  }
  struct stat probe;
  ASSERT_EQ(stat((cache.Path() + "/clock").c_str(), &probe), 0);
  EXPECT_FALSE(probe.st_ctim.tv_sec < now.tv_sec ||
               (probe.st_ctim.tv_sec == now.tv_sec && probe.st_ctim.tv_nsec < now.tv_nsec));
  host::StampMemo saved(cache);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(saved.Find(std::string("file ") + c.name, StampChangedAt(file, c.changed)), c.kept ? "1" : "");
  }

  // A probe that cannot be written (here a directory in its place).
  host::CompiledCache other;
  ASSERT_NO_FATAL_FAILURE(OpenCache("d", &other));
  fs::create_directory(other.Path() + "/clock");
  {
    host::StampMemo unprobed(other);
    unprobed.Remember("file old", StampChangedAt(file, justBefore), "1");
    unprobed.Save();
  }
  EXPECT_EQ(host::StampMemo(other).Find("file old", StampChangedAt(file, justBefore)), "");
}

// A cache entry's seal is read on every load: damaged in place or cut short
// after a load, it is refused and removed, also when the memo file holds a
// line saying it was found whole at its present stamp (as the memo once
// kept for entries, so that damage keeping the stamp went unnoticed).
TEST_F(StampMemoTest, AnEntrysSealIsReadOnEveryLoad) {
  host::CompiledCache cache;
  ASSERT_NO_FATAL_FAILURE(OpenCache("c", &cache));
  const std::string entry = cache.Path() + "/entry.so";
  struct Damage {
    const char *name;
    void (*apply)(const std::string &entry);
  } damages[] = {
      {"damaged in place", [](const std::string &e) { OverwriteKeepingTheTime(e, 100, "\x55"); }},
      {"cut short", [](const std::string &e) { fs::resize_file(e, fs::file_size(e) / 2); }},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    SealedCopy(FIXTURE_MODULE, entry);
    std::string error;
    ASSERT_NE(host::LoadCacheEntry(cache, "entry.so", {"fx_State"}, &error), nullptr) << error;
    LibraryUnlockAll();
    ASSERT_NO_FATAL_FAILURE(d.apply(entry));
    struct stat info;
    ASSERT_EQ(stat(entry.c_str(), &info), 0);
    std::ofstream(cache.Path() + "/stamps")
        << info.st_dev << ' ' << info.st_ino << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
        << info.st_mtim.tv_nsec << ' ' << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec
        << "\tsealed\tentry entry.so\n";
    fs::permissions(cache.Path() + "/stamps", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(host::LoadCacheEntry(cache, "entry.so", {"fx_State"}, &error), nullptr);
    EXPECT_NE(error.find("its seal does not match"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(entry));
    LibraryUnlockAll();
  }
}

// The compiler's identity in a cache key is asked of `cc` on every run,
// from what it says it would run (`cc -###`): here `cc` is a program of its
// own (not a script, not named like a known wrapper) that runs the compiler
// named in the file beside it, a script that answers as gcc does.  The
// identity changes with the compiler behind the wrapper and with a program
// it runs (named by its path, or by a bare name found on PATH), and not
// with the temporary names of its commands.
TEST_F(CacheTest, TheCompilerBehindAWrapperIsInTheKey) {
  const std::string bin = Dir("bin", fs::perms::owner_all), lib = Dir("lib", fs::perms::owner_all);
  fs::copy_file(COMPILER_WRAPPER, bin + "/cc");
  auto write = [](const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, fs::perms::owner_all);
  };
  // A compiler that tells its version and the commands it would run.
  auto compiler = [&](const std::string &name, const std::string &version) {
    write(lib + "/" + name, "#!/bin/sh\necho 'Using built-in specs.' >&2\necho '" + version + "' >&2\n"
                            "echo \" " + lib + "/cc1 -quiet /dev/null -o /tmp/cc$$.s\" >&2\n"
                            "echo \" as --64 -o /tmp/cc$$.o /tmp/cc$$.s\" >&2\n");
  };
  compiler("gcc-a", "gcc version 12.2.0 (first)");
  compiler("gcc-b", "gcc version 13.1.0 (second)");
  write(lib + "/cc1", "the first cc1");
  write(bin + "/as", "the first as");
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", bin.c_str(), 1);
  write(bin + "/compiler", lib + "/gcc-a\n");
  const std::string first = host::CompilerIdentity();
  EXPECT_EQ(host::CompilerIdentity(), first) << "the temporary names count";
  write(bin + "/compiler", lib + "/gcc-b\n");
  const std::string second = host::CompilerIdentity();
  EXPECT_NE(second, first) << "the compiler behind the wrapper does not count";
  fs::remove(lib + "/cc1");
  write(lib + "/cc1", "the second cc1");
  const std::string third = host::CompilerIdentity();
  EXPECT_NE(third, second) << "cc1 does not count";
  fs::remove(bin + "/as");
  write(bin + "/as", "the second as");
  EXPECT_NE(host::CompilerIdentity(), third) << "as on PATH does not count";
  // No compiler on PATH.
  setenv("PATH", lib.c_str(), 1);
  EXPECT_EQ(host::CompilerIdentity(), "no compiler");
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
