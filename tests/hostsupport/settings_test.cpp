// Settings access: expansion, messages, stores and the text functions.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "settings.h"
#include "testenv.h"
#include "toolkit.h"

namespace {

// Each key tests one rule: KERNEL's trailing space is trimmed, references chain, EMPTY is empty, a
// lone backquote means an explicitly empty value, "~" is a line break, and keys match without
// regard to case. The [Files] values are printf templates.
const char kSettings[] =
    "; settings for the tests\n"
    "[Paths]\n"
    "KERNEL = /opt/morvald/ \n"
    "INCLUDE=$(Paths.KERNEL)include/\n"
    "DEEP=$(Paths.INCLUDE)sys/\n"
    "EMPTY=\n"
    "BLANK=`\n"
    "LINES=A~B\n"
    "DUP=first\n"
    "dup=second\n"
    "PCT=100%\n"
    "SELF=x$(Paths.SELF)\n"
    "LOOPA=$(Paths.LOOPB)\n"
    "LOOPB=$(Paths.LOOPA)\n"
    "MISSREF=$(Paths.KERNEL)$(Paths.NOPE)tail\n"
    "DOLLAR=$ x and $(unclosed and $(nodot)\n"
    "TICKS=a`b`c\n"
    "CROSS=$(paths.kernel)\n"
    "\n"
    "[Files]\n"
    "CLASSFILECUR=$(Paths.KERNEL)class/%s.mdc\n"
    "TWO=%s and %s\n"
    "BADN=%s%n\n"
    "STAR=%*d\n"
    "NUMBERS=%d|%05.1f|%08lx|%c|%%\n"
    "HEADERF=mdc_sys.h\n"
    "HUGE=%200000000d\n"
    "\n"
    "[KernelErrors]\n"
    "TRANSLN=Settings file '%s',~section '%s',~key '%s'~contains a reference to undefined "
    "value\n"
    "_Open=cannot open file '%s'\n"
    "HC_OPEN=Hardcopy: $(KernelErrors._Open)\n"
    "TWO_S=%s and %s\n"
    "REFMISS=before $(KernelErrors.NONE) after\n"
    "LIBLOAD=- cannot load.~\n"
    "LIBLOAD=- cannot load shared library\n"
    "\n";

// The start of the not-found message for a key in [Paths]; tests append the key name and the
// reason.
const std::string kNotFound = "Settings file 'morvald', section 'Paths', key '";

// The TRANSLN template from kSettings, with its three %s filled in and each "~" turned into a line
// break.
std::string TranslnText(const std::string &section, const std::string &key) {
  return "Settings file 'morvald',\nsection '" + section + "',\nkey '" + key +
         "'\ncontains a reference to undefined value";
}

class Settings : public testing::Test {
 protected:
  // Every TEST_F gets its own directory holding kSettings.
  WorkDir dir{kSettings};
};

TEST_F(Settings, ValuesReadExpanded) {
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"Paths", "KERNEL", "/opt/morvald/"},
      {"Paths", "INCLUDE", "/opt/morvald/include/"},
      {"Paths", "DEEP", "/opt/morvald/include/sys/"},
      {"Paths", "BLANK", ""},
      {"Paths", "LINES", "A\nB"},
      {"Paths", "DUP", "first"},
      {"paths", "kernel", "/opt/morvald/"},
      {"Paths", "CROSS", "/opt/morvald/"},
      {"Paths", "PCT", "100%"},
      {"Paths", "DOLLAR", "$ x and $(unclosed and $(nodot)"},
      {"Paths", "TICKS", "a`b`c"},  // backquotes within a value are its own
      {"KernelErrors", "HC_OPEN", "Hardcopy: cannot open file '%s'"},
  };
  for (const Case &c : cases) {
    const char *value = GetParamString(c.section, c.key);
    ASSERT_NE(value, nullptr) << c.key;
    // This compares pointers: GetParamString returns ParBuf itself, so each read replaces the text
    // of the one before.
    EXPECT_EQ(value, ParBuf);
    EXPECT_STREQ(value, c.value) << c.key;
  }
  EXPECT_TRUE(Shown().empty());
}

