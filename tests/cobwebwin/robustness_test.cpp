// The staircase window's stored and text forms as they come from outside:
// damaged, cut short, with flipped bytes, huge lengths or values the window
// cannot take.  Each is refused with one message (or read up to its
// blocks' ends, never past them: the sanitizers watch every read), and
// what the class then writes reads back as it was written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "window/classhost.h"
#include "services/core.h"
#include "loader.h"
#include "window/session.h"
#include "window/winsys.h"

namespace {

using host::win::Kind;
typedef std::vector<uint8_t> Bytes;

void Block(Bytes &b, const std::string &text, bool terminated = true) {
  uint32_t n = static_cast<uint32_t>(text.size() + (terminated ? 1 : 0));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.insert(b.end(), text.begin(), text.end());
  if (terminated) b.push_back(0);
}

void Double(Bytes &b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// A sound stored form with distinct texts and three undo entries; *oldEnd
// receives where an older form (without the ordinate texts) ends.
Bytes GoodForm(size_t *oldEnd = nullptr) {
  Bytes b;
  for (const char *t : {"-1.5", "2*pi", "0.25", "x"}) Block(b, t);
  const uint8_t middle[] = {1, 0, 1, 1, 0, 1, 3, 0, 2, 1, 4, 0, 1, 0, 6, 0, 3, 0};
  b.insert(b.end(), std::begin(middle), std::end(middle));
  for (int i = 0; i < 3; ++i)
    for (double v : {i * 0.5, 7.0, i + 1.0, 8.0}) Double(b, v);
  if (oldEnd) *oldEnd = b.size();
  for (const char *t : {"a", "b", "", "y"}) Block(b, t);
  return b;
}

const char kGoodText[] =
    "   -1.5\n   2*pi\n   0.25\n   x\n   a\n   b\n   \n   y\n   1 0 1 1 0 1 \n"
    "   point=(3,2,1) path=(4,1,0)\n   options=(6,0)\n   undo=3\n     0 1\n     0.5 2\n     1 3\n";

class CobwebRobustnessTest : public testing::Test {
 protected:
  CobwebRobustnessTest() {
    host::win::ResetClassHost();
    lib = LibraryLock("COBWEB");
    EXPECT_NE(lib, nullptr);
    auto get = reinterpret_cast<GetClassTableProc>(LibraryFuncAddress(lib, "s1d_GetClassTable"));
    members = get(host::win::UtilityTable());
    host::win::SetClassModel(host::win::MapClassModel({"x"}, {"r"}));
  }
  ~CobwebRobustnessTest() override { host::win::ResetClassHost(); }

  // Reads b into a fresh record and writes it out again; *said receives the
  // number of messages the read showed.
  Bytes ReadWrite(const Bytes &b, size_t *said) {
    ClassWindowRecord w{};
    w.fgColor = 3;
    size_t before = host::Messages().size();
    HostStream *in = host::win::NewStream(b);
    members->ReadDescription(&w, in);
    host::win::FreeStream(in);
    *said = host::Messages().size() - before;
    HostStream *out = host::win::NewStream();
    members->WriteDescription(&w, out);
    Bytes written = host::win::StreamBytes(out);
    host::win::FreeStream(out);
    host::CoreTable()->MemFree(w.description);
    return written;
  }

  // What the class makes of a stored form from outside: at most one
  // message, and a form of its own that reads back unchanged and silently.
  size_t Probe(const Bytes &b) {
    size_t said = 0, again = 0;
    Bytes out = ReadWrite(b, &said);
    EXPECT_LE(said, 1u);
    EXPECT_EQ(ReadWrite(out, &again), out);
    EXPECT_EQ(again, 0u);
    if (host::Messages().size() > 1000) host::ClearLog();
    return said;
  }

  // Imports a text form held in memory; true when the class took it.  A
  // refusal writes nothing and says so once; what is taken reads back
  // silently as a sound stored form.
  bool ImportText(const std::string &text) {
    std::string copy = text;
    FILE *f = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "r");
    if (!f) f = std::tmpfile();  // an empty text
    ClassWindowRecord w{};
    HostStream *s = host::win::NewStream();
    size_t before = host::Messages().size();
    members->ImportDescription(&w, s, f);
    std::fclose(f);
    size_t said = host::Messages().size() - before;
    Bytes stored = host::win::StreamBytes(s);
    host::win::FreeStream(s);
    EXPECT_EQ(w.description, nullptr);
    bool taken = !stored.empty();
    EXPECT_EQ(said, taken ? 0u : 1u);
    if (taken) {
      size_t again = 0;
      EXPECT_EQ(ReadWrite(stored, &again), stored);
      EXPECT_EQ(again, 0u);
    }
    if (host::Messages().size() > 1000) host::ClearLog();
    return taken;
  }

  host::win::Session session{"[Libraries]\nCOBWEB=" COBWEBWIN_MODULE "\n"};
  void *lib = nullptr;
  const ClassMemberTable *members = nullptr;
};

// A window restored from a form whose first text block lacks its
// terminator opens with the default description and a message; the limit
// field shows "0", not bytes from behind the block.
TEST_F(CobwebRobustnessTest, ATextBlockWithoutItsTerminatorIsRefused) {
  const std::string texts[4] = {"0.5", "0.75", "0", "x"};
  for (int damaged : {0, 3, 7}) {  // the first, the last abscissa and the last ordinate text
    SCOPED_TRACE(damaged);
    Bytes b;
    for (int i = 0; i < 4; ++i) Block(b, texts[i], i != damaged);
    const uint8_t middle[] = {1, 0, 1, 1, 1, 1, 0, 0, 2, 1, 0, 0, 2, 1, 6, 0, 0, 0};
    b.insert(b.end(), std::begin(middle), std::end(middle));
    for (int i = 0; i < 4; ++i) Block(b, texts[i], i + 4 != damaged);
    host::ClearLog();
    ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200, &b);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(host::Messages().size(), 1u);
    EXPECT_NE(host::Messages()[0].find("stored description is damaged"), std::string::npos);
    std::vector<HObj> fields = host::win::FindAll(w->window, Kind::TextField);
    ASSERT_GE(fields.size(), 3u);
    EXPECT_EQ(host::win::TitleOf(fields[1]), "0");  // the abscissa's minimum (after the focus field)
    Bytes saved = host::win::CloseClassWindow(w);
    size_t said = 1;
    ReadWrite(saved, &said);
    EXPECT_EQ(said, 0u);
  }
}

