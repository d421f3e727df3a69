/* The host's core service table: memory, strings, byte stores, messages,
 * files and formatted text, sorting and settings.
 *
 * Every module receives the table's address through its _MorvInit export and
 * reaches these services only through it.  The slot order is the contract
 * between host and modules: one member per slot, in slot order, with
 * reserved_N members for the slots no module calls. */
#ifndef MORV_CORETABLE_H
#define MORV_CORETABLE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lets the compiler check a variadic call against its format: fmt is the position of the format
   parameter and args the position of the first argument it consumes. In MORV_PRINTF(2, 3) on
   FilePrintf, for example, the format is the second parameter and the checked values start at the
   third, so FilePrintf(f, "%d", 1.0) draws a warning. */
#define MORV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
/* Does the same for scanf-style formats, so each pointer passed after the format is checked
   against the type its conversion stores through. */
#define MORV_SCANF(fmt, args) __attribute__((format(scanf, fmt, args)))

/* An in-memory byte store that grows when written to; opaque to modules. */
typedef struct ByteStore ByteStore;

/* ArraySort calls this with the addresses of two elements of the array it sorts, and orders them
   by the int it returns. */
typedef int (*SortCompareProc)(const void *a, const void *b);
/* Stands in a slot no module calls. Its only job is to keep the slot's width, so that every member
   after it stays at its slot index. */
typedef void (*ReservedCoreSlot)(void);

/* Buttons and answers of MessageShow. */
enum { MSG_OK = 1, MSG_YN = 5, ANS_YES = 6, ANS_NO = 7 };

/* Every member is one pointer, so slot k lies k pointer widths from the start of the table. On a
   64-bit platform StrSave, slot 23, sits at byte 184. Inserting, removing or reordering a member
   moves every later slot, and every module would then call the wrong service. */
typedef struct CoreFuncTable {
  void *(*MemAlloc)(size_t size);                                  /*  0 */
  void *(*MemAllocEx)(size_t size, uint32_t flags);                /*  1 */
  void *(*MemRealloc)(void *block, size_t newSize);                /*  2 */
  ReservedCoreSlot reserved_3;                                     /*  3 */
  void *(*MemFree)(void *block);                                   /*  4 */
  void (*MemFill)(void *dest, int byteValue, size_t count);        /*  5 */
  ReservedCoreSlot reserved_6;                                     /*  6 */
  void (*MemCopy)(void *dest, const void *src, size_t count);      /*  7 */
  void (*MemMove)(void *dest, const void *src, size_t count);      /*  8 */
  size_t (*StrLen)(const char *text);                              /*  9 */
  size_t (*StrLenAlt)(const char *text);                           /* 10 */
  int (*StrCmp)(const char *a, const char *b);                     /* 11 */
  int (*StrCmpAlt)(const char *a, const char *b);                  /* 12 */
  char *(*StrChr)(const char *text, int c);                        /* 13 */
  char *(*StrRChr)(const char *text, int c);                       /* 14 */
  char *(*StrFind)(const char *text, const char *part);            /* 15 */
  char *(*StrFindAlt)(const char *text, const char *part);         /* 16 */
  char *(*StrCopy)(char *dest, const char *src);                   /* 17 */
  void (*StrNCopy)(char *dest, const char *src, size_t n);         /* 18 */
  void (*StrNCopyAlt)(char *dest, const char *src, size_t n);      /* 19 */
  char *(*StrPBrk)(const char *text, const char *set);             /* 20 */
  char *(*StrCat)(char *dest, const char *src);                    /* 21 */
  char *(*StrCatAlt)(char *dest, const char *src);                 /* 22 */
  char *(*StrSave)(const char *text);                              /* 23 */
  /* text is not const: the tokens are cut out of the caller's own text, so that text must be
     writable and is changed by the call. */
  char *(*StrTok)(char *text, const char *delimiters);             /* 24 */
  ByteStore *(*ByteStoreNew)(size_t initialSize);                  /* 25 */
  ByteStore *(*ByteStoreFree)(ByteStore *store);                   /* 26 */
  int32_t (*ByteStoreWrite)(ByteStore *store, const void *buffer,
                            size_t count);                         /* 27 */
  int (*ByteStorePutByte)(ByteStore *store, uint8_t byte);         /* 28 */
  size_t (*ByteStoreRead)(ByteStore *store, void *buffer,
                          size_t count);                           /* 29 */
  int (*ByteStoreSeek)(ByteStore *store, int32_t offset,
                       int origin);                                /* 30 */
  ReservedCoreSlot reserved_31;                                    /* 31 */
  ReservedCoreSlot reserved_32;                                    /* 32 */
  char *(*ByteStoreMerge)(ByteStore *store, void *unused);         /* 33 */
  /* buttons takes MSG_OK or MSG_YN, and the answer a module reads back from a yes/no message is
     compared against ANS_YES and ANS_NO. */
  int (*MessageShow)(int buttons, const char *format, ...)
      MORV_PRINTF(2, 3);                                           /* 34 */
  void (*Beep)(void);                                              /* 35 */
  int (*DateTimeStr)(char *buffer, int withDate, int withTime);    /* 36 */
  FILE *(*FileOpen)(const char *path, const char *mode);           /* 37 */
  int (*FileClose)(FILE *stream);                                  /* 38 */
  int (*FilePrintf)(FILE *stream, const char *format, ...)
      MORV_PRINTF(2, 3);                                           /* 39 */
  int (*StrPrintf)(char *buffer, const char *format, ...)
      MORV_PRINTF(2, 3);                                           /* 40 */
  int (*ConsolePrintf)(const char *format, ...) MORV_PRINTF(1, 2); /* 41 */
  int (*FileScanf)(FILE *stream, const char *format, ...)
      MORV_SCANF(2, 3);                                            /* 42 */
  int (*StrScanf)(const char *text, const char *format, ...)
      MORV_SCANF(2, 3);                                            /* 43 */
  int (*FileSeek)(FILE *stream, long offset, int whence);          /* 44 */
  void (*FileRewind)(FILE *stream);                                /* 45 */
  size_t (*FileRead)(void *buffer, size_t size, size_t count,
                     FILE *stream);                                /* 46 */
  int (*FilePuts)(const char *text, FILE *stream);                 /* 47 */
  long (*FileTell)(FILE *stream);                                  /* 48 */
  char *(*FileGets)(char *buffer, int size, FILE *stream);         /* 49 */
  int (*FileGetc)(FILE *stream);                                   /* 50 */
  ReservedCoreSlot reserved_51;                                    /* 51 */
  ReservedCoreSlot reserved_52;                                    /* 52 */
  void (*ArraySort)(void *base, size_t count, size_t size,
                    SortCompareProc compare);                      /* 53 */
  double (*StrToDouble)(const char *text);                         /* 54 */
  /* Returns nothing, so the trimmed result can only come back by editing text in place; the text
     must therefore be writable. */
  void (*StrTrim)(char *text);                                     /* 55 */
  ReservedCoreSlot reserved_56;                                    /* 56 */
  ReservedCoreSlot reserved_57;                                    /* 57 */
  char *(*GetParamString)(const char *section, const char *key);   /* 58 */
  int (*SetParam)(const char *section, const char *key,
                  char *value);                                    /* 59 */
} CoreFuncTable;

/* Counts the members of CoreFuncTable, slots 0 through 59. A slot added at the end must raise it
   by one, or anything sized by this number will stop short of the new member. */
#define CORE_TABLE_SLOTS 60

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