// A failed read returns null and leaves ParBuf alone, here still "kept". A key with an empty value
// counts as not found, while BLANK's backquote reads as "".
TEST_F(Settings, MissingAndEmptyValuesShowNotFound) {
  std::strcpy(ParBuf, "kept");
  EXPECT_EQ(GetParamString("Paths", "NOKEY"), nullptr);
  EXPECT_EQ(GetParamString("Paths", "EMPTY"), nullptr);
  EXPECT_EQ(GetParamString("NoSection", "KERNEL"), nullptr);
  EXPECT_EQ(Shown(), (std::vector<std::string>{
                         kNotFound + "NOKEY': not found",
                         kNotFound + "EMPTY': not found",
                         "Settings file 'morvald', section 'NoSection', key 'KERNEL': not found"}));
  EXPECT_STREQ(ParBuf, "kept");
}

// KERNEL resolves but NOPE does not, so the whole read fails. The TRANSLN message names MISSREF,
// the key being read, not NOPE.
TEST_F(Settings, AReferenceToAMissingSettingNamesTheValueBeingRead) {
  EXPECT_EQ(GetParamString("Paths", "MISSREF"), nullptr);
  EXPECT_EQ(Shown(), std::vector<std::string>{TranslnText("Paths", "MISSREF")});

  // Translate itself: the text ends where the failing reference's "." was;
  // the references before it are expanded, "~" still becomes a line break
  // (a backquote within the text is the text's own).
  char text[kParBufSize] = "a~`$(Paths.KERNEL)b$(Paths.NOPE)c";
  ForgetShown();
  // Translate returns 0, and the text stops at the failing reference:
  // "a~`$(Paths.KERNEL)b$(Paths.NOPE)c" becomes "a\n`/opt/morvald/b$(Paths".
  EXPECT_EQ(Translate(text, sizeof text, "Sec", "Key"), 0);
  EXPECT_STREQ(text, "a\n`/opt/morvald/b$(Paths");
  EXPECT_EQ(Shown(), std::vector<std::string>{TranslnText("Sec", "Key")});
}

// SELF expands to itself again and again, and LOOPA and LOOPB expand to each other. Each ends with
// a single message naming the key that was read.
TEST_F(Settings, ASettingThatRefersToItselfEndsWithAMessage) {
  const std::string endless = "references expand without end (does a setting refer to itself?)";
  EXPECT_EQ(GetParamString("Paths", "SELF"), nullptr);
  EXPECT_EQ(GetParamString("Paths", "LOOPA"), nullptr);
  EXPECT_EQ(Shown(), (std::vector<std::string>{kNotFound + "SELF': " + endless,
                                               kNotFound + "LOOPA': " + endless}));
}

// A 24-byte buffer holds 23 characters, and the result "/opt/morvald/include/sys/+" has 26.
// Translate returns 0 and leaves the text as it was.
TEST_F(Settings, ExpansionNeverWritesPastItsBuffer) {
  char text[24] = "$(Paths.DEEP)+";
  EXPECT_EQ(Translate(text, sizeof text, "S", "K"), 0);
  EXPECT_STREQ(text, "$(Paths.DEEP)+");
  EXPECT_EQ(Shown(), std::vector<std::string>{"Settings file 'morvald', section 'S', key 'K': "
                                              "the expanded value is longer than 23 characters"});
  // The text may grow on the way ("$(Paths.KERNEL)include/sys/+" is longer
  // than the result) and still fit at the end.
  char fits[27] = "$(Paths.DEEP)+";
  // With 27 bytes the 26 characters and their terminator fit exactly, so Translate returns 1.
  EXPECT_EQ(Translate(fits, sizeof fits, "S", "K"), 1);
  EXPECT_STREQ(fits, "/opt/morvald/include/sys/+");
}

// The expanded value is used as a printf template with the given arguments. For example, %05.1f of
// 2.25 gives "002.2" and %08lx of 0xbeef gives "0000beef". A value with no conversions and no
// arguments comes back unchanged.
TEST_F(Settings, GetParamFormatsTheValueWithItsArguments) {
  EXPECT_STREQ(GetParam("Files", "CLASSFILECUR", "stair"), "/opt/morvald/class/stair.mdc");
  EXPECT_STREQ(GetParam("Files", "NUMBERS", 7, 2.25, 0xbeefL, 'q'), "7|002.2|0000beef|q|%");
  EXPECT_STREQ(GetParam("Paths", "KERNEL"), "/opt/morvald/");
  EXPECT_TRUE(Shown().empty());
}

