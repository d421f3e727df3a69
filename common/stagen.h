/* The computation record and the numerical service tables.
 *
 * The host builds one StagenData record per computation (one curve, one orbit
 * or one integration run) and passes it as the single argument of every curve
 * module's Starter and every integrator's OrbitCont.  The record carries the
 * user's system, the host's numerical tables, the report and user-function
 * procedures and the buffers through which special-point and restart data go
 * back to the host.
 *
 * Layout: on 32-bit targets the fields sit at the byte offsets of the host
 * contract (checked in tablecheck.cpp); bytes the host keeps for itself are
 * named host<offset> members.  On 64-bit targets both sides use the natural
 * layout of these declarations.
 *
 * Tables are structs of typed function pointers, one member per slot in slot
 * order, reserved_N for the slots the modules never call. */
#ifndef MORV_STAGEN_H
#define MORV_STAGEN_H

#include <stddef.h>
#include <stdint.h>

#include "coretable.h"
#include "derivarrays.h"  /* packed derivative lengths and indices */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StagenData StagenData;
typedef void (*ReservedSlot)(void);

/* ------------------------------------------------------------------ */
/* Points, vectors and matrices.
 *
 * A point is an array of doubles.  A vector is an array made by VecNew (the
 * host knows its length); a matrix is a row-pointer matrix made by MatNew.
 * Special-point data, curve restart data and generator restart data are
 * plain arrays of doubles whose byte counts travel beside them. */
typedef double *Vector;
typedef double **Matrix;
typedef double SpecialPointData;
typedef double StaRestartData;
/* Generator restart data of the integrators: the dim doubles of the last
 * point, then the last step size, the interval end and the accepted-step
 * count stored as a double (8*dim + 24 bytes). */
typedef double GenRestartData;
enum { GEN_RESTART_EXTRA = 3 };

/* A block matrix of the integrators' bordered tridiagonal systems. */
typedef struct BlockMatrix BlockMatrix;

/* ------------------------------------------------------------------ */
/* The user's system procedures. */

/* Equilibria, maps, orbits: (x, p, address of the time, out). */
typedef int (*RhsProc)(double *x, double *p, double *t, double *out);
/* Jacobian: n rows of n + npar doubles, row-major; null = failure. */
typedef double *(*JacProc)(double *x, double *p, double *t);
/* Second to fourth derivatives, packed per component; null = failure. */
typedef double *(*DerivProc)(double *x, double *p, double *t);

/* One-space-dimension systems: f(u, u_x, u_xx, address of x, p, address of
 * t, out), nonzero = failure. */
typedef int (*PdeRhsProc)(double *u, double *ux, double *uxx, double *x, double *p,
                          double *t, double *out);
/* Its Jacobian: nphase rows of 3*nphase + npar + 1 doubles; null = failure. */
typedef double *(*PdeJacProc)(double *u, double *ux, double *uxx, double *x, double *p,
                              double *t);
/* Boundary conditions BC0/BC1 (u, u_x, p, address of t, out), nonzero =
 * failure, and their Jacobians: nphase rows of 2*nphase + npar doubles. */
typedef int (*BoundaryProc)(double *u, double *ux, double *p, double *t, double *out);
typedef double *(*BoundaryJacProc)(double *u, double *ux, double *p, double *t);
/* Mass matrix of a differential-algebraic system: (p, row pointers). */
typedef int (*MassMatrixProc)(double *p, double **out);

/* Host procedures of the record. */
typedef int16_t (*ReportProc)(uint16_t code, double *point, const char *text);
typedef int16_t (*BeginArrayProc)(void *staData, int32_t byteOffset);
typedef void (*EndArrayProc)(int16_t handle);
typedef int (*UserFuncProc)(double *point, int16_t index, double *value);

/* Integrator hooks, each reached through a stored procedure address. */
typedef void (*DiscreteRhsProc)(double *X, double *F);      /* D(X, F) */
typedef void (*OutputProc)(double *point, double *mesh);
typedef void (*FinishProc)(int32_t flag, double *point, void *unused1, void *unused2);

/* The user's initial-point procedures: curves and orbits get the system
 * data; delay orbits get the point counter first (-1, 0, 1, ..., -2). */
typedef int (*InitPointProc)(void *staData);
typedef int (*DelayInitPointProc)(int32_t ip, void *staData);