// A stored window whose limit texts nest signs or parentheses a million
// deep opens: those limits do not evaluate, so their axes' prompts are
// disabled, as for any text that is no expression; the texts stay as they
// were stored.
TEST_F(CobwebRobustnessTest, DeeplyNestedLimitTextsOpenWithTheirAxesDisabled) {
  const std::string signs = std::string(1000000, '-') + "1";
  const std::string parentheses = std::string(100000, '(') + "1" + std::string(100000, ')');
  const std::string texts[8] = {signs, "1", "0.5", "x", "0", parentheses, "0.5", "x"};
  Bytes b;
  for (int i = 0; i < 4; ++i) Block(b, texts[i]);
  const uint8_t middle[] = {1, 0, 1, 1, 1, 1, 0, 0, 2, 1, 0, 0, 2, 1, 6, 0, 0, 0};
  b.insert(b.end(), std::begin(middle), std::end(middle));
  for (int i = 4; i < 8; ++i) Block(b, texts[i]);
  host::ClearLog();
  ClassWindowRecord *w = host::win::OpenClassWindow(members, 300, 200, &b);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(host::Messages().empty());
  HObj abscissa = host::win::FindByTitle(w->window, "Abscissa", Kind::Prompt);
  HObj ordinate = host::win::FindByTitle(w->window, "Ordinate", Kind::Prompt);
  ASSERT_NE(abscissa, nullptr);
  ASSERT_NE(ordinate, nullptr);
  EXPECT_FALSE(host::win::IsEnabled(abscissa));
  EXPECT_FALSE(host::win::IsEnabled(ordinate));
  Bytes saved = host::win::CloseClassWindow(w);
  EXPECT_NE(std::search(saved.begin(), saved.end(), signs.begin(), signs.end()), saved.end());
  EXPECT_NE(std::search(saved.begin(), saved.end(), parentheses.begin(), parentheses.end()), saved.end());
}

// Every truncation of a sound form: a cut before the ordinate texts is
// refused; from there on the stream may end after any ordinate text (an
// older form has none), and the abscissa's texts stand in for the rest.
TEST_F(CobwebRobustnessTest, EveryTruncationOfAStoredForm) {
  size_t oldEnd = 0;
  const Bytes good = GoodForm(&oldEnd);
  for (size_t n = 0; n <= good.size(); ++n) {
    SCOPED_TRACE(n);
    size_t said = Probe(Bytes(good.begin(), good.begin() + static_cast<long>(n)));
    EXPECT_EQ(said, n < oldEnd ? 1u : 0u);
  }
}

// Every bit of a sound form flipped, and the block lengths made huge.
TEST_F(CobwebRobustnessTest, FlippedBytesAndHugeLengthsInAStoredForm) {
  const Bytes good = GoodForm();
  for (size_t i = 0; i < good.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      Bytes b = good;
      b[i] ^= static_cast<uint8_t>(1 << bit);
      Probe(b);
    }
  // A flipped terminator leaves a text block without one: refused.
  for (size_t at = 0, i = 0; i < 4; ++i) {
    uint32_t n = good[at] | good[at + 1] << 8;
    Bytes b = good;
    b[at + 4 + n - 1] ^= 0x40;
    EXPECT_EQ(Probe(b), 1u) << i;
    at += 4 + n;
  }
  // The first block's length: beyond the stream, 2^31 - 1, 2^32 - 1, and a
  // length that swallows the following blocks.
  for (uint32_t n : {uint32_t{200}, uint32_t{0x7fffffff}, uint32_t{0xffffffff}, uint32_t{40}}) {
    Bytes b = good;
    for (int k = 0; k < 4; ++k) b[static_cast<size_t>(k)] = static_cast<uint8_t>(n >> (8 * k));
    EXPECT_EQ(Probe(b), 1u) << n;
  }
  // An undo count of 32767 with three entries behind it.
  Bytes b = good, texts;
  for (const char *t : {"-1.5", "2*pi", "0.25", "x"}) Block(texts, t);
  size_t count = texts.size() + 6 + 8 + 2;  // behind the texts, flags, attributes and options
  ASSERT_EQ(b[count], 3);
  b[count] = 0xff;
  b[count + 1] = 0x7f;
  EXPECT_EQ(Probe(b), 1u);
}