TEST_F(Settings, AValueThatIsNoFitTemplateIsRefusedAndChangesNothing) {
  const std::string head = "Settings file 'morvald', section '";
  struct Case {
    const char *section, *key;
    // Captureless lambdas turn into plain function pointers, so each case can call GetParam with
    // its own arguments.
    char *(*read)();
    std::string message;
  } cases[] = {
      {"Files", "TWO", [] { return GetParam("Files", "TWO", "x"); },
       "Files', key 'TWO': the value cannot be used as a template: it holds more conversions "
       "than the 1 argument(s) given"},
      {"Files", "BADN", [] { return GetParam("Files", "BADN", "x"); },
       "Files', key 'BADN': the value cannot be used as a template: the conversion '%n' is not "
       "allowed"},
      {"Files", "STAR", [] { return GetParam("Files", "STAR", 3, 4); },
       "Files', key 'STAR': the value cannot be used as a template: a '*' width or precision "
       "is not allowed"},
      {"Files", "CLASSFILECUR", [] { return GetParam("Files", "CLASSFILECUR", 5); },
       "Files', key 'CLASSFILECUR': the value cannot be used as a template: conversion 1 "
       "('%s') needs a text"},
      {"Paths", "PCT", [] { return GetParam("Paths", "PCT"); },
       "Paths', key 'PCT': the value cannot be used as a template: a '%' ends the text"},
  };
  // The reasons refused are: two %s for one argument, a %n, a '*' width, an int given for %s, and
  // a '%' at the very end of the value.
  for (const Case &c : cases) {
    // ParBuf is seeded so the case can show that a refusal writes nothing into it.
    std::strcpy(ParBuf, "kept");
    ForgetShown();
    EXPECT_EQ(c.read(), nullptr) << c.key;
    EXPECT_EQ(Shown(), std::vector<std::string>{head + c.message});
    EXPECT_STREQ(ParBuf, "kept");
  }
}

// Returns the process's peak resident memory so far, in kilobytes as the function's name says.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(Settings, AWidthBeyondTheBufferIsRefusedWithoutPrintingIt) {
  // The conversion alone would take 200 MB: it must be refused unprinted.
  long before = PeakKilobytes();
  std::strcpy(ParBuf, "kept");
  EXPECT_EQ(GetParam("Files", "HUGE", 7), nullptr);
  // If the 200000000-wide conversion were printed, the peak would grow by about 200 MB. Staying
  // under 32 MB shows the width was checked before anything was printed.
  EXPECT_LT(PeakKilobytes() - before, 32 * 1024);
  EXPECT_STREQ(ParBuf, "kept");
  EXPECT_EQ(Shown(), std::vector<std::string>{
                         "Settings file 'morvald', section 'Files', key 'HUGE': the value cannot "
                         "be used as a template: the result is longer than 499 characters"});
}

// GetParamAppend adds the value to the end of what ParBuf already holds, then expands the whole
// text. The first GetParam leaves "/opt/morvald/" there for HEADERF.
TEST_F(Settings, GetParamAppendJoinsAndExpands) {
  EXPECT_STREQ(GetParam("Paths", "KERNEL"), "/opt/morvald/");
  EXPECT_STREQ(GetParamAppend("Files", "HEADERF"), "/opt/morvald/mdc_sys.h");
  std::strcpy(ParBuf, "$(Paths.KERNEL)");
  // ParBuf's "$(Paths.KERNEL)" is expanded only after LIBLOAD is added. The first of the two
  // LIBLOAD lines is used, and its trailing "~" becomes "\n".
  EXPECT_STREQ(GetParamAppend("KernelErrors", "LIBLOAD"), "/opt/morvald/- cannot load.\n");

  std::strcpy(ParBuf, "before");
  // A missing key returns null and leaves ParBuf's earlier text unchanged.
  EXPECT_EQ(GetParamAppend("Files", "NOKEY"), nullptr);
  EXPECT_STREQ(ParBuf, "before");

  // 491 characters plus the 9 of "mdc_sys.h" make 500, one more than the 499 allowed, so the
  // append is refused and ParBuf keeps its 491 'p's.
  std::string full(491, 'p');
  std::strcpy(ParBuf, full.c_str());
  ForgetShown();
  EXPECT_EQ(GetParamAppend("Files", "HEADERF"), nullptr);
  EXPECT_EQ(ParBuf, full);
  EXPECT_EQ(Shown(), std::vector<std::string>{
                         "Settings file 'morvald', section 'Files', key 'HEADERF': the value does "
                         "not fit behind the 491 characters before it (499 characters in all)"});
}