/* A function differentiated by NumJacobian / NumJacobianN: (x, out),
 * nonzero = failure. */
typedef int (*NumJacFunc)(double *x, double *out);

/* ------------------------------------------------------------------ */
/* Small records. */

/* A procedure-valued field of a system-data record (8 bytes on 32-bit). */
typedef struct FuncParam {
  union {
    InitPointProc proc;            /* +0 curves and orbits */
    DelayInitPointProc delayProc;  /* +0 delay orbits */
  };
  uint8_t host4[2];                /* +4 */
  uint8_t isSet;                   /* +6 nonzero = the user gave the procedure */
  uint8_t host7;                   /* +7 */
} FuncParam;

/* Pointers to the 16-bit counts, indexed by value class. */
enum { MORV_DIM_ENTRIES = 8 };
typedef struct DimRecord {
  int16_t *count[MORV_DIM_ENTRIES];
} DimRecord;

/* Value classes: the DimRecord indices and the DecodedPoint entries. */
enum {
  DIM_TIME_VARIABLE = 1, /* orbits: nonzero = start time from tVar */
  DIM_NPHASE = 2,        /* curves, orbits, delay orbits */
  DIM_NPAR = 3,          /* curves and map/dae orbits */
  DIM_NDELAYS = 3,       /* delay orbits */
  DIM_DELAY_NPAR = 4,    /* delay orbits */
  DIM_PDE_NPHASE = 3,    /* one-space-dimension systems */
  DIM_PDE_NPAR = 4       /* one-space-dimension systems */
};

/* Pointers to module storage filled by a Decoder for display. */
enum { MORV_DECODED_ENTRIES = 8 };
typedef struct DecodedPoint {
  double *entry[MORV_DECODED_ENTRIES];
} DecodedPoint;

enum {
  DECODED_TIME = 1,
  DECODED_STATE = 2,
  DECODED_PARAMS = 3,
  DECODED_EIGEN = 4,  /* curves: nphase real parts, then imaginary parts */
  DECODED_TESTS = 5,  /* curves: test values */
  DECODED_DELAYS = 3, /* delay orbits: the delays ... */
  DECODED_DELAY_PARAMS = 4 /* ... and the parameters */
};

/* ------------------------------------------------------------------ */
/* System data: one layout per kind of system (staData). */

typedef struct OdeStaData {     /* equilibrium curves */
  uint8_t host0[4];             /*  0 */
  double *x;                    /*  4 initial state, nphase values */
  double *p;                    /*  8 parameter values, npar values */
  void *activeSpec;             /* 12 handed to SelectActiveParams */
  double rankTol;               /* 16 tolerance for NullVector */
  double Increment;             /* 24 finite-difference increment */
  uint8_t *testFlags;           /* 32 one byte per test function */
  void *auxFlags1;              /* 36 copied into CurveContData */
  void *auxFlags2;              /* 40 copied into CurveContData */
  uint8_t *userFlags;           /* 44 3 = appended to the defining system */
  uint32_t computeEig;          /* 48 nonzero = ProcDefault computes eigenvalues */
  FuncParam InitPointProc;      /* 52 */
} OdeStaData;

typedef struct MapStaData {     /* fold and flip curves of maps */
  int32_t Superposition;        /*  0 k, applications of the map per point */
  uint8_t host4[4];             /*  4 */
  double *x;                    /*  8 */
  double *p;                    /* 12 */
  void *activeSpec;             /* 16 */
  double rankTol;               /* 20 */
  double Increment;             /* 28 */
  uint8_t *testFlags;           /* 36 */
  void *auxFlags1;              /* 40 */
  void *auxFlags2;              /* 44 */
  uint8_t *userFlags;           /* 48 */
  uint32_t computeMult;         /* 52 nonzero = ProcDefault computes multipliers */
  FuncParam InitPointProc;      /* 56 */
} MapStaData;

typedef struct MapOrbitStaData { /* orbits of maps */
  int32_t Superposition;        /*  0 */
  double *t;                    /*  4 start time when dims[1] is 0 */
  double *tVar;                 /*  8 start time when dims[1] is nonzero */
  double *x;                    /* 12 */
  double *p;                    /* 16 */
  uint8_t *userModes;           /* 20 0 off, 1 locate zeros, 2 evaluate only */
  FuncParam InitPointProc;      /* 24 */
} MapOrbitStaData;