// Every truncation and flipped byte of a sound text form: refused with one
// message and nothing written, or taken as a sound stored form.
TEST_F(CobwebRobustnessTest, EveryTruncationAndFlippedByteOfATextForm) {
  const std::string good = kGoodText;
  ASSERT_TRUE(ImportText(good));
  size_t taken = 0;
  for (size_t n = 0; n < good.size(); ++n) taken += ImportText(good.substr(0, n));
  // Only the whole text, or the whole text without its final line break,
  // is complete.
  EXPECT_EQ(taken, 1u);
  for (size_t i = 0; i < good.size(); ++i)
    for (char with : {'\0', '\n', '9', '-', 'e', static_cast<char>(good[i] ^ 0x20)}) {
      std::string t = good;
      t[i] = with;
      ImportText(t);
    }
}

// Values no window can take are refused with a message, whatever line
// holds them; a huge count of entries ends at the end of the text.
TEST_F(CobwebRobustnessTest, TextFormsWithValuesTheWindowCannotTake) {
  struct Case {
    const char *what, *from, *to;
  } const cases[] = {
      {"NaN entry", "     0.5 2\n", "     nan 2\n"},
      {"infinite entry", "     0.5 2\n", "     0.5 inf\n"},
      {"equal limits", "     0.5 2\n", "     2 2\n"},
      {"reversed limits", "     0.5 2\n", "     2 0.5\n"},
      {"flag 2", "   1 0 1 1 0 1 \n", "   1 0 2 1 0 1 \n"},
      {"flag -1", "   1 0 1 1 0 1 \n", "   1 0 1 -1 0 1 \n"},
      {"options 16", "options=(6,0)", "options=(22,0)"},
      {"options -1", "options=(6,0)", "options=(-1,0)"},
      {"reserved 256", "options=(6,0)", "options=(6,256)"},
      {"width 256", "point=(3,2,1)", "point=(3,256,1)"},
      {"width beyond int", "point=(3,2,1)", "point=(3,99999999999,1)"},
      {"style 200", "path=(4,1,0)", "path=(4,1,200)"},
      {"colour -5", "path=(4,1,0)", "path=(-5,1,0)"},
      {"huge undo count", "undo=3", "undo=2147483647"},
  };
  for (const Case &c : cases) {
    std::string text = kGoodText;
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, std::strlen(c.from), c.to);
    EXPECT_FALSE(ImportText(text)) << c.what;
  }
}

std::string TempPath(const std::string &name) { return testing::TempDir() + name; }

// Only regular files are imported: a pipe with no writer, a directory and a
// device are refused at once, and the stored form stays as it was.
TEST_F(CobwebRobustnessTest, ImportReadsRegularFilesOnly) {
  const std::string fifo = TempPath("cobweb-import.fifo");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = TempPath("cobweb-import.dir");
  mkdir(dir.c_str(), 0700);
  // A hang here would be the pipe waiting for a writer.
  alarm(120);
  for (const std::string &path : {fifo, dir, std::string("/dev/null"), std::string("/dev/zero")}) {
    const Bytes kept = GoodForm();
    Bytes stored = kept;
    std::string error;
    EXPECT_FALSE(host::win::ImportClassWindow(members, path, &stored, &error)) << path;
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_EQ(stored, kept) << path;
  }
  alarm(0);
  std::remove(fifo.c_str());
  rmdir(dir.c_str());
}

// A damaged stored form is not exported: the file the user had stays.
TEST_F(CobwebRobustnessTest, ADamagedFormIsNotExportedOverTheUsersFile) {
  const std::string path = TempPath("cobweb-export.txt");
  {
    std::ofstream out(path);
    out << "the user's own\n";
  }
  Bytes damaged = GoodForm();
  damaged[4 + damaged[0] - 1] = 'Z';  // the first text's terminator
  std::string error;
  size_t before = host::Messages().size();
  EXPECT_FALSE(host::win::ExportClassWindow(members, damaged, path, &error));
  EXPECT_EQ(host::Messages().size(), before + 1);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "the user's own");
  EXPECT_TRUE(host::win::ExportClassWindow(members, GoodForm(), path, &error)) << error;
  std::ifstream again(path);
  std::string text((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("   -1.5\n   2*pi\n"), 0u);
}

}  // namespace