// Warning returns 1 even for a missing key, and it shows nothing for that key. HC_OPEN's reference
// to _Open is expanded before the file name fills its %s.
TEST_F(Settings, WarningShowsTheKernelErrorsMessage) {
  EXPECT_EQ(Warning("HC_OPEN", "out.ps"), 1);
  EXPECT_EQ(WarningVarargs("HC_OPEN", "in.ps"), 1);
  EXPECT_EQ(Warning("NO_SUCH_KEY", "x"), 1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Hardcopy: cannot open file 'out.ps'",
                                               "Hardcopy: cannot open file 'in.ps'"}));
  ForgetShown();
  // A template that refers to a missing setting shows the TRANSLN warning
  // only; one that takes more than it is given shows why it is refused.
  Warning("REFMISS");
  Warning("TWO_S", "x");
  EXPECT_EQ(Shown(), (std::vector<std::string>{
                         TranslnText("KernelErrors", "REFMISS"),
                         "Settings file 'morvald', section 'KernelErrors', key 'TWO_S': the value "
                         "cannot be used as a template: it holds more conversions than the 1 "
                         "argument(s) given"}));
}

// Through the interface table the caller's arguments are those of the
// message's built-in text: a text from the settings file whose conversions
// differ is not used (reading arguments that were never passed), the
// built-in text is shown instead.
TEST(SettingsWarning, ConversionsMustMatchTheBuiltInText) {
  // These values override the built-in texts of known keys. OWN_KEY and PLAIN_KEY have no built-in
  // text.
  WorkDir dir(
      "[KernelErrors]\n"
      "HC_OPEN=%s %s %s %s %s %s %s %s %s %s\n"
      "_Seek=seek %08x\n"
      "CT_FLT=%s ok as %i\n"
      "DL_SEEK=DataLib %s: %n\n"
      "UF_MANY=Only %d.\n"
      "OWN_KEY=%s\n"
      "PLAIN_KEY=no conversions\n"
      "\n");
  const std::string differ =
      "Settings file 'morvald', section 'KernelErrors', key '%': the conversions of the value "
      "differ from those of its built-in text";
  // Builds the expected refusal by putting the key where the '%' placeholder is, then adds an
  // ending that depends on whether a built-in text exists.
  auto refused = [&](const std::string &key, bool hasBuiltIn) {
    std::string text = differ;
    text.replace(text.find('%'), 1, key);
    return text + (hasBuiltIn ? ", which is shown instead" : "; the message is not shown");
  };
  // Ten %s, a different conversion and a %n are refused, and the built-in text is shown with the
  // caller's arguments. CT_FLT and UF_MANY are accepted as written. OWN_KEY has conversions but no
  // built-in text, so nothing is shown for it. PLAIN_KEY has no conversions and is shown as it
  // stands.
  WarningVarargs("HC_OPEN", "out.ps");
  WarningVarargs("_Seek", 0x1234L);
  WarningVarargs("DL_SEEK", "lib", 0x10L);
  WarningVarargs("CT_FLT", "x", 3);
  WarningVarargs("UF_MANY", 5);
  WarningVarargs("OWN_KEY", "x");
  WarningVarargs("PLAIN_KEY");
  EXPECT_EQ(Shown(), (std::vector<std::string>{
                         refused("HC_OPEN", true), "Hardcopy: cannot open file 'out.ps'",
                         refused("_Seek", true), "cannot seek to 00001234",
                         refused("DL_SEEK", true), "DataLib 'lib':\ncannot seek to 00000010",
                         "x ok as 3", "Only 5.", refused("OWN_KEY", false), "no conversions"}));
}

