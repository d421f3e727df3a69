// The texts autodif writes: the generator program and the batch file for the
// external differentiator, written out by hand here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/core.h"
#include "support.h"

namespace {

using dgtest::Function;
using dgtest::System;

// The two settings every test starts from: EXTDIFFB names the batch file that is written, and
// EXTDIFF is a command template whose two %s receive an entry's .mi and .mo names, so "cp %s %s"
// becomes "cp tmp1.mi tmp1.mo" in the batch file.
const std::map<std::string, std::string> kSettings = {
    {"Compiler.EXTDIFFB", "./CompDiff"},
    {"Compiler.EXTDIFF", "cp %s %s"},
};

// A small system: F of x[2] and p with a temporary, G with a variable of the
// U(v) form; orders 1, 2 and 4.
System SmallSystem() {
  System s;
  Function f;
  f.name = "F";
  f.indep = "x[2] p";
  f.grad = "f[2]";
  // The temporary is written a' in the source; the expected program (FunctionF) and the edited
  // record both show it renamed to a_, while "int i;" is copied unchanged.
  f.body = "double a', b[2];\nint i;\na'=x[0]*p;\nf[0]=a'*x[1];\nf[1]=sin(a');";
  for (int h = 1; h <= 5; ++h) {
    f.texts[h - 1][0] = "void F_d" + std::to_string(h) + "(double *x, double p) {\n/*== generator side */";
    f.texts[h - 1][3] = "}";
  }
  Function g;
  g.name = "G";
  // X(t)[2] is the U(v) form; FunctionG shows it becoming a Gradient named X_t, with X redefined
  // so that X(t) in the body expands to that name.
  g.indep = "X(t)[2]";
  g.grad = "g";
  g.body = "g=X(t)[0]*X(t)[1];";
  s.functions = {f, g};
  return s;
}

// The preamble of tmp_der.cc, which comes before every generated function.
const char kHeader[] =
    "\n#include <stdio.h>\n\n#include \"autodif.h\"\n\nFILE *MStream_;\nFILE *FStream_;\n\n";

// Orders 4 and 5 go through the batch file; batch is the entry's number.
std::string FunctionF(int h, int batch = 1) {
  std::string n = std::to_string(h);
  // _Niv_ counts the scalar independents: x[2] gives 2 and p gives 1, so 3. IndepVar then numbers
  // them from 1: x takes 1..2 and p takes 3.
  std::string t = "\nvoid F_Der" + n + "(void) {\n  _Niv_=3;\n  _Hod_=" + n + ";\n";
  t += "  fprintf(MStream_,\"void F_d" + n + "(double *x, double p) {\\n\");\n";
  t += "/*== generator side */\n";
  t += "  IndepVar(x,1,2);\n  IndepVar(p,3,1);\n  GradVar(f,1,2);\n";
  // The declaration "double a', b[2]" becomes one TempVar per name, with the array length as its
  // count.
  t += "  TempVar(a_,1);\n  TempVar(b,2);\nint i;\n";
  std::string body = "a_=x[0]*p;\nf[0]=a_*x[1];\nf[1]=sin(a_);\n";
  // From order 4, the body is wrapped by rtExtDiff_ calls: the .mi name with 1 before it and the
  // .mo name with 0 after it. An #include of the .mo file is printed into the derivative file, and
  // the batch number picks tmpN.
  if (h >= 4) {
    std::string mi = "tmp" + std::to_string(batch) + ".mi", mo = "tmp" + std::to_string(batch) + ".mo";
    t += "  fprintf(MStream_,\"#include \\\"" + mo + "\\\"\\n\");\n  rtExtDiff_(\"" + mi + "\",1);\n";
    t += body + "  rtExtDiff_(\"" + mo + "\",0);\n";
  } else {
    t += body;
  }
  t += "  fprintf(MStream_,\"}\\n\");\n\n}\n\n";
  return t;
}

// G defaults to batch 2 because its order-4 entry follows F's entry 1.
std::string FunctionG(int h, int batch = 2) {
  std::string n = std::to_string(h);
  std::string t = "\nvoid G_Der" + n + "(void) {\n  _Niv_=2;\n  _Hod_=" + n + ";\n";
  t += "#ifdef X\n  Gradient X_t(X(t),1,2,INDEP);\n#else\n  Gradient X_t(\"X(t)\",1,2,INDEP);\n#endif\n";
  // X(t) in the body now expands to X_t, the Gradient declared just above. The #undef at the end
  // of the function keeps the macro from reaching later functions.
  t += "#undef X\n#define X(n) X_##n\n";
  t += "  GradVar(g,1,1);\n";
  std::string body = "g=X(t)[0]*X(t)[1];\n";
  if (h >= 4) {
    std::string mi = "tmp" + std::to_string(batch) + ".mi", mo = "tmp" + std::to_string(batch) + ".mo";
    t += "  fprintf(MStream_,\"#include \\\"" + mo + "\\\"\\n\");\n  rtExtDiff_(\"" + mi + "\",1);\n";
    t += body + "  rtExtDiff_(\"" + mo + "\",0);\n";
  } else {
    t += body;
  }
  t += "#undef X\n\n}\n\n";
  return t;
}

// mask has bit h-1 set for each order h that is built, and names is the space-separated function
// list. Each order's block calls every listed function's _Der<h> between rtInit_ and rtTerm_.
std::string MainProgram(int mask, const std::string &file, const std::string &names) {
  std::string calls[5];
  for (int h = 1; h <= 5; ++h) {
    std::string rest = names;
    size_t at = 0;
    // Splits on single spaces: "F G" gives "F_Der1(); G_Der1(); " for order 1. An empty list gives
    // no calls.
    while (at < rest.size()) {
      size_t end = rest.find(' ', at);
      if (end == std::string::npos) end = rest.size();
      calls[h - 1] += rest.substr(at, end - at) + "_Der" + std::to_string(h) + "(); ";
      at = end + 1;
    }
  }
  // tmp_fun1.h is included at the top of the printed file, but its sizes (INDEX_, D1N_ and so on)
  // are known only after every function has run. That is why it is written last, after both
  // streams are closed.
  std::string t =
      "\n"
      "int main(void) {\n"
      "#define ORDER__ " + std::to_string(mask) + "\n"
      "  MStream_=fopen(\"" + file + "\",\"wt\");\n"
      "  if (!MStream_) { perror(\"" + file + "\"); return 1; }\n"
      "  FStream_=fopen(\"tmp_fun.c\",\"wt\");\n"
      "  if (!FStream_) { perror(\"tmp_fun.c\"); return 1; }\n"
      "  fprintf(MStream_,\"#include \\\"tmp_fun1.h\\\"\\n\");\n"
      "\n"
      "  fprintf(MStream_,\"static double v__[INDEX_];\\n\");\n"
      "#if ORDER__&1\n"
      "  fprintf(MStream_,\"static double d1__[INDEX_][D1N_];\\n\");\n"
      "#endif\n"
      "#if ORDER__&2\n"
      "  fprintf(MStream_,\"static double d2__[INDEX_][D2N_];\\n\");\n"
      "#endif\n"
      "#if ORDER__&4\n"
      "  fprintf(MStream_,\"static double d3__[INDEX_][D3N_];\\n\");\n"
      "#endif\n"
      "  fprintf(MStream_,\"double sv__[SFINDEX_], sd__[SFINDEX_];\\n\");\n"
      "  fprintf(MStream_,\"#include \\\"tmp_fun.c\\\"\\n\");\n"
      "\n";
  // Order h is guarded by bit 1<<(h-1): order 4 by ORDER__&8 and order 5 by ORDER__&16.
  for (int h = 1; h <= 5; ++h)
    t += "#if ORDER__&" + std::to_string(1 << (h - 1)) + "\n  _Hod_=" + std::to_string(h) +
         "; rtInit_(MStream_,FStream_);\n  " + calls[h - 1] + "\n  rtTerm_();\n#endif\n";
  // The sizes come from the run itself. D2N_ is ind2_(n-1,n-1)+1, the slot after the highest
  // second-order index, and d3__/D3N_ go with bit 4, which is order 3.
  t +=
      "  fclose(MStream_);\n"
      "  fclose(FStream_);\n"
      "  FStream_=fopen(\"tmp_fun1.h\",\"wt\");\n"
      "  if (!FStream_) { perror(\"tmp_fun1.h\"); return 1; }\n"
      "  fprintf(FStream_,\"#define INDEX_   %i\\n\",rtGetMaxuf_());\n"
      "  fprintf(FStream_,\"#define SFINDEX_ %i\\n\",rtGetMaxsf_());\n"
      "#if ORDER__&1\n"
      "  fprintf(FStream_,\"#define D1N_     %i\\n\",_Niv_);\n"
      "#endif\n"
      "#if ORDER__&2\n"
      "  fprintf(FStream_,\"#define D2N_     %i\\n\",ind2_(_Niv_-1,_Niv_-1)+1);\n"
      "#endif\n"
      "#if ORDER__&4\n"
      "  fprintf(FStream_,\"#define D3N_     %i\\n\",ind3_(_Niv_-1,_Niv_-1,_Niv_-1)+1);\n"
      "#endif\n"
      "  fclose(FStream_);\n"
      "  return 0;\n"
      "}\n";
  return t;
}

// Each test begins with kSettings installed. Tests that change the settings call SetSettings again
// themselves.
class Golden : public ::testing::Test {
 protected:
  void SetUp() override { dgtest::SetSettings(kSettings); }
  dgtest::WorkDir dir_;
};

TEST_F(Golden, SmallSystemProgramAndBatchFile) {
  // A stale batch file is put in place first. The exact comparison below then shows that it is
  // overwritten, not appended to.
  dgtest::WriteFile("CompDiff", "stale\n");
  // One entry per order, 1 to 5. Only the value 2 requests an order here (see the {0,1,3,0,0} case
  // below), so orders 1, 2 and 4 give the mask 1+2+8=11.
  ASSERT_EQ(dgtest::Generate(SmallSystem(), {2, 2, 0, 2, 0}), 0);
  std::string expected = kHeader;
  // Within each order, F comes before G, as listed in SmallSystem.
  for (int h : {1, 2, 4}) expected += FunctionF(h) + FunctionG(h);
  expected += MainProgram(11, "tmp_drv.c", "F G");
  EXPECT_EQ(dgtest::ReadFile("tmp_der.cc"), expected);
  // Order 4 gives one batch line per function: F takes entry 1 and G takes entry 2.
  EXPECT_EQ(dgtest::ReadFile("CompDiff"), "cp tmp1.mi tmp1.mo\ncp tmp2.mi tmp2.mo\n");
  struct stat st;
  ASSERT_EQ(stat("CompDiff", &st), 0);
  // The batch file is readable, writable and executable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Every stream opened during generation has been closed again.
  EXPECT_EQ(host::LiveStreamCount(), 0u);
}

// Orders 4 and 5 of two functions: the batch entries are numbered on across
// the orders, tmp1 and tmp2 for order 4, tmp3 and tmp4 for order 5.
TEST_F(Golden, BatchEntriesNumberedOnAcrossOrders) {
  // Orders 1, 4 and 5 give the mask 1+8+16=25.
  ASSERT_EQ(dgtest::Generate(SmallSystem(), {2, 0, 0, 2, 2}), 0);
  std::string expected = kHeader;
  expected += FunctionF(1) + FunctionG(1);
  expected += FunctionF(4, 1) + FunctionG(4, 2);
  // The numbering continues from order 4: F's order-5 entry is tmp3 and G's is tmp4.
  expected += FunctionF(5, 3) + FunctionG(5, 4);
  expected += MainProgram(1 + 8 + 16, "tmp_drv.c", "F G");
  EXPECT_EQ(dgtest::ReadFile("tmp_der.cc"), expected);
  EXPECT_EQ(dgtest::ReadFile("CompDiff"),
            "cp tmp1.mi tmp1.mo\ncp tmp2.mi tmp2.mo\ncp tmp3.mi tmp3.mo\ncp tmp4.mi tmp4.mo\n");
  EXPECT_EQ(host::LiveStreamCount(), 0u);
}

// Calls the loaded entry on the raw records directly, so the check is that the body and local
// texts are rewritten in the records themselves.
TEST_F(Golden, RecordsAreEditedInPlace) {
  System s = SmallSystem();
  s.locals = "  // nothing here\n";
  dgtest::Records records(s);
  // The temporary array lives until the end of the full expression, which covers the call.
  ASSERT_EQ(dgtest::LoadAutodif()(records.Data(), std::array<unsigned char, 5>{2, 0, 0, 0, 0}.data()), 0);
  EXPECT_STREQ(records.Body(0), "double a_, b[2];\nint i;\na_=x[0]*p;\nf[0]=a_*x[1];\nf[1]=sin(a_);");
  // "  // nothing here\n" is 18 characters. Dropping the two leading spaces and the newline leaves
  // the 15-character comment, which becomes 15 spaces.
  EXPECT_STREQ(records.Locals(), "               ");  // trimmed, then the comment blanked
}

TEST_F(Golden, OneOrderOnlyAndNoOrder) {
  System s = SmallSystem();
  s.functions.resize(1);
  // A comma also separates entries. x[3] and y give _Niv_=4, and y is numbered 4.
  s.functions[0].indep = "x[3], y";
  ASSERT_EQ(dgtest::Generate(s, {0, 2, 0, 0, 0}), 0);
  std::string text = dgtest::ReadFile("tmp_der.cc");
  EXPECT_NE(text.find("void F_Der2(void) {\n  _Niv_=4;\n  _Hod_=2;\n"), std::string::npos);
  EXPECT_NE(text.find("  IndepVar(x,1,3);\n  IndepVar(y,4,1);\n"), std::string::npos);
  EXPECT_EQ(text.find("F_Der1(void)"), std::string::npos);
  EXPECT_NE(text.find("#define ORDER__ 2\n"), std::string::npos);
  // No order 4 or 5 is built, so no batch file is made.
  EXPECT_FALSE(std::filesystem::exists("CompDiff"));

  // With no order requested the source is empty, and the call still returns 0.
  ASSERT_EQ(dgtest::Generate(s, {0, 1, 3, 0, 0}), 0);  // nothing requested: an empty source
  EXPECT_EQ(dgtest::ReadFile("tmp_der.cc"), "");

  // A source path that cannot be created makes Generate return 1.
  s.source = "no/such/dir/tmp_der.cc";
  EXPECT_EQ(dgtest::Generate(s, {2, 0, 0, 0, 0}), 1);
}

// A line of a host text that holds %, " and \ is printed exactly; the
// derivative file's name is quoted for C.
TEST_F(Golden, HostTextsAreQuotedForThePrintedLine) {
  System s = SmallSystem();
  s.functions.resize(1);
  s.functions[0].texts[0][1] = "/* 100% \"sure\" \\n */\r\n\n  x = 5%2;";
  s.derivFile = "odd\"name\\.c";
  ASSERT_EQ(dgtest::Generate(s, {2, 0, 0, 0, 0}), 0);
  std::string text = dgtest::ReadFile("tmp_der.cc");
  EXPECT_NE(text.find("  fprintf(MStream_,\"/* 100%% \\\"sure\\\" \\\\n */\\n\");\n"
                      "  fprintf(MStream_,\"  x = 5%%2;\\n\");\n"),
            std::string::npos);
  // The derivative file's name gets C string escapes in the fopen call.
  EXPECT_NE(text.find("  MStream_=fopen(\"odd\\\"name\\\\.c\",\"wt\");\n"), std::string::npos);
}

// A statement far longer than any word buffer is written whole.
TEST_F(Golden, LongStatementIsWrittenWhole) {
  System s = SmallSystem();
  s.functions.resize(1);
  // Grows 12 characters at a time from 9, so it stops at 9+12*50=609 characters.
  std::string sum = "f[0]=x[0]";
  while (sum.size() < 600) sum += "+x[0]*x[1]*p";
  // The 60-character temporary name must reach TempVar whole, just as the long statement must be
  // copied whole.
  s.functions[0].body = "double averyveryveryverylongtemporarynameofmorethanthirtycharacters;\n" + sum + ";";
  ASSERT_EQ(dgtest::Generate(s, {2, 0, 0, 0, 0}), 0);
  std::string text = dgtest::ReadFile("tmp_der.cc");
  EXPECT_NE(text.find("  TempVar(averyveryveryverylongtemporarynameofmorethanthirtycharacters,1);\n" + sum +
                      ";\n"),
            std::string::npos);
}

TEST_F(Golden, ExternalDifferentiatorSettings) {
  // batchPossible says whether the template is accepted. expected is the start of the batch file
  // if it is, or the #error line in the program if it is not.
  struct Case {
    std::string extdiff;
    bool batchPossible;
    std::string expected;  // in the program, or the batch line
  } cases[] = {
      {"maple -q <%s >%s # 100%% sure", true, "maple -q <tmp1.mi >tmp1.mo # 100% sure\n"},
      {"cp %s %s %n", false, "#error The setting [Compiler] EXTDIFF must hold two %s"},
      {"cp %s", false, "#error The setting [Compiler] EXTDIFF must hold two %s"},
      {"cp %d %s", false, "#error The setting [Compiler] EXTDIFF must hold two %s"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extdiff);
    dgtest::SetSettings({{"Compiler.EXTDIFFB", "./CompDiff"}, {"Compiler.EXTDIFF", c.extdiff}});
    ASSERT_EQ(dgtest::Generate(SmallSystem(), {0, 0, 0, 2, 0}), 0);
    std::string text = dgtest::ReadFile("tmp_der.cc");
    if (c.batchPossible) {
      // Only a prefix is compared, because the batch file also holds G's line.
      EXPECT_EQ(dgtest::ReadFile("CompDiff").substr(0, c.expected.size()), c.expected);
    } else {
      // This case follows an accepted one in the same directory, so a refused template must also
      // leave no earlier batch file behind.
      EXPECT_FALSE(std::filesystem::exists("CompDiff"));
      EXPECT_NE(text.find(c.expected), std::string::npos);
      EXPECT_EQ(text.find("rtExtDiff_"), std::string::npos);
    }
  }
  // A batch file that cannot be created: one "#error" per function.
  dgtest::SetSettings({{"Compiler.EXTDIFFB", "./no/dir/CompDiff"}, {"Compiler.EXTDIFF", "cp %s %s"}});
  ASSERT_EQ(dgtest::Generate(SmallSystem(), {0, 0, 0, 0, 2}), 0);
  std::string text = dgtest::ReadFile("tmp_der.cc");
  std::string line = "#error Cannot create file './no/dir/CompDiff'\n";
  size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(line, first + 1), std::string::npos);
  EXPECT_EQ(text.find("rtExtDiff_"), std::string::npos);
}