typedef struct DaeStaData {     /* orbits of differential-algebraic systems */
  double *t;                    /*  0 */
  double *tVar;                 /*  4 */
  double *x;                    /*  8 */
  double *p;                    /* 12 */
  uint8_t *userModes;           /* 16 */
  FuncParam InitPointProc;      /* 20 */
} DaeStaData;

typedef struct DelayStaData {   /* orbits of delay equations */
  double *t;                    /*  0 */
  double *tVar;                 /*  4 */
  double *meshT;                /*  8 history times, npoints values */
  uint32_t meshTBytes;          /* 12 */
  double *meshX;                /* 16 history states, nphase per point */
  uint32_t meshXBytes;          /* 20 */
  double *delays;               /* 24 */
  double *p;                    /* 28 */
  uint8_t host32[4];            /* 32 */
  int32_t nmesh;                /* 36 equally spaced history points */
  int32_t npoints;              /* 40 points in meshT and meshX */
  double Increment;             /* 44 */
  uint8_t *userModes;           /* 52 */
  int32_t splineOrder;          /* 56 0 linear, 1 cubic spline */
  FuncParam InitPointProc;      /* 60 the initial-function procedure */
  double *ipT;                  /* 68 time of the history point written */
  double *ipX;                  /* 72 its state */
} DelayStaData;

typedef struct PdeStaData {     /* one-space-dimension systems */
  uint8_t host0[8];             /*  0 */
  double *mesh;                 /*  8 nmesh mesh coordinates */
  uint8_t host12[12];           /* 12 */
  double *p;                    /* 24 npar parameter values */
} PdeStaData;

/* ------------------------------------------------------------------ */
/* Continuation data (contData). */

typedef struct CurveContData {  /* written by every curve Starter */
  double *initPoint;            /*  0 start point (module storage) */
  double *tangent;              /*  4 unit tangent at the start point */
  uint8_t *testFlags;           /*  8 copied from the system data */
  void *auxFlags1;              /* 12 */
  void *auxFlags2;              /* 16 */
  uint8_t *userFlags;           /* 20 */
} CurveContData;

typedef struct OrbitContData {  /* written by orbit Starters */
  double *initPoint;            /*  0 [t, x] (integrators: state, time last) */
  uint8_t *userModes;           /*  4 per user function: 0, 1 or 2 */
} OrbitContData;

typedef struct EuContData {     /* explicit Euler runs */
  double *initPoint;            /*  0 generator vector, its length is dim */
  uint8_t *userModes;           /*  4 */
  double interval;              /*  8 length of one run (absolute value) */
  double step;                  /* 16 step size (absolute value) */
  double newtonTol;             /* 24 */
  double derivIncr;             /* 32 */
  double maxNewton;             /* 40 iteration limit held as a double */
  double *meshOut;              /* 48 vector of nmesh: collocation points */
  int32_t outEvery;             /* 52 */
  double zeroTol;               /* 56 */
  int32_t maxBisect;            /* 64 */
} EuContData;

typedef struct IeContData {     /* implicit Euler and Crank-Nicolson runs */
  double *initPoint;            /*  0 */
  uint8_t *userModes;           /*  4 */
  double interval;              /*  8 */
  double step;                  /* 16 */
  double newtonTol;             /* 24 also the local-error tolerance */
  double derivIncr;             /* 32 */
  double maxNewton;             /* 40 */
  double *meshOut;              /* 48 */
  double hMin;                  /* 52 */
  double hMax;                  /* 60 */
  int32_t outEvery;             /* 68 */
  double zeroTol;               /* 72 */
  int32_t maxBisect;            /* 80 */
} IeContData;

/* ------------------------------------------------------------------ */
/* The host's numerical tables. */