// A line the toolkit may have cut at its 255 characters is not used: its
// value would be wrong, and its tail was read as a key of its own.
TEST(SettingsRead, ALineThatMayHaveBeenCutIsNotUsed) {
  // "KEY=" plus kSettingsLineMax - 4 'a's is exactly kSettingsLineMax characters, so it fits.
  // EDGE's five-character "EDGE=" makes its line one character longer, so it counts as possibly
  // cut.
  std::string fits(kSettingsLineMax - 4, 'a');  // "KEY=" and the value: 254
  std::string cut(300, 'b');
  WorkDir dir("[Paths]\nKEY=" + fits + "\nCUT=" + cut + "\nEDGE=" +
              std::string(kSettingsLineMax - 4, 'c') + "\nAFTER=yes\n\n");
  // KEY is read first, to show that a line of exactly the limit reads back whole and raises no
  // message.
  EXPECT_EQ(GetParamString("Paths", "KEY"), fits);
  EXPECT_TRUE(Shown().empty());
  // Each refused line shows two messages: first that it may have been cut, then that the key was
  // not found.
  EXPECT_EQ(GetParamString("Paths", "CUT"), nullptr);
  EXPECT_EQ(GetParamString("Paths", "EDGE"), nullptr);
  EXPECT_STREQ(GetParamString("Paths", "AFTER"), "yes");
  const std::string mayBeCut = "': the line is longer than the 254 characters the file holds and "
                               "may have been cut; the value is not used";
  EXPECT_EQ(Shown(), (std::vector<std::string>{
                         "Settings file 'morvald', section 'Paths', key 'CUT" + mayBeCut,
                         kNotFound + "CUT': not found",
                         "Settings file 'morvald', section 'Paths', key 'EDGE" + mayBeCut,
                         kNotFound + "EDGE': not found"}));
}

// TRANSLN cannot be expanded itself, so the failure of MISSREF shows nothing at all instead of
// warning about the warning again and again.
TEST(SettingsWarning, ATransLnTemplateThatFailsItselfDoesNotRecurse) {
  WorkDir dir("[Paths]\nMISSREF=$(Paths.NOPE)\n\n[KernelErrors]\nTRANSLN=$(Other.NOPE) %s\n\n");
  EXPECT_EQ(GetParamString("Paths", "MISSREF"), nullptr);
  EXPECT_TRUE(Shown().empty());
}

// --- stores ---------------------------------------------------------------

const char kStoreFixture[] =
    "; head comment\n"
    "[Paths]\n"
    "KERNEL=/opt/morvald/\n"
    "DUP=first\n"
    "DUP=second\n"
    "\n"
    "[Scratch]\n"
    "A=1\n"
    "\n"
    "; tail comment\n";

// Each case starts from a fresh copy of the fixture. A store changes only the first DUP. A new key
// goes at the end of its section, before the blank line. A new section goes after the last section
// but before the trailing comment. A null key removes the whole section, and a null value removes
// the key.
TEST(SettingsStore, EachStoreRewritesTheFileByTheWritingRules) {
  struct Case {
    const char *name, *section, *key, *value, *file;
  } cases[] = {
      {"existing key", "Paths", "DUP", "changed",
       "; head comment\n[Paths]\nKERNEL=/opt/morvald/\nDUP=changed\nDUP=second\n\n"
       "[Scratch]\nA=1\n\n; tail comment\n"},
      {"new key", "Paths", "NEW", "n1\nn2",
       "; head comment\n[Paths]\nKERNEL=/opt/morvald/\nDUP=first\nDUP=second\nNEW=n1~n2\n\n"
       "[Scratch]\nA=1\n\n; tail comment\n"},
      {"new section", "Added", "K", "v",
       "; head comment\n[Paths]\nKERNEL=/opt/morvald/\nDUP=first\nDUP=second\n\n"
       "[Scratch]\nA=1\n\n[Added]\nK=v\n\n; tail comment\n"},
      {"removed section", "Scratch", nullptr, nullptr,
       "; head comment\n[Paths]\nKERNEL=/opt/morvald/\nDUP=first\nDUP=second\n\n"
       "; tail comment\n"},
      {"removed key", "Paths", "KERNEL", nullptr,
       "; head comment\n[Paths]\nDUP=first\nDUP=second\n\n[Scratch]\nA=1\n\n; tail comment\n"},
  };
  for (const Case &c : cases) {
    WorkDir dir(kStoreFixture);
    // The value is copied into a writable string because SetParam may rewrite the caller's text.
    std::string value = c.value ? c.value : "";
    EXPECT_EQ(SetParam(c.section, c.key, c.value ? value.data() : nullptr), 1) << c.name;
    EXPECT_EQ(dir.Settings(), c.file) << c.name;
    EXPECT_TRUE(Shown().empty()) << c.name;
  }
}

