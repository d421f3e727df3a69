/* Module side of the entry-point protocol.
 *
 * Every module exports _MorvInit; the window classes and the help viewer also
 * export _MorvIInit, and the help viewer _MorvITerm.  A module keeps the first
 * non-null table it is given in its own statics (gCore, gInter) and calls the
 * host only through them.
 *
 * Exactly one source file of a module writes MORV_DEFINE_CORE_ENTRY (and, for
 * modules that draw, MORV_DEFINE_INTER_ENTRY) at file scope; the others only
 * include this header. */
#ifndef MORV_MODENTRY_H
#define MORV_MODENTRY_H

#include "coretable.h"
#include "intertable.h"

#ifdef __cplusplus
#define MORV_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define MORV_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The module's own copies of what the host handed it; hidden symbols. */
extern const CoreFuncTable *gCore;
extern const InterFuncTable *gInter;
extern void *gLibHandle;

#ifdef __cplusplus
}
#endif

MORV_EXPORT void _MorvInit(const CoreFuncTable *table);
MORV_EXPORT void _MorvIInit(const InterFuncTable *table, void *libraryHandle);
MORV_EXPORT void _MorvITerm(void);

/* A test fixture may observe every call by defining these before including
 * this header; modules leave them alone. */
#ifndef MORV_ON_CORE_INIT
#define MORV_ON_CORE_INIT(table) ((void)0)
#endif
#ifndef MORV_ON_INTER_INIT
#define MORV_ON_INTER_INIT(table, handle) ((void)0)
#endif

#define MORV_DEFINE_CORE_ENTRY                                   \
  const CoreFuncTable *gCore = 0;                                \
  void _MorvInit(const CoreFuncTable *table) {                   \
    MORV_ON_CORE_INIT(table);                                    \
    if (gCore == 0) gCore = table;                               \
  }

#define MORV_DEFINE_INTER_ENTRY                                  \
  const InterFuncTable *gInter = 0;                              \
  void *gLibHandle = 0;                                          \
  void _MorvIInit(const InterFuncTable *table, void *handle) {   \
    MORV_ON_INTER_INIT(table, handle);                           \
    if (gInter == 0) {                                           \
      gInter = table;                                            \
      gLibHandle = handle;                                       \
    }                                                            \
  }

#endif