typedef struct StaFuncTable {
  void (*VecPrint)(double *v, const char *label);                        /*  0 */
  ReservedSlot reserved_1;                                               /*  1 */
  double *(*VecNew)(int32_t n);                                          /*  2 */
  double *(*VecFree)(double *v);                                         /*  3 */
  int32_t (*VecLength)(const double *v);                                 /*  4 */
  void (*VecCopy)(const double *src, double *dst);                       /*  5 */
  void (*VecZero)(double *v);                                            /*  6 */
  double (*VecDot)(const double *x, const double *y);                    /*  7 */
  double (*VecNorm)(const double *v);                                    /*  8 */
  void (*VecNormalize)(double *v);                                       /*  9 */
  void (*VecAddScaled)(const double *x, const double *y, double a,
                       double *out);                                     /* 10 */
  void (*VecScale)(const double *x, double a, double *out);              /* 11 */
  void (*VecCopyPart)(const double *src, int32_t srcOff, double *dst,
                      int32_t dstOff, int32_t count);                    /* 12 */
  double **(*MatNew)(int32_t rows, int32_t cols);                        /* 13 */
  double **(*MatFree)(double **M);                                       /* 14 */
  void (*MatCopy)(double **src, double **dst);                           /* 15 */
  ReservedSlot reserved_16;                                              /* 16 */
  ReservedSlot reserved_17;                                              /* 17 */
  void (*MatZero)(double **M);                                           /* 18 */
  void (*MatVecMul)(double **M, const double *x, double *out);           /* 19 */
  ReservedSlot reserved_20;                                              /* 20 */
  void (*MatAppendRow)(double **M, const double *row, double **out);     /* 21 */
  int (*NumJacobian)(NumJacFunc fn, int32_t nout, double *x, double h,
                     double **M);                                        /* 22 */
  int16_t (*NumJacobianN)(NumJacFunc fn, int32_t n, double *v, double h,
                          double **M);                                   /* 23 */
  void (*LUSolve)(double **LU, double *b);                               /* 24 */
  int (*LUDecomp)(double **M);                                           /* 25 */
  void (*LUDet)(double **LU, double *det, void *unused);                 /* 26 */
  int16_t (*NullVector)(double **M, double tol, double *out);            /* 27 */
  void (*MatTranspose)(double **src, double **dst);                      /* 28 */
  void (*VecScaleToDot)(double *p, const double *q);                     /* 29 */
  void (*MatCopyPart)(double **src, int32_t srcRow, int32_t srcCol,
                      double **dst, int32_t dstRow, int32_t dstCol,
                      int32_t rows, int32_t cols);                       /* 30 */
  ReservedSlot reserved_31;                                              /* 31 */
  ReservedSlot reserved_32;                                              /* 32 */
  ReservedSlot reserved_33;                                              /* 33 */
  ReservedSlot reserved_34;                                              /* 34 */
  ReservedSlot reserved_35;                                              /* 35 */
  ReservedSlot reserved_36;                                              /* 36 */
  int (*Eigenvalues)(double **M, double *re, double *im);                /* 37 */
  ReservedSlot reserved_38;                                              /* 38 */
  void (*MatAddScaled)(double **A, double **B, double c, double **R);    /* 39 */
} StaFuncTable;
#define STA_FUNC_TABLE_SLOTS 40

typedef struct StaUtilTable {
  int16_t (*SelectActiveParams)(void *activeSpec, int32_t npar, int16_t *active,
                                int32_t count);                          /* 0 */
  void (*ErrorMessage)(const char *text);                                /* 1 */
} StaUtilTable;
#define STA_UTIL_TABLE_SLOTS 2

/* Generator vectors of the integrators. */
typedef struct ContFuncTable {
  ReservedSlot reserved_0;                                               /* 0 */
  double *(*GenVecNew)(int32_t n);                                       /* 1 */
  double *(*GenVecFree)(double *v);                                      /* 2 */
  int32_t (*GenVecLength)(const double *v);                              /* 3 */
  double *(*GenVecCopy)(const double *src, double *dst);                 /* 4 */
} ContFuncTable;
#define CONT_FUNC_TABLE_SLOTS 5

