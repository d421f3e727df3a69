// The differentiation runtime driven in process, as a generator program
// drives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "autodif.h"

FILE *MStream_;
FILE *FStream_;

namespace {

TEST(Runtime, PackedIndicesMatchTheLayout) {
  for (int n = 1; n <= 12; ++n) {
    EXPECT_EQ(ind2_(n - 1, n - 1) + 1, n * (n + 1) / 2);
    EXPECT_EQ(ind3_(n - 1, n - 1, n - 1) + 1, n * (n + 1) * (n + 2) / 6);
    EXPECT_EQ(MorvDerBlockLength(n, 4), static_cast<size_t>(n * (n + 1) * (n + 2) * (n + 3) / 24));
  }
  int expected = 0;  // sorted pairs and triples in packed order count up by one
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i <= j; ++i) EXPECT_EQ(ind2_(i, j), expected++);
  expected = 0;
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i) {
        EXPECT_EQ(ind3_(i, j, k), expected);
        EXPECT_EQ(ind3_(k, i, j), expected++);
      }
  int idx[5] = {1, 2, 2, 3, 7};
  EXPECT_EQ(MorvDerPackedIndex(5, idx), 1u + 3 + 4 + 15 + 462);
}

TEST(Runtime, SumAndProductTexts) {
  EXPECT_EQ(Add__(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(Mult__(nullptr, "a", 0), nullptr);
  EXPECT_EQ(Mult__("a", nullptr, 0), nullptr);
  char *a = Add__("a", nullptr, 0);
  EXPECT_STREQ(a, "a");
  char *sum = Add__(a, Mult__("b", "c", 0), 'b');
  EXPECT_STREQ(sum, "a+b*c");
  char *product = Mult__(sum, "d1__[0][1]", 'l');
  EXPECT_STREQ(product, "(a+b*c)*d1__[0][1]");
  MemFree__(product);
  MemFree__(nullptr);
}

class Generation : public ::testing::Test {
 protected:
  void SetUp() override {
    derivFile_ = std::tmpfile();
    funFile_ = std::tmpfile();
    MStream_ = derivFile_;
    FStream_ = funFile_;
  }
  void TearDown() override {
    std::fclose(derivFile_);
    std::fclose(funFile_);
  }
  static std::string Text(FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    int c;
    while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
    return text;
  }
  FILE *derivFile_ = nullptr;
  FILE *funFile_ = nullptr;
};

// Structural zeros are null terms; a shared subexpression is written once;
// code a text needs goes before the line the program is writing.
TEST_F(Generation, TermsZerosAndSharedCode) {
  _Hod_ = 2;
  rtInit_(MStream_, FStream_);
  _Niv_ = 3;
  IndepVar(x, 1, 3);
  Gradient s = sin(x[0] * x[1]);
  Gradient t = s * s + exp(x[1]);
  EXPECT_EQ(GetDer1T_(t, 2), nullptr);
  EXPECT_EQ(GetDer2T_(t, 0, 2), nullptr);
  std::fprintf(MStream_, "  v=F(");
  std::string value = GetExpr_(t);
  std::fprintf(MStream_, "%s);\n", value.c_str());
  std::string d01 = GetDer2_(t, 1, 0);
  EXPECT_STRNE(GetDer2T_(t, 0, 1), nullptr);
  rtTerm_();
  std::string code = Text(derivFile_);
  size_t line = code.find("  v=F(" + value + ");\n");
  ASSERT_NE(line, std::string::npos) << code;
  EXPECT_EQ(code.find("=F("), line + 3) << "statements must not split the line:\n" << code;
  size_t first = code.find("sin(");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(code.find("sin(", first + 1), std::string::npos) << code;
  EXPECT_LT(first, line);
  EXPECT_EQ(Text(funFile_), "#include <math.h>\n\n");
}

// A gradient variable's assignment writes its derivatives of the order into
// the derivative array; assigning it again clears entries it no longer has.
TEST_F(Generation, GradientVariablesWriteTheArray) {
  _Hod_ = 1;
  rtInit_(MStream_, FStream_);
  _Niv_ = 2;
  IndepVar(x, 1, 2);
  GradVar(f, 1, 2);
  f[1] = x[0] * 3;
  f[1] = x[1] * x[1];
  rtTerm_();
  std::string code = Text(derivFile_);
  EXPECT_NE(code.find("  dout1__[2]=3.0;\n"), std::string::npos) << code;
  EXPECT_NE(code.find("  dout1__[3]=2.0*x[1];\n"), std::string::npos) << code;
  EXPECT_NE(code.find("  dout1__[2]=0.0;\n"), std::string::npos) << code;
  EXPECT_EQ(_Niv_, 2);
}

}  // namespace