// SetParam turns the line break into "~" in the caller's own buffer. After a reload, the stored
// "~" reads back as a line break.
TEST(SettingsStore, ALineBreakIsStoredAsTildeInTheCallersText) {
  WorkDir dir(kStoreFixture);
  char value[] = "A\nB";
  EXPECT_EQ(SetParam("Paths", "LINES", value), 1);
  EXPECT_STREQ(value, "A~B");
  ReloadSettings();
  EXPECT_STREQ(GetParamString("Paths", "LINES"), "A\nB");
}

// A value reads back as it was stored, backquotes and all (a hardcopy file
// name may hold them), except for two forms, which read back otherwise: a
// reference "$(Section.Key)" reads as that setting's value and "~" as a line
// break (so the hardcopy dialog refuses file names holding them).  A value
// of nothing but backquotes is the mark of an explicitly empty value, also
// where a reference inserts it.
TEST(SettingsStore, AValueReadsBackAsItWasStoredExceptReferencesAndTildes) {
  WorkDir dir(kStoreFixture);
  struct Case {
    const char *stored, *read;
  } const cases[] = {
      // Read back as stored.
      {"tick`s.ps 425.197 340.157 2 Times-Roman 10 2 2 1 f t f",
       "tick`s.ps 425.197 340.157 2 Times-Roman 10 2 2 1 f t f"},
      {"`lead", "`lead"},
      {"trail`", "trail`"},
      {"``in``side", "``in``side"},
      {"price$5.ps", "price$5.ps"},  // no reference
      {"a$(b.ps", "a$(b.ps"},
      {"$(x).ps", "$(x).ps"},
      {"$(.x).ps", "$(.x).ps"},
      // Read back expanded.
      {"a`$(Paths.KERNEL)`b", "a`/opt/morvald/`b"},
      {"report~1.ps 425.197", "report\n1.ps 425.197"},
  };
  for (const Case &c : cases) {
    std::string value = c.stored;
    EXPECT_EQ(SetParam("Window_2DGraphic", "HARDCOPY", value.data()), 1) << c.stored;
    ReloadSettings();
    const char *read = GetParamString("Window_2DGraphic", "HARDCOPY");
    ASSERT_NE(read, nullptr) << c.stored;
    EXPECT_EQ(std::string(read), c.read);
  }
  // A single backquote and three of them both read as "". When a reference inserts either one, it
  // adds nothing: "x$(Scratch.EMPTY)y" reads as "xy".
  for (const char *empty : {"`", "```"}) {
    std::string value = empty, ref = "x$(Scratch.EMPTY)y";
    ASSERT_EQ(SetParam("Scratch", "EMPTY", value.data()), 1);
    ASSERT_EQ(SetParam("Scratch", "REF", ref.data()), 1);
    ReloadSettings();
    EXPECT_STREQ(GetParamString("Scratch", "EMPTY"), "") << empty;
    EXPECT_STREQ(GetParamString("Scratch", "REF"), "xy") << empty;
  }
  EXPECT_TRUE(Shown().empty());
}

// "LONG=" is 5 characters, so kSettingsLineMax - 5 'f's make a line of exactly the limit, and it
// is stored.
TEST(SettingsStore, AValueLongerThanALineHoldsIsRefused) {
  WorkDir dir(kStoreFixture);
  std::string fits(kSettingsLineMax - 5, 'f');  // "LONG=" and the value: 254 characters
  EXPECT_EQ(SetParam("Paths", "LONG", fits.data()), 1);
  ReloadSettings();
  EXPECT_EQ(GetParamString("Paths", "LONG"), fits);

  std::string before = dir.Settings();
  // This line would be one character over the limit. It is refused with 0, and the file, the
  // caller's text (even its leading '\n', which is not turned into '~') and the earlier stored
  // value all stay as they were.
  std::string tooLong(kSettingsLineMax - 4, 'x');
  tooLong[0] = '\n';
  std::string original = tooLong;
  EXPECT_EQ(SetParam("Paths", "LONG", tooLong.data()), 0);
  EXPECT_EQ(dir.Settings(), before);
  EXPECT_EQ(tooLong, original);
  EXPECT_EQ(Shown(), std::vector<std::string>{
                         "Settings file 'morvald', section 'Paths', key 'LONG': the line would be "
                         "longer than the 254 characters the file holds; nothing was stored"});
  ReloadSettings();
  EXPECT_EQ(GetParamString("Paths", "LONG"), fits);
}