/* Block matrices of the implicit integrators. */
typedef struct RdFuncTable {
  ReservedSlot reserved_0;                                               /*  0 */
  ReservedSlot reserved_1;                                               /*  1 */
  ReservedSlot reserved_2;                                               /*  2 */
  BlockMatrix *(*BlkNew)(int32_t rows, int32_t cols);                    /*  3 */
  BlockMatrix *(*BlkFree)(BlockMatrix *J);                               /*  4 */
  ReservedSlot reserved_5;                                               /*  5 */
  ReservedSlot reserved_6;                                               /*  6 */
  ReservedSlot reserved_7;                                               /*  7 */
  void (*BlkZero)(BlockMatrix *J);                                       /*  8 */
  ReservedSlot reserved_9;                                               /*  9 */
  ReservedSlot reserved_10;                                              /* 10 */
  double **(*BlkLeft)(BlockMatrix *J, int32_t row);                      /* 11 */
  double **(*BlkMid)(BlockMatrix *J, int32_t row);                       /* 12 */
  double **(*BlkRight)(BlockMatrix *J, int32_t row);                     /* 13 */
  ReservedSlot reserved_14;                                              /* 14 */
  ReservedSlot reserved_15;                                              /* 15 */
  double **(*BlkExtraRow)(BlockMatrix *J);                               /* 16 */
  ReservedSlot reserved_17;                                              /* 17 */
  void (*BlkSolve)(BlockMatrix *J, double *b);                           /* 18 */
  int (*BlkFactor)(BlockMatrix *J);                                      /* 19 */
  ReservedSlot reserved_20;                                              /* 20 */
  ReservedSlot reserved_21;                                              /* 21 */
  ReservedSlot reserved_22;                                              /* 22 */
  ReservedSlot reserved_23;                                              /* 23 */
  ReservedSlot reserved_24;                                              /* 24 */
  ReservedSlot reserved_25;                                              /* 25 */
  ReservedSlot reserved_26;                                              /* 26 */
  ReservedSlot reserved_27;                                              /* 27 */
  ReservedSlot reserved_28;                                              /* 28 */
  double (*BlkNorm)(const double *v);                                    /* 29 */
} RdFuncTable;
#define RD_FUNC_TABLE_SLOTS 30

/* Further system procedures.  Slot 5 is the mass matrix of a
 * differential-algebraic system and the left boundary condition of a
 * one-space-dimension system: one table layout per kind of system. */
typedef struct DaeSysFuncTable {
  ReservedSlot reserved_0;                                               /*  0 */
  ReservedSlot reserved_1;                                               /*  1 */
  ReservedSlot reserved_2;                                               /*  2 */
  ReservedSlot reserved_3;                                               /*  3 */
  ReservedSlot reserved_4;                                               /*  4 */
  MassMatrixProc MAS;                                                    /*  5 */
  ReservedSlot reserved_6;                                               /*  6 */
  ReservedSlot reserved_7;                                               /*  7 */
  ReservedSlot reserved_8;                                               /*  8 */
  ReservedSlot reserved_9;                                               /*  9 */
  ReservedSlot reserved_10;                                              /* 10 */
  ReservedSlot reserved_11;                                              /* 11 */
  ReservedSlot reserved_12;                                              /* 12 */
} DaeSysFuncTable;

typedef struct PdeSysFuncTable {
  ReservedSlot reserved_0;                                               /*  0 */
  ReservedSlot reserved_1;                                               /*  1 */
  ReservedSlot reserved_2;                                               /*  2 */
  ReservedSlot reserved_3;                                               /*  3 */
  ReservedSlot reserved_4;                                               /*  4 */
  BoundaryProc BC0;                                                      /*  5 */
  BoundaryJacProc BC0Jac;                                                /*  6 */
  ReservedSlot reserved_7;                                               /*  7 */
  ReservedSlot reserved_8;                                               /*  8 */
  ReservedSlot reserved_9;                                               /*  9 */
  ReservedSlot reserved_10;                                              /* 10 */
  BoundaryProc BC1;                                                      /* 11 */
  BoundaryJacProc BC1Jac;                                                /* 12 */
} PdeSysFuncTable;

typedef union SysFuncTable {
  DaeSysFuncTable dae;
  PdeSysFuncTable pde;
} SysFuncTable;
#define SYS_FUNC_TABLE_SLOTS 13

/* ------------------------------------------------------------------ */
/* The computation record. */