// The local-functions pass for a one-parameter function at order 1.
TEST_F(Golden, LocalFunctionOfOneParameter) {
  System s = SmallSystem();
  s.functions.resize(1);
  s.functions[0].body = "f[0]=sq(x[0]);";
  // The comment "// squares" becomes 10 spaces in the expected output. UserDer2, which has two
  // returns, must leave no trace at all, not even the error line the two-return g gets in a later
  // test.
  s.locals =
      "#define TWO 2\n"
      "// squares\n"
      "double sq(double x) {\n  return x*x;\n}\n"
      "static double UserDer2(double y) { if (y) { return 1; } return 2; }\n";
  ASSERT_EQ(dgtest::Generate(s, {2, 0, 0, 0, 0}), 0);
  // sq is redirected by a macro to D1_sq. The flag f1_sq makes the body of sq print its own
  // derivative code only on the first call. Each call then applies the chain rule: d1__sq[0] times
  // the argument's derivative for every independent.
  std::string expected = std::string(kHeader) +
      "#define TWO 2\n          \n\n"
      "#define sq D1_sq\n"
      "int f1_sq=1;\n\n"
      "static Gradient D1_sq(Gradient _x) {\n"
      "  Gradient _t_;\n"
      "  char _b_[64],*_p_;\n"
      "  int _indx_,_i_;\n"
      "  int s_Niv_=_Niv_;\n"
      "  _Niv_=1;\n"
      "  if (f1_sq) {\n"
      "    Gradient _t_;\n"
      "    f1_sq=0;\n"
      "    rtFuncEntry_();\n"
      "    fprintf(MStream_,\"static double d1__sq[1];\\n\");\n"
      "    fprintf(MStream_,\"static double D1_sq(double x) {\\n\");\n"
      "    IndepVar(x,1,1);\n"
      "\n\n"
      "    _t_= x*x;\n"
      "    fprintf(MStream_,\"  d1__sq[0]=%s;\\n\",GetDer1_(_t_,0));\n"
      "    fprintf(MStream_,\"  return %s;\\n}\\n\\n\",GetExpr_(_t_));\n"
      "    rtFuncExit_();\n"
      "  }\n"
      "  _Niv_=s_Niv_;\n"
      "  _indx_=rtGetIndex_();\n"
      "  sprintf(_b_,\"v__[%i]\",_indx_);\n"
      "  fprintf(MStream_,\"  %s=D1_sq(\",_b_);\n"
      "  fprintf(MStream_,\"%s\",GetExpr_(_x));\n"
      "  fprintf(MStream_,\");\\n\");\n"
      "  _t_.SetExpr(_b_);\n"
      "  for (_i_=0; _i_<_Niv_; _i_++) {\n"
      "    _p_=0;\n"
      "    _p_=Add__(_p_,Mult__(\"d1__sq[0]\",GetDer1T_(_x,_i_),0),'b');\n"
      "    if (_p_) {\n"
      "      sprintf(_b_,\"d1__[%i][%i]\",_indx_,_i_);\n"
      "      fprintf(MStream_,\"  %s=%s;\\n\",_b_,_p_);\n"
      "      MemFree__(_p_);\n"
      "      _t_.SetDer1(_i_,_b_);\n"
      "    } else _t_.SetDer1(_i_,0);\n"
      "  }\n"
      "  return _t_;\n"
      "}\n";
  std::string text = dgtest::ReadFile("tmp_der.cc");
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find("f[0]=sq(x[0]);\n"), std::string::npos);
  // The macro for sq is removed after the last order function and before main.
  EXPECT_NE(text.find("\n}\n\n#undef sq\n\nint main(void) {"), std::string::npos);
  EXPECT_EQ(text.find("UserDer2"), std::string::npos);
}