// Returns 1 while .morvaldrc exists in the test directory and 0 once it has been removed.
TEST(SettingsStore, TheConfigFileIsLookedForInTheWorkingDirectory) {
  WorkDir dir(kStoreFixture);
  EXPECT_EQ(GetConfigFilePath(), 1);
  std::remove(".morvaldrc");
  EXPECT_EQ(GetConfigFilePath(), 0);
}

// --- text functions -------------------------------------------------------

TEST(SettingsText, StrTrimAndRemoveEmptyChars) {
  // StrTrim removes whitespace, '\r' and '\x1a' from both ends but keeps backquotes.
  // RemoveEmptyChars removes only the backquotes, wherever they are.
  struct Case {
    const char *in, *trimmed, *noTicks;
  } cases[] = {
      {"  a b \t\n", "a b", "  a b \t\n"},
      {"\x1a\r\nx`y\x1a", "x`y", "\x1a\r\nxy\x1a"},
      {" \t\n\r\x1a", "", " \t\n\r\x1a"},
      {"", "", ""},
      {"`", "`", ""},
      {"a``b`", "a``b`", "ab"},
  };
  for (const Case &c : cases) {
    std::string t = c.in, r = c.in;
    StrTrim(t.data());
    RemoveEmptyChars(r.data());
    EXPECT_STREQ(t.c_str(), c.trimmed) << '"' << c.in << '"';
    EXPECT_STREQ(r.c_str(), c.noTicks) << '"' << c.in << '"';
  }
}

// Copies the text into a toolkit block. The tests below free only the pointer that StrInsert or
// StrSubstitute returns, not this block.
char *ToolkitText(const char *text) {
  auto *block = static_cast<char *>(hostsupport::ToolkitAlloc(std::strlen(text) + 1));
  std::strcpy(block, text);
  return block;
}

// The position counts characters from the start: 0 puts the insertion in front, the text's length
// puts it at the end, and an empty insertion changes nothing.
TEST(SettingsText, StrInsert) {
  struct Case {
    const char *text;
    size_t position;
    const char *insertion, *result;
  } cases[] = {
      {"abc", 0, "X", "Xabc"}, {"abc", 3, "XY", "abcXY"}, {"abc", 1, "", "abc"},
      {"", 0, "Y", "Y"},       {"abc", 2, "--", "ab--c"},
  };
  for (const Case &c : cases) {
    char *result = StrInsert(ToolkitText(c.text), c.position, c.insertion);
    EXPECT_STREQ(result, c.result);
    hostsupport::ToolkitFree(result);
  }
}

// With wordStart 1, a match right after a letter or digit is skipped ("ax", "9x"), but one after
// '_' or '+' is replaced. Inserted text is not searched again, so "a" to "aa" in "aaa" gives 3
// replacements, not an endless loop.
TEST(SettingsText, StrSubstitute) {
  struct Case {
    const char *text, *find, *replacement;
    int wordStart;
    const char *result;
    int16_t count;
  } cases[] = {
      {"x+ax+x1", "x", "y", 1, "y+ax+y1", 2},
      {"x+ax+x1", "x", "y", 0, "y+ay+y1", 3},
      {"aaa", "a", "aa", 0, "aaaaaa", 3},
      {"abc", "z", "y", 0, "abc", 0},
      {"$(K)$(K)", "$(K)", "value", 0, "valuevalue", 2},
      {"xx", "x", "", 0, "", 2},
      {"9x _x", "x", "z", 1, "9x _z", 1},
  };
  for (const Case &c : cases) {
    // Seeding -1 shows that the count is written even when nothing is replaced.
    int16_t count = -1;
    char *result = StrSubstitute(ToolkitText(c.text), c.find, c.replacement, c.wordStart, &count);
    EXPECT_STREQ(result, c.result) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
    hostsupport::ToolkitFree(result);
  }
  // A null count pointer is accepted; the replacements still take place.
  char *result = StrSubstitute(ToolkitText("a-a"), "a", "b", 0, nullptr);
  EXPECT_STREQ(result, "b-b");
  hostsupport::ToolkitFree(result);
}

}  // namespace
