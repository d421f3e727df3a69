/* Host side of the module entry points: the types under which the loader
 * binds them by name. */
#ifndef MORV_ENTRYPOINTS_H
#define MORV_ENTRYPOINTS_H

#include "coretable.h"
#include "intertable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*MorvInitProc)(const CoreFuncTable *table);
typedef void (*MorvIInitProc)(const InterFuncTable *table, void *libraryHandle);
typedef void (*MorvITermProc)(void);

#define MORV_INIT_NAME "_MorvInit"
#define MORV_IINIT_NAME "_MorvIInit"
#define MORV_ITERM_NAME "_MorvITerm"

#ifdef __cplusplus
}
#endif

#endif