struct StagenData {
  void *staData;                  /*   0 system data, layout by kind */
  void *contData;                 /*   4 CurveContData / OrbitContData / ... */
  union {                         /*   8 right-hand side */
    RhsProc rhsProc;
    PdeRhsProc pdeRhsProc;
  };
  union {                         /*  12 analytic Jacobian; null = none */
    JacProc jacProc;
    PdeJacProc pdeJacProc;
  };
  DerivProc hessProc;             /*  16 packed second derivatives; null = none */
  DerivProc d3Proc;               /*  20 third */
  DerivProc d4Proc;               /*  24 fourth */
  uint8_t host28[4];              /*  28 */
  const SysFuncTable *sysFunc;    /*  32 mass matrix or boundary conditions */
  ReportProc reportProc;          /*  36 nonzero answer = stop */
  BeginArrayProc beginArrayProc;  /*  40 */
  EndArrayProc endArrayProc;      /*  44 */
  uint8_t host48[4];              /*  48 */
  DimRecord *dims;                /*  52 */
  uint8_t host56[4];              /*  56 */
  uint8_t forward;                /*  60 nonzero = positive direction */
  uint8_t host61[3];              /*  61 */
  DiscreteRhsProc *defRhsProc;    /*  64 stored address of D(X, F) */
  uint8_t host68[4];              /*  68 */
  const RdFuncTable *rdFunc;      /*  72 */
  const ContFuncTable *contFunc;  /*  76 */
  OutputProc *outputProc;         /*  80 stored address */
  FinishProc *finishProc;         /*  84 stored address */
  const StaFuncTable *staFunc;    /*  88 */
  const StaUtilTable *staUtil;    /*  92 */
  uint8_t host96[10];             /*  96 */
  uint16_t lastPointCode;         /* 106 code of the "Last point" report */
  uint8_t host108[8];             /* 108 */
  SpecialPointData *spData;       /* 116 module-owned buffer */
  uint32_t spDataSize;            /* 120 valid bytes in spData; 0 = none */
  SpecialPointData *startSpData;  /* 124 data of the point a curve starts from */
  uint8_t host128[4];             /* 128 */
  uint8_t startFromSp;            /* 132 nonzero = startSpData is valid */
  uint8_t host133[3];             /* 133 */
  GenRestartData *genRestart;     /* 136 */
  int32_t genRestartSize;         /* 140 nonzero = continue a stored run */
  StaRestartData *staRestart;     /* 144 */
  int32_t staRestartSize;         /* 148 */
  uint8_t host152[2];             /* 152 */
  int16_t nUserFunc;              /* 154 */
  UserFuncProc userFuncProc;      /* 156 nonzero = undefined at the point */
  uint8_t host160[4];             /* 160 */
  uint16_t finishMode;            /* 164 2 = report the last point, leave restart data */
  uint8_t host166[2];             /* 166 */
};

/* The finishing mode that asks for the last point and restart data. */
enum { FINISH_REPORT_AND_RESTART = 2 };
/* Report codes of the integrators' zeros of user functions. */
enum { REPORT_USER_ZERO = 0x8000 };

/* ------------------------------------------------------------------ */
/* Exports of the curve modules, orbit modules and integrators. */

/* Starter(record) -> 0 started, 1 failed, 3 singular second-order system
 * (generalized Hopf); Starter(null) is the finishing call. */
typedef int (*StarterProc)(StagenData *record);
/* Decoder(point, dp, code): -3 -> 1; -2, -1 -> 0 untouched; else fill. */
typedef int (*DecoderProc)(double *point, DecodedPoint *dp, int16_t code);
/* (point, out) functions: the right-hand side, appended user functions,
 * bordering rows, the defining system, kernel rows, DefEig. */
typedef int (*PointFuncProc)(double *point, double *out);
typedef PointFuncProc DefRHSProc;
typedef PointFuncProc DefUserProc;
typedef PointFuncProc DefBordProc;
typedef PointFuncProc DefProc;
typedef PointFuncProc DefKerProc;
typedef PointFuncProc DefEigProc;
/* JacDef(point, M): the (N-1) x N Jacobian of the defining system. */
typedef int (*JacDefProc)(double *point, double **M);
/* Test(point, ignored, &value): 0 = value computed. */
typedef int (*TestProc)(double *point, void *ignored, double *value);
/* Proc(flag, point, ignored, &text): flag 0 computes; nonzero = name only. */
typedef int (*SpecialProc)(int16_t flag, double *point, void *ignored, const char **text);
typedef int (*ProcDefaultProc)(int16_t code, double *point);
typedef int (*AdapterProc)(void);
/* Orbits: the state block of the Jacobian into row pointers; the mass
 * matrix into row pointers. */
typedef int (*DefJACProc)(double *point, double **rows);
typedef int (*DefMASProc)(double **out);
/* Integrators: one run over one interval. */
typedef int32_t (*OrbitContProc)(StagenData *record);
/* The integrators' exported wrappers handed to NumJacobianN. */
typedef NumJacFunc WrapperProc;
/* Orderings handed to ArraySort (fp_SortMult, o_SortCmp). */
typedef SortCompareProc SortCmpProc;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
