// The equilibrium layer of the curve-module kit, compiled into each curve
// module of equilibria with its prefix, beside the kit's core.
#include "curvekit.h"

#include <math.h>
#include <stddef.h>

#include <initializer_list>

#include "derivarrays.h"

namespace kit {

OdeStaData *staData;
// Set by BeginStart from the record's staData; SystemUserFlags and JacRHS read through it, so
// nothing here may run before a start.
double *J, *H, *D3, *D4;
double *E;
double *testValues;

namespace {

// Insertion sort of a few indices, so D3Elem and D4Elem accept their arguments in any order; for
// example (2, 0, 1) becomes (0, 1, 2), the order the packed index is read in.
void SortAscending(int32_t *idx, int count) {
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && idx[j - 1] > idx[j]; --j) {
      int32_t t = idx[j];
      idx[j] = idx[j - 1];
      idx[j - 1] = t;
    }
}

}  // namespace

// --- what the core asks of its layer -----------------------------------------------

void CreateLayerStorage() { E = static_cast<double *>(Alloc(2 * sizeof(double) * nphase)); }

void FreeLayerStorage() { Free(E); }

const uint8_t *SystemUserFlags() { return staData->userFlags; }

// --- derivatives ---------------------------------------------------------------------

int JacRHS(const double *point, double **M) {
  // Without an analytic Jacobian procedure the rows come from central differences of DefRHS at the
  // system's Increment.
  if (!stagenData->jacProc) return DifferencedJacobian(point, M, staData->Increment);
  CopyToX(point);
  CopyToP(point);
  // jacProc returns a row-major nphase x (nphase + npar) array over all parameters, which
  // SelectColumns narrows to the point's columns; a null result returns 1.
  J = stagenData->jacProc(X, P, &zero);
  if (!J) return 1;
  SelectColumns(J, M);
  return 0;
}

double HessianElem(int i, int a, int b) {
  int low = a < b ? a : b;
  int high = a < b ? b : a;
  // An index at or past nphase is a free parameter in point order and is mapped to its place among
  // all variables; for example nphase = 3, high = 4 gives k = 1, and with active[1] = 5 the index
  // 8. Only high is mapped; low is used as given.
  if (high >= nphase) high = nphase + active[high - nphase];
  int32_t idx[2] = {low, high};
  // Each component i owns a block of Der2num packed entries, so H must come from FetchHessian
  // first.
  return H[(size_t)i * Der2num + MorvDerPackedIndex(2, idx)];
}

double D3Elem(int i, int a, int b, int c) {
  int32_t idx[3] = {a, b, c};
  SortAscending(idx, 3);
  return D3[(size_t)i * Der3num + MorvDerPackedIndex(3, idx)];
}

double D4Elem(int i, int a, int b, int c, int d) {
  int32_t idx[4] = {a, b, c, d};
  SortAscending(idx, 4);
  return D4[(size_t)i * Der4num + MorvDerPackedIndex(4, idx)];
}

bool FetchHessian(const double *point) {
  CopyToX(point);
  CopyToP(point);
  // Replaces H, so earlier HessianElem results refer to the old point.
  H = stagenData->hessProc(X, P, &zero);
  return H != nullptr;
}

bool FetchThird(const double *point) {
  CopyToX(point);
  CopyToP(point);
  D3 = stagenData->d3Proc(X, P, &zero);
  return D3 != nullptr;
}

// The packed block of a component lists the entries (a, b), a <= b, by b
// and then a: those of two state variables come first, b < nphase.
void HessianForm(const double *u, const double *v, double *out) {
  for (int i = 0; i < nphase; ++i) {
    const double *block = H + (size_t)i * Der2num;
    double sum = 0;
    for (int b = 0; b < nphase; ++b) {
      // Row b of the packed block starts at b(b+1)/2 and holds (0, b) through (b, b); for b = 2 it
      // starts at offset 3.
      const double *row = block + (size_t)b * (b + 1) / 2;
      double ub = u[b], vb = v[b], part = 0;
      // Each off-diagonal entry is stored once but enters B(u, v) twice, hence the symmetric pair
      // u_a v_b + u_b v_a.
      for (int a = 0; a < b; ++a) part += row[a] * (u[a] * vb + ub * v[a]);
      sum += part + row[b] * ub * vb;
    }
    out[i] = sum;
  }
}

void HessianContract(const double *w, const double *v, double *out) {
  // Covers every parameter, free or not, so out needs nphase + npar values.
  int vars = nphase + npar;
  for (int z = 0; z < vars; ++z) out[z] = 0;
  for (int i = 0; i < nphase; ++i) {
    double wi = w[i];
    if (wi == 0) continue;
    const double *block = H + (size_t)i * Der2num;
    for (int b = 0; b < vars; ++b) {
      const double *row = block + (size_t)b * (b + 1) / 2;
      double acc = 0;
      if (b < nphase) {
        // (a, b) with a < b: z = a with k = b, and z = b with k = a.
        double wvb = wi * v[b];
        for (int a = 0; a < b; ++a) {
          out[a] += row[a] * wvb;
          acc += row[a] * v[a];
        }
        acc += row[b] * v[b];
      } else {
        // b a parameter: only z = b with k = a over the state.
        for (int a = 0; a < nphase; ++a) acc += row[a] * v[a];
      }
      out[b] += wi * acc;
    }
  }
}

double ThirdFormProjected(const double *w, const double *u) {
  double total = 0;
  for (int i = 0; i < nphase; ++i) {
    // Components with zero weight skip their n^3 products; D3 must come from FetchThird first.
    if (w[i] == 0) continue;
    double sum = 0;
    for (int j = 0; j < nphase; ++j)
      for (int k = 0; k < nphase; ++k)
        for (int l = 0; l < nphase; ++l) sum += D3Elem(i, j, k, l) * u[j] * u[k] * u[l];
    total += w[i] * sum;
  }
  return total;
}

// --- starting ------------------------------------------------------------------------

bool BeginStart(StagenData *record, int freeParams) {
  KeepRecord(record, freeParams);
  // Read after KeepRecord, which sets stagenData from the same record.
  staData = static_cast<OdeStaData *>(record->staData);
  RunInitPointProc(staData);
  // On false the core has freed active.
  return SelectFree(staData);
}

bool CheckDerivatives(const DerivativeNeeds &needs) {
  // Only matters without a positive increment: DerivativesAvailable accepts any start that can
  // difference.
  bool higherMissing = (needs.hessian && !stagenData->hessProc) ||
                       (needs.third && !stagenData->d3Proc);
  return DerivativesAvailable(staData->Increment, higherMissing);
}

}  // namespace kit

// --- exports ---------------------------------------------------------------------

using namespace kit;

MORV_EXPORT int KIT_EXPORT_NAME(DefRHS)(double *point, double *out) {
  CopyToX(point);
  CopyToP(point);
  // The time argument is always the shared zero; the result is always 0.
  stagenData->rhsProc(X, P, &zero, out);
  return 0;
}

MORV_EXPORT int KIT_EXPORT_NAME(Decoder)(double *point, DecodedPoint *dp, int16_t code) {
  int answer = 0;
  // Codes -3, -2 and -1 end here with the answer DecodeMapped set.
  if (!DecodeMapped(point, dp, code, &answer)) return answer;
  for (int i = 0; i < nphase; ++i) {
    // E holds the real parts and then the imaginary parts; dp keeps only the pointer, so the next
    // decode overwrites what it shows.
    E[i] = Re[i];
    E[nphase + i] = Im[i];
  }
  dp->entry[DECODED_EIGEN] = E;
  dp->entry[DECODED_TESTS] = testValues;
  return 0;
}