// A text of comments and "#" lines only defines no local function: it is
// written for every order built, and an order needs no lower orders.
TEST_F(Golden, LocalTextWithoutFunctions) {
  System s = SmallSystem();
  // With no function in the text, it is written once for order 2 and once for order 3. Order 2
  // without order 1 raises no error here.
  s.locals = "// helpers of the system\n#define TWO 2\n/* none yet */\n";
  ASSERT_EQ(dgtest::Generate(s, {0, 2, 2, 0, 0}), 0);
  std::string text = dgtest::ReadFile("tmp_der.cc");
  EXPECT_EQ(text.find("#error"), std::string::npos) << text;
  size_t first = text.find("#define TWO 2\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("#define TWO 2\n", first + 1), std::string::npos);
  EXPECT_NE(text.find("void F_Der2(void)"), std::string::npos);
  EXPECT_NE(text.find("void F_Der3(void)"), std::string::npos);
}

// Local functions that the chain rule cannot serve, and orders it cannot
// build, give an "#error" line instead of code.
TEST_F(Golden, LocalFunctionsThatCannotBeBuilt) {
  // The last three cases show the order rules: order 2 needs order 1, order 3 needs order 2 even
  // when order 1 is present, and order 4 is refused outright.
  struct Case {
    std::string locals;
    std::array<unsigned char, 5> orders;
    std::string error;
  } cases[] = {
      {"double g(double a) { if (a) return a; return -a; }", {2, 0, 0, 0, 0},
       "#error Local function 'g' has more than one return statement"},
      {"double g(double a) { double b; b = a; }", {2, 0, 0, 0, 0},
       "#error Local function 'g' has no return statement"},
      {"double g(double a) { while (1) return a; }", {2, 0, 0, 0, 0},
       "#error Local function 'g' returns under control flow"},
      {"double g(double a) { { return a; } }", {2, 0, 0, 0, 0},
       "#error Local function 'g' returns from inside a block"},
      {"double g(double a) { return a; a = 2; }", {2, 0, 0, 0, 0},
       "#error Local function 'g' has statements after its return"},
      {"double g(double a) { return a*a; }", {0, 2, 0, 0, 0},
       "#error Derivatives of order 2 need the derivatives of order 1 in the presence of local functions\n"},
      {"double g(double a) { return a*a; }", {2, 0, 2, 0, 0},
       "#error Derivatives of order 3 need the derivatives of order 2 in the presence of local functions\n"},
      {"double g(double a) { return a*a; }", {2, 2, 2, 2, 0},
       "#error Derivatives of order 4 cannot be build in the presence of local functions\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.locals);
    System s = SmallSystem();
    s.locals = c.locals;
    ASSERT_EQ(dgtest::Generate(s, c.orders), 0);
    EXPECT_NE(dgtest::ReadFile("tmp_der.cc").find(c.error), std::string::npos);
  }
}

// A variable or function list that cannot be read gives an "#error" line
// naming it, rather than code built from a rewritten list.
TEST_F(Golden, BadListsAreNamedInAnErrorLine) {
  // Appended after the quoted list. A count must be 2 to 1000000, so p[1], c[-5] and
  // x[99999999999] are refused, as are an unclosed [ and a name starting with a digit.
  const std::string rule =
      "' (items are names or {texts}, each with an optional [count] of 2 to 1000000)\n";
  struct Case {
    const char *indep, *grad;
    std::string error;
  } cases[] = {
      {"x p[1]", "g", "#error The list of independent variables of function 'G' cannot be read: 'x p[1]" + rule},
      {"x r[", "g", "#error The list of independent variables of function 'G' cannot be read: 'x r[" + rule},
      {"c[-5]", "g", "#error The list of independent variables of function 'G' cannot be read: 'c[-5]" + rule},
      {"x[99999999999]", "g",
       "#error The list of independent variables of function 'G' cannot be read: 'x[99999999999]" + rule},
      {"x[3] 5y", "g", "#error The list of independent variables of function 'G' cannot be read: 'x[3] 5y" + rule},
      {"x", "g[2", "#error The list of gradient variables of function 'G' cannot be read: 'g[2" + rule},
      {"x[600000] y[600000]", "g", "#error Function 'G' has more than 1000000 independent variables\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.indep);
    System s = SmallSystem();
    // Index 1 is G, the function named in every expected message.
    s.functions[1].indep = c.indep;
    s.functions[1].grad = c.grad;
    ASSERT_EQ(dgtest::Generate(s, {2, 0, 0, 0, 0}), 0);
    std::string text = dgtest::ReadFile("tmp_der.cc");
    EXPECT_NE(text.find(c.error), std::string::npos) << text.substr(0, 2000);
  }
  // Good lists give no error.
  System s = SmallSystem();
  // A comma separator and a braced group with a count are both accepted.
  s.functions[1].indep = "x[2], {a b}[3] y";
  ASSERT_EQ(dgtest::Generate(s, {2, 0, 0, 0, 0}), 0);
  EXPECT_EQ(dgtest::ReadFile("tmp_der.cc").find("#error"), std::string::npos);
}

// A local function's derivative code grows with the cube of its parameters
// at order 3: more than the stated bound is refused; what it builds keeps
// every index it prints within its buffer.
TEST_F(Golden, LocalFunctionParametersAreBounded) {
  // Builds a local function with count double parameters that returns a0.
  auto localWith = [](int count) {
    std::string text = "double big(";
    for (int i = 0; i < count; ++i) text += (i ? ", double a" : "double a") + std::to_string(i);
    return text + ") { return a0; }";
  };
  struct Case {
    int count;
    std::array<unsigned char, 5> orders;
    bool refused;
  } cases[] = {{300, {2, 0, 0, 0, 0}, true}, {40, {2, 2, 2, 0, 0}, true}, {32, {2, 2, 2, 0, 0}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    System s = SmallSystem();
    s.locals = localWith(c.count);
    ASSERT_EQ(dgtest::Generate(s, c.orders), 0);
    std::string text = dgtest::ReadFile("tmp_der.cc");
    std::string error = "#error Local function 'big' has " + std::to_string(c.count) +
                        " parameters: at most 32 are supported\n";
    EXPECT_EQ(text.find(error) != std::string::npos, c.refused);
    if (c.refused) {
      // A refusal must come before the cubic growth, so its output stays small.
      EXPECT_LT(text.size(), 100000u);
    }
    // The index buffer holds the longest text printed into it.
    char longest[64];
    // snprintf returns the full length "d3__[-2147483648][-2147483648]" needs: 5+11+2+11+1=30
    // characters, plus 1 for the terminator, so 31.
    int needed = std::snprintf(longest, sizeof longest, "d3__[%i][%i]", INT32_MIN, INT32_MIN) + 1;
    // Each declaration "char _b_[N]" is checked: the nine characters "char _b_[" are skipped and
    // atoi reads N, which must be at least 31.
    for (size_t at = text.find("char _b_["); at != std::string::npos;
         at = text.find("char _b_[", at + 1))
      EXPECT_GE(std::atoi(text.c_str() + at + 9), needed);
  }
}

}  // namespace
