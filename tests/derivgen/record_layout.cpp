// The records of a user's system keep their byte offsets with 32-bit
// pointers: 96-byte elements, texts of orders 1 to 3 at 36 + 16 (h - 1).
#include <stddef.h>
#include <stdint.h>

#include "autodifrec.h"

#if UINTPTR_MAX == 0xffffffff
// With 4-byte pointers an element is 96 bytes; the checks below pin each field the records are
// read by.
static_assert(sizeof(AutodifRecord) == 96, "an element is 96 bytes");
static_assert(offsetof(AutodifRecord, derivFile) == 0, "derivative file");
static_assert(offsetof(AutodifRecord, sourceFile) == 4, "source");
static_assert(offsetof(AutodifRecord, funcList) == 12, "function list");
static_assert(offsetof(AutodifRecord, gradVars) == 20, "gradient variables");
static_assert(offsetof(AutodifRecord, indepVars) == 24, "independent variables");
static_assert(offsetof(AutodifRecord, localFuncs) == 28, "local functions");
static_assert(offsetof(AutodifRecord, body) == 32, "body");
// texts[h][t] sits at 36 + 16h + 4t for zero-based h and t: texts[1][0] gives 52, and texts[2][3]
// gives 36 + 32 + 12 = 80.
static_assert(offsetof(AutodifRecord, texts) == 36, "T1 of order 1");
static_assert(offsetof(AutodifRecord, texts[1][0]) == 52, "T1 of order 2");
static_assert(offsetof(AutodifRecord, texts[2][3]) == 80, "T4 of order 3");
static_assert(offsetof(AutodifRecord, higherTexts) == 84, "texts of orders 4 and 5");
#else
// On other pointer widths only the slot count is checked: 80 / 4 puts texts[2][3] at pointer slot
// 20.
static_assert(offsetof(AutodifRecord, texts[2][3]) == 20 * sizeof(void *), "T4 of order 3");
#endif
