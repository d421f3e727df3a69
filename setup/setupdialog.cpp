// The setup dialog: the product directory, the compilers, the Tuning
// commands, the kind of installation and the shell of the compile script,
// and the installation notice; Setup runs the installation.
//
// In the test builds of the dialog (MORV_SETUP_TEST_HOOK defined), with
// MORV_SETUP_TEST naming a file of steps, the dialog runs those steps from a
// timer once it is shown (see RunTestSteps) and writes what it shows to
// files, so that it can be checked under a virtual X server.
#include <vibrant.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "install.h"
#include "lifecycle.h"
#include "screenorigin.h"
#include "setupdefaults.h"
#include "wholefile.h"

#ifndef MORV_NOTICE_RECIPIENT
// With an empty recipient MakeNoticeGroup builds nothing, so bReg stays null and DialogChoices
// never asks for a notice.
#define MORV_NOTICE_RECIPIENT ""
#endif

namespace {

using setup::Adjust;
using setup::AdjustRow;

// Handles of the window's objects, null until BuildDialog makes them; gReg and bReg stay null when
// there is no notice group, and EnableIf, ShowIf and Align skip null handles.
WindoW wSetup;
TexT tKernel, tInclude, tLib, tCppName, tCppLib, tShellPath;
GrouP gKernel, gC, gCpp, gAdjust, gInst, gShellStyle, gShellPath, gReg, gTerm;
ButtoN bReg;
IteM iKernel, iC, iCpp, iInst, iShell;
MenU mAdjust;
// The window that was current when a help window opened; msgCloseProc selects it again.
WindoW msgPrevWin;
// The first line of the notice, which names the kind of installation.
PrompT pNoticeKind;
// Indexed by installation kind (1 Full, 2 User), so slot 0 is never used; both stay empty when the
// notice group is not built.
std::vector<std::string> noticeLines[3];  // by kind

const char kTitle[] = "morvald 1.5 setup";

// Help texts for the fixed Help items; helpMessage turns each newline-separated line into its own
// prompt.
const char kHelpKernel[] =
    "Morvald directory input field specifies the directory that contains\nall Morvald "
    "executable and auxiliary files.\n\nFor Full installation Morvald sets it to the current "
    "directory by default.\n\nFor User installation you have to type in the full path to "
    "Morvald directory.";
const char kHelpC[] =
    "The C compiler Include input field specifies compiler's options\nfor directories that "
    "contain include files.\nIf the field is blank, only standard (default) and the "
    "current\ndirectories will be searched.\n\nThe C compiler Libraries input field specifies "
    "compiler's options\nused to access run-time libraries.\n\nSpecifing the options you should "
    "follow notation for your host\noperating system and compiler.\n\nThe options are put into "
    "the script/batch file named CompRhs.\nMorvald runs the file to compile the definitions of "
    "your dynamical\nsystems.\n\nUsually you don't need to change these fields.";
const char kHelpShell[] =
    "The Shell Style switch and the Shell path input field specify the shell\nthat Morvald will "
    "use to run the CompRhs script. The script is used to\ncompile the definitions of dynamical "
    "systems.\n\nMorvald gets the default settings from the value of the SHELL "
    "environment\nvariable. Shell styles are read from the shells.mdc file.";
const char kHelpCpp[] =
    "The C++ compiler Name input field specifies the name of C++ compiler.\n\nThe C++ compiler "
    "Options input field specifies options for\nthe C++ compiler.\n\nThe name and the options "
    "are put into the script/batch file\nnamed CompRhs. The compiler is called only when you "
    "request the\n'symbolical' method of calculation of derivatives. You choose the\nmethod "
    "when you specify your dynamical system.\n\nIf there is no C++ compiler available, leave "
    "these fields unchanged.\nIn such a case Morvald disables the 'symbolical differentiation' "
    "feature.";
const char kHelpInst[] =
    "The Installation switch lets you choose between Full and User installations.\n\nThe Full "
    "installation must be made prior any User installation and\nrunning Morvald. During Full "
    "Installation setup creates some files\nused by Morvald. For the Full Installation you "
    "should run the setup program\nfrom the directory that contains Morvald executable "
    "files.\n\nThe User Installation should be done if you (or other user) want\nto be able to "
    "run Morvald from other directory. In such a case\nrun setup from the directory and choose "
    "the User Installation.\nRunning Morvald from different directory allows you to keep "
    "files\ncreated by Morvald for your dynamical systems separate from Morvald\nfiles and from "
    "files created for other users.";

// Vibrant takes titles as CharPtr; it copies them.
char *Text(const char *text) { return const_cast<char *>(text); }

// The buffer has one zeroed byte beyond size, so the text is terminated even when GetTitle fills
// all size bytes.
std::string TitleOf(Handle object, size_t size = 4096) {
  std::vector<char> buffer(size + 1, '\0');
  GetTitle(object, buffer.data(), size);
  return buffer.data();
}

// AdjustRow keeps the handles as void pointers; these cast them back to the toolkit types.
TexT TuningField(const AdjustRow &row) { return static_cast<TexT>(row.field); }
IteM TuningItem(const AdjustRow &row) { return static_cast<IteM>(row.item); }

void Prompt(GrouP group, const char *text) {
  StaticPrompt(group, Text(text), 0, dialogTextHeight, systemFont, 'l');
}

// Half the standard character width and font height is the margin and spacing unit of every group.
int HalfCharWidth() { return stdCharWidth / 2; }
int HalfFontHeight() { return stdFontHeight / 2; }

void SetStandardSpacing(GrouP group) {
  SetGroupMargins(group, HalfCharWidth(), HalfFontHeight());
  SetGroupSpacing(group, HalfCharWidth(), HalfFontHeight());
}

// A null handle is skipped, so callers can pass objects that might not have been made.
void EnableIf(Handle object, bool enable) {
  if (!object) return;
  if (enable) {
    Enable(object);
  } else {
    Disable(object);
  }
}

void ShowIf(Handle object, bool show) {
  if (!object) return;
  if (show) {
    Show(object);
  } else {
    Hide(object);
  }
}

// ---------------------------------------------------------------------------
// Procedures of the dialog.

void InstActnProc(GrouP g) {
  // The Installation switch counts its buttons from 1 with Full first, so its value is directly
  // kFullInstallation or kUserInstallation.
  const bool full = GetValue(g) == setup::kFullInstallation;
  if (full) {
    // Every switch to Full overwrites the directory field with the current directory; when getcwd
    // fails (for example a path longer than 500 bytes) the field keeps its text.
    char here[500] = "";
    if (getcwd(here, sizeof here)) SetTitle(tKernel, here);
  }
  // The compiler groups and their Help items, including the Shell item, are enabled only for a
  // full installation; the shell groups are shown only for it.
  for (Handle object : {static_cast<Handle>(gC), static_cast<Handle>(iC),
                        static_cast<Handle>(iShell), static_cast<Handle>(gCpp),
                        static_cast<Handle>(iCpp)}) {
    EnableIf(object, full);
  }
  ShowIf(gShellStyle, full);
  ShowIf(gShellPath, full);
  // The notice names the installation the user chose.
  int kind = full ? setup::kFullInstallation : setup::kUserInstallation;
  // Only the first notice line is retitled; the other prompts keep the lines built for the
  // starting kind. pNoticeKind is null until MakeNoticeGroup makes the notice.
  if (pNoticeKind && !noticeLines[kind].empty()) SetTitle(pNoticeKind, Text(noticeLines[kind][0].c_str()));
}

void ShellStyleProc(GrouP g) {
  const char *shell = std::getenv("SHELL");
  // Each change of style replaces the Shell path field with ShellPathFor's text, discarding any
  // edit the user made there.
  std::string path = setup::ShellPathFor(GetValue(g), "shells.mdc", shell);
  SetTitle(tShellPath, Text(path.c_str()));
}

void PathCheckProc(TexT t) {
  std::string text = TitleOf(t, 4096);
  std::string kept = text;
  size_t removed = setup::RemoveForbiddenPathChars(&kept);
  // When nothing was removed, the function returns before touching the field, so ordinary typing
  // leaves both text and caret alone.
  if (removed == 0) return;
  Beep();
  // Setting the title moves the caret to the start: put it back where the
  // user was typing.
  Int4 caret = GetTextCursorPos(t);
  // Counts the removed characters before the caret; this set must stay the one
  // RemoveForbiddenPathChars removes. Example: "a b,c" with the caret at 4 (after the comma) has
  // two before it, so "abc" gets caret 2, between b and c.
  size_t before = 0;
  for (size_t i = 0; i < text.size() && i < static_cast<size_t>(caret > 0 ? caret : 0); ++i) {
    if (text[i] == ' ' || text[i] == '\\' || text[i] == ',') ++before;
  }
  SetTitle(t, Text(kept.c_str()));
  // Clamped at 0 so the caret cannot become negative.
  SetTextCursorPos(t, caret > static_cast<Int4>(before) ? caret - static_cast<Int4>(before) : 0);
}

// Close procedure of the help windows: removes the window and gives the focus back to the window
// that opened it.
void msgCloseProc(WindoW w) {
  Remove(w);
  if (msgPrevWin) Select(msgPrevWin);
}

// One entry per line; a trailing newline adds no empty last line.
std::vector<std::string> SplitLines(const char *text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The latest help window and its lines, kept for the test hook's dump and close-help steps.
WindoW lastHelpWindow;
std::vector<std::string> lastHelpLines;

void helpMessage(const char *text) {
  msgPrevWin = CurrentWindow();
  WindoW w = FixedWindow(-50, -50, -stdCharWidth, -stdLineHeight, nullptr, msgCloseProc);
  GrouP g = HiddenGroup(w, 0, 100, nullptr);
  lastHelpLines = SplitLines(text);
  for (const std::string &line : lastHelpLines) StaticPrompt(g, Text(line.c_str()), 0, 0, systemFont, 'l');
  lastHelpWindow = w;
  Show(w);
}

// The item is compared with every stored handle and the Tuning rows are checked last; an item that
// matches none shows no window.
void HelpProc(IteM item) {
  const char *text = nullptr;
  if (item == iKernel) text = kHelpKernel;
  if (item == iC) text = kHelpC;
  if (item == iShell) text = kHelpShell;
  if (item == iCpp) text = kHelpCpp;
  if (item == iInst) text = kHelpInst;
  for (const AdjustRow *row = Adjust; row->label; ++row) {
    if (TuningItem(*row) == item) text = row->help;
  }
  if (text) helpMessage(text);
}

class DialogMessages : public setup::InstallMessages {
 public:
  // The text goes in as a %s argument, so percent signs in a message are shown as they are.
  void Show(const char *text) override { Message(MSG_OK, "%s", text); }
};

// Set by Quit; RunTestSteps runs no further step once it is true.
bool quitting = false;

void Quit() {
  quitting = true;
  QuitProgram();
  // From a timer the event loop ends only with the next X event.
  if (wSetup) Hide(wSetup);
}

// Reads every value fresh from the window. The size passed to TitleOf limits how much of a field
// is read: 16384 for the directory, 499 for the C++ options and shell path, 4096 for the others.
// Tuning values come only from rows that have a field. A notice is requested only when the box
// exists and is ticked, and the recipient is always the build's.
setup::InstallChoices DialogChoices() {
  setup::InstallChoices c;
  c.kernel = TitleOf(tKernel, 16384);
  c.include = TitleOf(tInclude);
  c.libraries = TitleOf(tLib);
  c.cppName = TitleOf(tCppName);
  c.cppOptions = TitleOf(tCppLib, 499);
  c.shellPath = TitleOf(tShellPath, 499);
  c.shellStyle = GetValue(gShellStyle);
  c.kind = GetValue(gInst);
  for (const AdjustRow *row = Adjust; row->label; ++row) {
    if (row->field) c.tuning.push_back({row->label, row->section, row->key, TitleOf(TuningField(*row))});
  }
  c.sendNotice = bReg && GetStatus(bReg);
  c.noticeRecipient = MORV_NOTICE_RECIPIENT;
  return c;
}

void SetupProc(ButtoN) {
  // The buttons stay disabled while the installation runs, so a second press cannot start another
  // run. After a failure, which SetupInstall has already reported, they are enabled again so the
  // user can change the values and retry.
  Disable(gTerm);
  DialogMessages messages;
  if (setup::SetupInstall(DialogChoices(), messages)) {
    Quit();
    return;
  }
  Enable(gTerm);
}

void CancelProc(ButtoN) { Quit(); }

// ---------------------------------------------------------------------------
// Building the window.

GrouP FieldGroup(GrouP parent, const char *title) {
  // A title gives a framed group, no title an unframed one; two columns pair each prompt with its
  // field row by row.
  GrouP g = title ? NormalGroup(parent, 2, 0, Text(title), systemFont, nullptr)
                  : HiddenGroup(parent, 2, 0, nullptr);
  SetStandardSpacing(g);
  return g;
}

TexT Field(GrouP g, const char *prompt, const char *text, TxtActnProc action = nullptr) {
  Prompt(g, prompt);
  // Every field is 25 characters wide before AlignObjects widens it.
  return DialogText(g, Text(text), 25, action);
}

// A row whose key has no default gets neither a field nor a Help item, so its field and item stay
// null; the group and submenu are made even when no row qualifies.
void MakeTuningGroup(WindoW w, MenU help) {
  gAdjust = FieldGroup(static_cast<GrouP>(w), "Tuning");
  mAdjust = SubMenu(help, Text("Tuning"));
  for (AdjustRow *row = Adjust; row->label; ++row) {
    std::string value;
    if (!setup::DefaultSetting(row->section, row->key, &value)) continue;
    row->field = Field(gAdjust, row->label, value.c_str());
    row->item = CommandItem(mAdjust, Text(row->label), HelpProc);
  }
}

// Needs gInst's value already set, which picks the starting kind's lines (value 1 is the Full
// slot). No group is made when there is no recipient or when those lines are empty.
void MakeNoticeGroup(WindoW w) {
  if (std::strlen(MORV_NOTICE_RECIPIENT) == 0) return;
  noticeLines[setup::kFullInstallation] = setup::NoticeLines(setup::kFullInstallation);
  noticeLines[setup::kUserInstallation] = setup::NoticeLines(setup::kUserInstallation);
  const std::vector<std::string> &lines = noticeLines[GetValue(gInst) == 1 ? 1 : 2];
  if (lines.empty()) return;
  gReg = NormalGroup(static_cast<GrouP>(w), 0, 10, Text("Registration"), systemFont, nullptr);
  SetStandardSpacing(gReg);
  bReg = CheckBox(gReg, Text("I authorize the following e-mail message be sent to the authors:"),
                  nullptr);
  // The box always starts unticked, so a notice is sent only after the user ticks it.
  SetStatus(bReg, FALSE);
  GrouP text = HiddenGroup(gReg, 0, 20, nullptr);
  SetGroupMargins(text, 2 * HalfCharWidth(), 0);
  SetGroupSpacing(text, 0, 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    PrompT p = StaticPrompt(text, Text(lines[i].c_str()), 0, dialogTextHeight, systemFont, 'l');
    // The first prompt is kept so InstActnProc can retitle it when the kind changes.
    if (i == 0) pNoticeKind = p;
  }
  Prompt(gReg, "This data will be used to notify you about new versions of Morvald");
}

int Width(Handle object) {
  RecT r;
  ObjectRect(object, &r);
  return r.right - r.left;
}

// Makes and removes each button once only to measure it. The remaining width of the directory
// group is then split into three equal gaps: left margin, spacing and right margin. Example: a
// group 400 wide with buttons 60 and 70 gives (400 - 130) / 3 = 90, and 90 + 60 + 90 + 70 + 90 =
// 400.
void MakeButtons(WindoW w) {
  gTerm = HiddenGroup(static_cast<GrouP>(w), 3, 0, nullptr);
  int widths[2];
  const char *titles[2] = {"Setup", "Cancel"};
  for (int i = 0; i < 2; ++i) {
    ButtoN b = PushButton(gTerm, Text(titles[i]), nullptr);
    widths[i] = Width(b);
    Remove(b);
  }
  int space = (Width(gKernel) - widths[0] - widths[1]) / 3;
  SetGroupMargins(gTerm, space, HalfFontHeight());
  SetGroupSpacing(gTerm, space, HalfFontHeight());
  PushButton(gTerm, Text("Setup"), SetupProc);
  PushButton(gTerm, Text("Cancel"), CancelProc);
}

// Gives every object of the list the largest left and right edges (or
// bottom edge) among them.
void Align(const std::vector<Handle> &objects, bool left, bool right, bool bottom) {
  bool any = false;
  RecT most = {0, 0, 0, 0};
  for (Handle o : objects) {
    if (!o) continue;
    RecT r;
    GetPosition(o, &r);
    // The first object that exists seeds the rectangle, so its top and the extents taken as maxima
    // start from a real position rather than from zero.
    if (!any) most = r;
    any = true;
    most.left = std::max(most.left, r.left);
    most.right = std::max(most.right, r.right);
    most.bottom = std::max(most.bottom, r.bottom);
  }
  for (Handle o : objects) {
    if (!o) continue;
    RecT r;
    GetPosition(o, &r);
    if (left) r.left = most.left;
    if (right) r.right = most.right;
    if (bottom) r.bottom = most.bottom;
    SetPosition(o, &r);
  }
}

void AlignObjects() {
  // Each pass aligns the five fixed fields with one Tuning field. Because Align takes the largest
  // edges, after all passes every field shares the widest left and right edges.
  for (const AdjustRow *row = Adjust; row->label; ++row) {
    if (!row->field) continue;
    Align({tKernel, tInclude, tLib, tCppName, tCppLib, TuningField(*row)}, true, true, false);
  }
  // bReg is null when there is no notice, and Align skips it.
  Align({tKernel, tShellPath, bReg}, false, true, false);
  // The Installation, Shell style and Shell path boxes sit in one row; matching bottoms make them
  // equally tall.
  Align({gInst, gShellStyle, gShellPath}, false, false, true);
  // The frames of the compiler, Tuning and shell path groups take in their
  // fields again.
  RecT field;
  // After alignment tKernel's right edge is that of every aligned field; each group frame is
  // widened to reach half a character past it.
  GetPosition(tKernel, &field);
  for (GrouP g : {gC, gCpp, gAdjust, gShellPath}) {
    RecT r;
    GetPosition(g, &r);
    r.right = static_cast<Int2>(std::max<int>(r.right, field.right + HalfCharWidth()));
    SetPosition(g, &r);
  }
}

// The order matters. gInst must hold its value before MakeNoticeGroup reads it. MakeButtons
// measures gKernel, so it comes after the fields, and AlignObjects runs last, once every object
// exists.
void BuildDialog() {
  wSetup = FixedWindow(-50, -50, -10, -10, Text(kTitle), nullptr);
  MenU help = PulldownMenu(wSetup, Text("Help"));

  gKernel = FieldGroup(static_cast<GrouP>(wSetup), nullptr);
  tKernel = Field(gKernel, "MORVALD directory", "", PathCheckProc);
  iKernel = CommandItem(help, Text("MORVALD directory"), HelpProc);

  gC = FieldGroup(static_cast<GrouP>(wSetup), "C compiler");
  tInclude = Field(gC, "Include", "");
  tLib = Field(gC, "Libraries", "-lc -lm");
  iC = CommandItem(help, Text("C compiler"), HelpProc);

  gCpp = FieldGroup(static_cast<GrouP>(wSetup), "C++ compiler");
  tCppName = Field(gCpp, "Name", "c++");
  tCppLib = Field(gCpp, "Options", " -O2 -fPIC -lc -lm");
  iCpp = CommandItem(help, Text("C++ compiler"), HelpProc);

  MakeTuningGroup(wSetup, help);

  GrouP row = HiddenGroup(static_cast<GrouP>(wSetup), 5, 0, nullptr);
  SetGroupSpacing(row, HalfCharWidth(), HalfFontHeight());
  gInst = NormalGroup(row, 2, 0, Text("Installation"), systemFont, InstActnProc);
  SetStandardSpacing(gInst);
  RadioButton(gInst, Text("Full"));
  RadioButton(gInst, Text("User"));
  SetValue(gInst, setup::kUserInstallation);
  // This first call comes before the shell groups and iShell exist; EnableIf and ShowIf skip those
  // null handles.
  InstActnProc(gInst);
  iInst = CommandItem(help, Text("Installation"), HelpProc);

  gShellStyle = NormalGroup(row, 2, 0, Text("Shell style"), systemFont, ShellStyleProc);
  SetStandardSpacing(gShellStyle);
  // One radio button per row of shells, in table order, so switch value n is style n.
  for (int i = 0; setup::shells[i].name; ++i) RadioButton(gShellStyle, Text(setup::shells[i].name));

  gShellPath = NormalGroup(row, 2, 0, Text("Shell path"), systemFont, nullptr);
  SetGroupMargins(gShellPath, HalfCharWidth(), HalfFontHeight());
  tShellPath = DialogText(gShellPath, Text(""), 1, nullptr);
  iShell = CommandItem(help, Text("Shell"), HelpProc);

  SetValue(gShellStyle, static_cast<Int2>(setup::InitialShellStyle("shells.mdc", std::getenv("SHELL"))));
  ShellStyleProc(gShellStyle);
  // Hidden by hand because the first InstActnProc ran before these groups existed.
  if (GetValue(gInst) != setup::kFullInstallation) {
    Hide(gShellStyle);
    Hide(gShellPath);
  }

  MakeNoticeGroup(wSetup);
  // Run again now that the shell groups and the notice prompt exist, so their state and the
  // notice's first line match the chosen kind.
  InstActnProc(gInst);
  MakeButtons(wSetup);
  AlignObjects();
}

// ---------------------------------------------------------------------------
// The test hook, built only into the test builds of the dialog: it reads
// steps from a file the environment names and writes files where they say,
// which the installed program must never do.
#ifdef MORV_SETUP_TEST_HOOK
//
// Steps, one a line, run in order from a timer:
//   dump FILE          write the dialog's state to FILE
//   waitfile FILE      wait until FILE exists
//   waittext NAME TEXT wait until a field holds the text (typing from
//                      outside has arrived, however slow the machine)
//   set NAME TEXT      set a field's text (the directory field checks it)
//   focus NAME         give a field the keyboard focus
//   choose NAME N      set a switch (gInst, gShellStyle) and run its action
//   tick N             set the notice box (1 ticked, 0 not)
//   help NAME          choose a Help item (iKernel ... or a Tuning label)
//   close-help         close the last help window
//   press Setup|Cancel press a button
//   quit               end the program

std::vector<std::string> testSteps;
// Index of the next step; a step that is still waiting stays current and is tried again on the
// next timer tick.
size_t testNext = 0;
std::vector<std::string> testMessages;

// Takes the place of the message boxes while the test runs; the messages are collected for Dump.
MsgAnswer LIBCALLBACK RecordMessage(MsgKey, ErrSev, const char *, const char *message) {
  testMessages.push_back(message ? message : "");
  return ANS_OK;
}

// kind decides what Dump writes for an object: text for 'T', 'I' and 'B', and a caret position
// only for 'T'.
struct Named {
  std::string name;
  Handle object;
  char kind;  // 'T' text field, 'G' group, 'B' check box, 'I' menu item, 'M' menu
};

std::vector<Named> NamedObjects() {
  std::vector<Named> list = {
      {"tKernel", tKernel, 'T'},         {"tInclude", tInclude, 'T'},
      {"tLib", tLib, 'T'},               {"tCppName", tCppName, 'T'},
      {"tCppLib", tCppLib, 'T'},         {"tShellPath", tShellPath, 'T'},
      {"gC", gC, 'G'},                   {"gCpp", gCpp, 'G'},
      {"gAdjust", gAdjust, 'G'},         {"gInst", gInst, 'G'},
      {"gShellStyle", gShellStyle, 'G'}, {"gShellPath", gShellPath, 'G'},
      {"gReg", gReg, 'G'},               {"bReg", bReg, 'B'},
      {"gTerm", gTerm, 'G'},             {"iKernel", iKernel, 'I'},
      {"iC", iC, 'I'},                   {"iCpp", iCpp, 'I'},
      {"iInst", iInst, 'I'},             {"iShell", iShell, 'I'},
      {"mAdjust", mAdjust, 'M'},
  };
  for (const AdjustRow *row = Adjust; row->label; ++row) {
    // Each Tuning row is named by its key for the field and by its label for the Help item; rows
    // without a field give null handles, which Dump writes as none.
    list.push_back({row->key, static_cast<Handle>(row->field), 'T'});
    list.push_back({row->label, static_cast<Handle>(row->item), 'I'});
  }
  return list;
}

// Returns the first object with that name, or null for an unknown name.
Handle FindNamed(const std::string &name) {
  for (const Named &n : NamedObjects()) {
    if (name == n.name) return n.object;
  }
  return nullptr;
}

// Escaping newlines and backslashes keeps each object's entry on one line of the dump.
void Escape(std::ostream &out, const std::string &text) {
  for (char c : text) {
    if (c == '\n') {
      out << "\\n";
    } else if (c == '\\') {
      out << "\\\\";
    } else {
      out << c;
    }
  }
}

void Dump(const std::string &file) {
  std::ostringstream out;
  RecT r;
  GetPosition(wSetup, &r);
  out << "window title=" << TitleOf(wSetup) << " visible=" << (Visible(wSetup) ? 1 : 0)
      << " rect=" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "\n";
  int originX = 0, originY = 0;
  // The origin stays 0 0 when ScreenOrigin fails because the window is not realized yet.
  setup::ScreenOrigin(wSetup, &originX, &originY);
  out << "origin " << originX << " " << originY << "\n";
  out << "units charwidth=" << stdCharWidth << " fontheight=" << stdFontHeight << "\n";
  out << "pid " << getpid() << "\n";
  for (const Named &n : NamedObjects()) {
    out << n.name;
    if (!n.object) {
      out << " none\n";
      continue;
    }
    ObjectRect(n.object, &r);
    // An object counts as enabled or visible only when all its parents are too.
    out << " enabled=" << (Enabled(n.object) && AllParentsEnabled(n.object) ? 1 : 0)
        << " visible=" << (Visible(n.object) && AllParentsVisible(n.object) ? 1 : 0) << " rect=" << r.left << ","
        << r.top << "," << r.right << "," << r.bottom;
    const std::string &name = n.name;
    if (n.kind == 'T' || n.kind == 'I' || n.kind == 'B') {
      out << " text=\"";
      Escape(out, TitleOf(n.object));
      out << "\"";
    }
    if (n.kind == 'T') out << " caret=" << GetTextCursorPos(static_cast<TexT>(n.object));
    if (name == "gInst" || name == "gShellStyle") out << " value=" << GetValue(n.object);
    if (name == "bReg") out << " status=" << (GetStatus(n.object) ? 1 : 0);
    out << "\n";
  }
  if (pNoticeKind) out << "notice=\"" << TitleOf(pNoticeKind) << "\"\n";
  out << "helplines=" << lastHelpLines.size() << "\n";
  for (const std::string &line : lastHelpLines) out << "help: " << line << "\n";
  for (const std::string &m : testMessages) {
    out << "message: ";
    Escape(out, m);
    out << "\n";
  }
  // Whole or not at all: the test waiting for the file reads it at once.
  const std::string text = out.str();
  morv::WholeFile whole;
  // Nothing is committed when Begin or the write fails.
  if (whole.Begin(file.c_str(), 0666) && morv::WriteAt(whole.Fd(), text.data(), text.size(), 0)) whole.Commit();
}

// The step is split into a verb, a name and the rest of the line after one blank. Only waitfile
// and waittext can return false, which leaves the step pending; every other step, unknown verbs
// included, counts as done.
bool RunStep(const std::string &step) {
  std::istringstream in(step);
  std::string verb, name;
  in >> verb >> name;
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (verb == "dump") {
    Dump(name);
  } else if (verb == "waitfile") {
    return access(name.c_str(), F_OK) == 0;
  } else if (verb == "waittext") {
    return TitleOf(FindNamed(name)) == rest;
  } else if (verb == "set") {
    Handle field = FindNamed(name);
    std::string text = rest.empty() ? "" : rest;
    SetTitle(field, Text(text.c_str()));
    // Setting the directory field runs its check as typing would.
    if (field == tKernel) PathCheckProc(tKernel);
  } else if (verb == "focus") {
    Select(FindNamed(name));
  } else if (verb == "choose") {
    GrouP g = static_cast<GrouP>(FindNamed(name));
    SetValue(g, static_cast<Int2>(std::atoi(rest.c_str())));
    // The step runs the switch's action itself, as a click would.
    if (g == gInst) InstActnProc(g);
    if (g == gShellStyle) ShellStyleProc(g);
  } else if (verb == "tick") {
    if (bReg) SetStatus(bReg, std::atoi(name.c_str()) != 0);
  } else if (verb == "help") {
    // Tuning labels contain blanks, so the name is joined again with the rest. For example, "help
    // Printer command" gives name "Printer" and rest "command", which are joined back into
    // "Printer command".
    std::string item = name + (rest.empty() ? "" : " " + rest);
    HelpProc(static_cast<IteM>(FindNamed(item)));
  } else if (verb == "close-help") {
    // Closes the window the way its close procedure does, then forgets it.
    if (lastHelpWindow) msgCloseProc(lastHelpWindow);
    lastHelpWindow = nullptr;
    lastHelpLines.clear();
  } else if (verb == "press") {
    if (name == "Setup") SetupProc(nullptr);
    if (name == "Cancel") CancelProc(nullptr);
  } else if (verb == "quit") {
    Quit();
  }
  return true;
}

// Called by the timer each tick. Runs every step that is ready and stops at the first step still
// waiting, or as soon as Quit was called.
void RunTestSteps() {
  while (testNext < testSteps.size() && !quitting) {
    if (!RunStep(testSteps[testNext])) return;
    ++testNext;
  }
}

void StartTestHook() {
  const char *file = std::getenv("MORV_SETUP_TEST");
  // An unset or empty variable installs no hook at all; empty lines in the file are not steps.
  if (!file || !*file) return;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) testSteps.push_back(line);
  }
  SetMessageHook(RecordMessage);
  Metronome(RunTestSteps);
}

#else
// Builds without the test hook start nothing.
void StartTestHook() {}
#endif

}  // namespace

extern "C" Int2 Main() {
  // Endings are installed before the window is built. The window is shown before the test hook
  // starts, so the first steps find it realized.
  morv::InstallEndings();
  BuildDialog();
  Show(wSetup);
  StartTestHook();
  ProcessEvents();
  return 0;
}
