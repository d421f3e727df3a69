/*
 * Helpers for running derivgen end to end and checking its output. SetSettings answers the
 * module's settings reads from a map. Records turns a System into the contiguous AutodifRecord
 * array that autodif reads, and Generate hands that array to the loaded module. WorkDir makes a
 * fresh temporary directory current, so Generate, BuildAndRunGenerator and CompileSystem read and
 * write their relative files there. ReferenceDerivatives computes exact packed derivatives with
 * nested duals, and CompareDerivatives checks a compiled function's output against them.
 */
#include "support.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "services/core.h"

namespace dgtest {

namespace {

// A function-local static, so the map exists whenever the first fake call arrives.
std::map<std::string, std::string> &Values() {
  static std::map<std::string, std::string> values;
  return values;
}

// One shared buffer, as the settings layer has.
char gParBuf[500];

// The result points into gParBuf, which the next call overwrites; snprintf cuts a value at 499
// characters.
char *FakeGetParamString(const char *section, const char *key) {
  auto found = Values().find(std::string(section) + "." + key);
  if (found == Values().end()) return nullptr;
  std::snprintf(gParBuf, sizeof gParBuf, "%s", found->second.c_str());
  return gParBuf;
}

// Trims in place: "  ab " becomes "ab". An all-space text leaves start equal to n, so the memmove
// copies nothing and the text becomes "".
void FakeStrTrim(char *text) {
  size_t n = std::strlen(text), start = 0;
  while (start < n && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  while (n > start && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  std::memmove(text, text + start, n - start);
  text[n - start] = '\0';
}

// Aborts so that any attempt to store a setting stops the test run.
int FakeSetParam(const char *, const char *, char *) {
  std::fprintf(stderr, "derivgen must not store settings\n");
  std::abort();
}

}  // namespace

void SetSettings(const std::map<std::string, std::string> &values) {
  Values() = values;
  // Replaces every earlier value and registers the fakes again on each call.
  host::SetSettingsServices(FakeStrTrim, FakeGetParamString, FakeSetParam);
}

// A loaded module stays in the static for the rest of the run. A failed load prints the error,
// leaves the static null so a later call tries again, and returns nullptr.
AutodifProc LoadAutodif() {
  static void *module = nullptr;
  if (!module) {
    std::string error;
    module = host::LockModuleAt(DERIVGEN_MODULE, &error);
    if (!module) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return nullptr;
    }
  }
  return host::Export<AutodifProc>(module, "autodif");
}

// Only element 0 gets the file names, the function list and the local functions; in the other
// elements r{} leaves them null. The list is each name followed by a space, as in "f g ".
Records::Records(const System &system) {
  for (size_t k = 0; k < system.functions.size(); ++k) {
    const Function &f = system.functions[k];
    AutodifRecord r{};
    if (k == 0) {
      r.derivFile = Keep(system.derivFile);
      r.sourceFile = Keep(system.source);
      r.unused8 = Keep("");
      std::string list;
      for (const Function &g : system.functions) list += g.name + " ";
      r.funcList = Keep(list);
      r.localFuncs = Keep(system.locals);
    }
    r.gradVars = Keep(f.grad);
    r.indepVars = Keep(f.indep);
    r.body = Keep(f.body);
    for (int h = 0; h < 3; ++h)
      for (int t = 0; t < 4; ++t) r.texts[h][t] = Keep(f.texts[h][t]);
    // Orders 4 and 5 live outside the element, in 8 slots indexed (h - 3) * 4 + t.
    std::array<char *, 8> higher;
    for (int h = 3; h < 5; ++h)
      for (int t = 0; t < 4; ++t) higher[(h - 3) * 4 + t] = Keep(f.texts[h][t]);
    higher_.push_back(higher);
    elements_.push_back(r);
  }
  // Set only after every push_back, because growth of higher_ moves the arrays and would leave
  // earlier data() pointers dangling.
  for (size_t k = 0; k < elements_.size(); ++k) elements_[k].higherTexts = higher_[k].data();
}

// Each text gets its own heap vector, so the returned pointer stays valid as texts_ grows. The
// trailing NUL makes it a C string the module can edit within its length.
char *Records::Keep(const std::string &text) {
  texts_.push_back(std::make_unique<std::vector<char>>(text.begin(), text.end()));
  texts_.back()->push_back('\0');
  return texts_.back()->data();
}

// records must live until autodif returns, because the module reads its texts through pointers.
int Generate(const System &system, const std::array<unsigned char, 5> &orders) {
  Records records(system);
  AutodifProc autodif = LoadAutodif();
  if (!autodif) return -1;
  return autodif(records.Data(), orders.data());
}

WorkDir::WorkDir() {
  old_ = std::filesystem::current_path();
  // The name combines the pid with a random number below 1,000,000, so parallel test processes and
  // repeated tests in one process get different directories.
  static std::mt19937_64 random(std::random_device{}());
  path_ = std::filesystem::temp_directory_path() /
          ("derivgen-" + std::to_string(getpid()) + "-" + std::to_string(random() % 1000000));
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

WorkDir::~WorkDir() {
  // Goes back to the old directory before removing this one; removal errors are ignored. Setting
  // DERIVGEN_KEEP to any value, even an empty one, keeps the directory.
  std::filesystem::current_path(old_);
  if (std::getenv("DERIVGEN_KEEP")) return;  // for a look at the generated files
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

int Shell(const std::string &command, std::string *output) {
  // The parentheses make 2>&1 apply to the whole command, including compound commands.
  std::string full = "(" + command + ") 2>&1";
  FILE *pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output) *output = text;
  // Returns -1 when popen fails or the command does not exit normally, for example when it is
  // killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stops at the first failing step. CompDiff runs only if the generator program produced it.
std::string BuildAndRunGenerator() {
  std::string log;
  std::string compile = std::string(MORV_CXX) + " " + RUNTIME_FLAGS + " -I" + RUNTIME_DIR + " -I" +
                        COMMON_DIR + " -o tmp_der tmp_der.cc " + AUTODIF_OBJECT;
  if (Shell(compile, &log) != 0) return "compiling the generator program failed:\n" + log;
  if (Shell("./tmp_der", &log) != 0) return "the generator program failed:\n" + log;
  if (std::filesystem::exists("CompDiff") && Shell("./CompDiff", &log) != 0)
    return "the external differentiator failed:\n" + log;
  return "";
}

// The header for compiled systems.
const char kHeader[] =
    "#include <math.h>\n"
    "\n"
    "#define iff(cond,e1,e2) ((cond) ? (e1) : (e2))\n"
    "#define sqr(x) ((x)*(x))\n"
    "#define cube(x) ((x)*(x)*(x))\n"
    "\n"
    "#define dersub2(i,j) ((i)+(((j)*((j)+1))>>1))\n"
    "#define dersub3(i,j,k) ((i)+(((j)*((j)+1))>>1)+(k)*((k)+1)*((k)+2)/6)\n"
    "#define dersub4(i,j,k,l) (dersub3(i,j,k)+(l)*((l)+1)*((l)+2)*((l)+3)/24)\n"
    "#define dersub5(i,j,k,l,m) (dersub4(i,j,k,l)+(m)*((m)+1)*((m)+2)*((m)+3)*((m)+4)/120)\n"
    "\n"
    "#define FALSE 0\n"
    "#define TRUE  1\n";

// Both files are rewritten in the current directory on each call. A failure with no output still
// returns a non-empty message.
std::string CompileSystem(const std::string &derivFile, const std::string &object) {
  WriteFile("mdc_sys.h", kHeader);
  WriteFile("tmp_sys.c", "#include \"mdc_sys.h\"\n#include \"" + derivFile + "\"\n");
  std::string log;
  std::string command = std::string(MORV_CC) + " -O2 -fPIC -shared -o " + object + " tmp_sys.c -lm";
  if (Shell(command, &log) != 0) return log.empty() ? "compile failed" : log;
  return "";
}

SharedObject::SharedObject(const std::string &path)
    : handle_(dlopen(std::filesystem::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
SharedObject::~SharedObject() {
  if (handle_) dlclose(handle_);
}
void *SharedObject::Find(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

// Only T1 and T4 are filled: for name "f" and order 2, T1 is "void f_d2(<params>, double *<array>)
// {" and T4 is "}". T2 and T3 stay empty.
std::array<std::array<std::string, 4>, 5> PointerTexts(const std::string &name, const std::string &params) {
  std::array<std::array<std::string, 4>, 5> texts;
  for (int h = 1; h <= 5; ++h) {
    char array[32];
    std::snprintf(array, sizeof array, MORV_DER_ARRAY_FORMAT, h);
    std::string head = "void ";
    head += name;
    head += "_d";
    head += static_cast<char>('0' + h);
    head += "(";
    head += params;
    head += ", double *";
    head += array;
    head += ") {";
    texts[h - 1][0] = head;
    texts[h - 1][3].assign(1, '}');
  }
  return texts;
}

namespace {

// Visits every sorted index tuple t[0] <= ... <= t[K-1] once. Variable j is seeded with eps_r at
// each level r where t[r] == j, so the top coefficient is the mixed partial over the tuple. For t
// = (1,1), variable 1 gets mask 0b11 and the result is its second derivative.
template <int K>
void Evaluate(const std::function<void(const typename Nest<K>::type *, typename Nest<K>::type *)> &fn,
              const std::vector<double> &point, int components, std::vector<double> *out) {
  int n = static_cast<int>(point.size());
  size_t block = MorvDerBlockLength(n, K);
  out->assign(block * components, 0.0);
  std::vector<typename Nest<K>::type> vars(n), result(components);
  int t[K] = {0};
  for (size_t at = 0; at < block; ++at) {
    for (int j = 0; j < n; ++j) {
      unsigned mask = 0;
      for (int r = 0; r < K; ++r)
        if (t[r] == j) mask |= 1u << r;
      vars[j] = Seed<K>(point[j], mask);
    }
    fn(vars.data(), result.data());
    for (int c = 0; c < components; ++c) (*out)[c * block + MorvDerPackedIndex(K, t)] = Top<K>(result[c]);
    // next sorted tuple in packed order
    for (int r = 0; r < K; ++r) {
      int limit = r + 1 < K ? t[r + 1] : n - 1;
      if (t[r] < limit) {
        ++t[r];
        for (int q = 0; q < r; ++q) t[q] = 0;
        break;
      }
    }
  }
}

}  // namespace

// An order outside 1 to 5 returns an empty vector.
std::vector<double> ReferenceDerivatives(const Reference &ref, int order, const std::vector<double> &point,
                                         int components) {
  std::vector<double> out;
  switch (order) {
    case 1: Evaluate<1>(ref.f1, point, components, &out); break;
    case 2: Evaluate<2>(ref.f2, point, components, &out); break;
    case 3: Evaluate<3>(ref.f3, point, components, &out); break;
    case 4: Evaluate<4>(ref.f4, point, components, &out); break;
    case 5: Evaluate<5>(ref.f5, point, components, &out); break;
  }
  return out;
}

std::string CompareDerivatives(DerivativeFn fn, const std::vector<double> &x, const std::vector<double> &p,
                               const std::vector<double> &expected, double tol,
                               std::vector<bool> *untouched) {
  // Entries the code never writes keep the sentinel; they are marked untouched and compared as 0.
  // The one extra slot catches a write just past the expected length.
  const double kSentinel = -123456.75;
  std::vector<double> out(expected.size() + 1, kSentinel);
  fn(x.data(), p.data(), out.data());
  std::ostringstream failures;
  failures.precision(17);
  untouched->assign(expected.size(), false);
  if (out.back() != kSentinel) failures << "the code writes beyond the array\n";
  for (size_t i = 0; i < expected.size(); ++i) {
    double want = expected[i], got = out[i];
    (*untouched)[i] = got == kSentinel;
    if (got == kSentinel) got = 0.0;
    // For |want| above 1 the tolerance is relative, otherwise absolute: with tol 1e-12, want 1000
    // allows 1e-9 and want 0.5 allows 1e-12.
    bool ok = want == 0 ? got == 0 : std::fabs(got - want) <= tol * std::max(std::fabs(want), 1.0);
    if (!ok) failures << "entry " << i << ": " << got << " instead of " << want << "\n";
  }
  return failures.str();
}

}  // namespace dgtest
