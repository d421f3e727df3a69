/* The window-class contract: the host's record for one window of a class,
 * menu records, text tables, drawing attributes, class references, the
 * class's table of 33 operations and the host's window-utility table.
 *
 * A window class exports its GetClassTable (s1d_GetClassTable,
 * num_GetClassTable), which takes the host's UtilityFuncTable and returns the
 * class's ClassMemberTable.  The class keeps the utility table pointer and
 * reads a slot at every use: some slots hold data that the host keeps
 * current (CurrentCurve, HostState).
 *
 * The records use the natural layout of the platform; the few byte positions
 * that the classes read in host records (the curve name, the host-state
 * byte) are fixed and reached through one accessor each. */
#ifndef MORV_CLASSTABLE_H
#define MORV_CLASSTABLE_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "coretable.h"
#include "intertable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's handle for saved-window data. */
typedef struct HostStream HostStream;

/* A menu action takes the item's position in the window's menu; a status
 * procedure takes it and returns the enabled (or toggle) state. */
typedef void (*MenuActionProc)(int16_t itemIndex);
typedef uint8_t (*MenuStatusProc)(int16_t itemIndex);

typedef struct ClassMenuItem {
  uint16_t textIndex;       /* into the window's texts */
  uint16_t reserved;        /* 0 */
  MenuActionProc action;    /* null for submenu heads, separators, closers */
  MenuStatusProc status;    /* null: no status procedure */
  uint32_t flags;           /* interpreted by the host */
  uintptr_t hostData;       /* 0 in templates */
  uintptr_t hostParent;     /* 0 in templates; 0 = top-level entry */
} ClassMenuItem;

/* A null-terminated array of texts: the menu texts, then the dialog texts.
 * In menu texts a trailing "{" opens a submenu, "-" is a separator, "}"
 * closes the submenu and a trailing "?" marks a toggle item. */
typedef const char *const *ClassTextTable;

/* Bits of ClassWindowRecord.flags. */
enum {
  flagFunctionChosen = 0x08,
  flagNewPath = 0x10,
  flagResize = 0x40,
  flagSimpleFunctions = 0x80
};

typedef struct ClassWindowRecord {
  HObj window;              /* holds the class's controls */
  ClassMenuItem *menuItems; /* filled by BuildMenu; freed by the host */
  int8_t menuCount;
  uint8_t menuReserved;     /* 0 */
  ClassTextTable texts;
  char *title;
  void *hostWindow;         /* the host's own */
  int16_t width;            /* pixel size of the class area */
  int16_t height;
  uint16_t fgColor;         /* palette indices */
  uint16_t bgColor;
  uint16_t flags;
  int16_t extraHeight;
  int16_t extraWidth;
  void *description;        /* the class's private description */
} ClassWindowRecord;

/* A drawing attribute, stored as such in descriptions and attribute
 * streams: style <= 0 points not joined, 1 solid, 2 dotted, else dashed. */
typedef struct DrawAttr {
  uint16_t color;           /* palette index */
  uint8_t width;            /* pen width */
  int8_t style;
} DrawAttr;

/* A packed class reference: 16-bit global id at byte 1. */
typedef struct __attribute__((packed)) ClassRef {
  uint8_t kind;
  int16_t globId;
} ClassRef;

/* One pair of a RangeList: first value slot and number of slots; the last
 * pair has its length negated (a length of 0 or less ends the list). */
typedef struct RangePair {
  int16_t start;
  int16_t length;
} RangePair;
typedef RangePair *RangeList;

/* The curve record behind CurrentCurve: the classes read only its name and
 * pass its address back to the host. */
#define CURVE_NAME_OFFSET 50
#define CURVE_NAME_SIZE 64
typedef struct CurveRecord {
  uint8_t hostBytes[CURVE_NAME_OFFSET];
  char name[CURVE_NAME_SIZE];
} CurveRecord;

static inline const char *CurveRecordName(const CurveRecord *curve) {
  return curve->name;
}

/* The host record behind HostState: while its byte at offset 48 is nonzero
 * the host is busy and mouse presses in a class panel are ignored. */
#define HOST_STATE_BUSY_OFFSET 48
typedef struct HostStateRecord {
  uint8_t hostBytes[HOST_STATE_BUSY_OFFSET];
  uint8_t busy;
  uint8_t reserved[15];
} HostStateRecord;

static inline uint8_t HostStateBusy(const HostStateRecord *state) {
  return state->busy;
}

/* Formatting records of the document panel. */
struct DocParaFormat {
  int32_t reserved0;
  int16_t minHeight;        /* least pixel height of the item's lines */
  int16_t reserved6;
};

struct DocColFormat {
  int16_t pixWidth;
  int16_t reserved2;
  int32_t reserved4;
  HFont font;
  char just;                /* 'l', 'c' or 'r' */
  uint8_t flags;
  uint8_t reserved14[2];
};

/* ---- The class's operations ------------------------------------------ */

typedef ClassWindowRecord *ClassW;
typedef void (*ClassOp)(ClassW w);

typedef struct ClassMemberTable {
  void (*BuildDefaultDescription)(ClassW w);                          /*  0 */
  void (*ReadDescription)(ClassW w, HostStream *stream);              /*  1 */
  void (*WriteDescription)(ClassW w, HostStream *stream);             /*  2 */
  void (*CreateControls)(ClassW w);                                   /*  3 */
  void (*RemoveControls)(ClassW w);                                   /*  4 */
  void (*ManageControls)(ClassW w, uint8_t enable);                   /*  5 */
  void (*BuildMenu)(ClassW w);                                        /*  6 */
  void (*NewInitPoint)(ClassW w);                                     /*  7 */
  void (*ClearWindow)(ClassW w);                                      /*  8 */
  uint8_t (*SimpleFunctions)(ClassW w);                               /*  9 */
  void (*PutFunctions)(ClassW w);                                     /* 10 */
  int16_t (*SetFunctions)(ClassW w);                                  /* 11 */
  void (*ExportDescription)(ClassW w, HostStream *stream, FILE *file);/* 12 */
  void (*ImportDescription)(ClassW w, HostStream *stream, FILE *file);/* 13 */
  void (*SaveAttr)(ClassW w, HostStream *stream, ByteStore *source,
                   ByteStore *target);                                /* 14 */
  void (*RestoreAttr)(ClassW w, HostStream *stream, ByteStore *source,
                      ByteStore *target, uint8_t readOnly);           /* 15 */
  void (*ExportAttr)(ClassW w, HostStream *stream, FILE *file);       /* 16 */
  void (*ImportAttr)(ClassW w, HostStream *stream, FILE *file);       /* 17 */
  void (*PushAttr)(ClassW w);                                         /* 18 */
  void (*PopAttr)(ClassW w);                                          /* 19 */
  void (*SpecialAction)(ClassW w, int32_t code);                      /* 20 */
  void (*FreeCurveData)(ClassW w);                                    /* 21 */
  void (*GInit)(ClassW w);                                            /* 22 */
  void (*GTerm)(ClassW w);                                            /* 23 */
  void (*MInit)(ClassW w);                                            /* 24 */
  void (*MTerm)(ClassW w);                                            /* 25 */
  void (*MProcess)(ClassW w);                                         /* 26 */
  void (*hcPen)(ClassW w, const DrawAttr *attr);                      /* 27 */
  void (*hcString)(ClassW w, const char *text, float a, float b,
                   float c, float d, float e, float f);               /* 28 */
  void (*hcPaintOval)(ClassW w, const MorvRect *r);                   /* 29 */
  void (*hcFrameOval)(ClassW w, const MorvRect *r);                   /* 30 */
  void (*hcPaintPoly)(ClassW w, int16_t n, const MorvPoint *points);  /* 31 */
  void (*hcFramePoly)(ClassW w, int16_t n, const MorvPoint *points);  /* 32 */
  void *terminator;                                                   /* 33: null */
} ClassMemberTable;

#define CLASS_MEMBER_SLOTS 34

/* ---- The host's window-utility table --------------------------------- */

typedef void (*ReservedUtilSlot)(void);

/* The current point's values: table[class position] is the address of a
 * variable holding that class's array of doubles. */
typedef double *ClassValueArray;
typedef ClassValueArray *ClassValueRef;
typedef ClassValueRef *PointValueTable;

typedef void (*ClassInfoCallback)(void *unused1, void *unused2,
                                  const ClassRef *ref,
                                  uint8_t selectedByDefault, int16_t globId);
typedef void (*ElementCallback)(void *unused, const char *name,
                                int16_t dimension);
typedef void (*NameSelectProc)(HObj list, int16_t index);
typedef int (*SystemRhsProc)(double *x, double *par, double *t, double *out);
typedef void (*MathTrapExitProc)(void);

/* Host streams.  ReadBlock gives the next length-carrying block of the
 * stream in a new block of the core's memory (the caller frees it), or null
 * for an empty block or when the stream has nothing left; the word behind
 * ReadStatus then holds the number of bytes of the block it gave (nonzero
 * when it gave data, 0 otherwise), so that a class reads a block read from
 * outside no further than its end.  ReadBytes reads n raw bytes and returns
 * how many the stream held (the rest of dest is zeroed, and ReadStatus reads
 * 0 after a short read). */
typedef struct UtilityFuncTable {
  CurveRecord *CurrentCurve;                                          /*  0 */
  int32_t *ReadStatus;                                                /*  1 */
  void *(*ReadBlock)(HostStream *stream, int32_t unused);             /*  2 */
  void (*WriteBlock)(HostStream *stream, int32_t unused,
                     const void *data, int32_t bytes);                /*  3 */
  int32_t (*ReadBytes)(HostStream *stream, void *dest, int32_t n);    /*  4 */
  void (*WriteBytes)(HostStream *stream, const void *source,
                     int32_t n);                                      /*  5 */
  void (*BeginCurveAttrEdit)(CurveRecord *curve);                     /*  6 */
  void (*EndCurveAttrEdit)(CurveRecord *curve);                       /*  7 */
  ReservedUtilSlot reserved_8;                                        /*  8 */
  MenuActionProc MenuForward;                                         /*  9 */
  MenuActionProc MenuBackward;                                        /* 10 */
  MenuStatusProc MenuComputeStatus;                                   /* 11 */
  MenuActionProc MenuExtend;                                          /* 12 */
  MenuStatusProc MenuExtendStatus;                                    /* 13 */
  MenuActionProc MenuRedrawDiagram;                                   /* 14 */
  MenuStatusProc MenuRedrawDiagramStatus;                             /* 15 */
  MenuActionProc MenuRedrawCurve;                                     /* 16 */
  MenuStatusProc MenuRedrawCurveStatus;                               /* 17 */
  ReservedUtilSlot reserved_18;                                       /* 18 */
  MenuStatusProc MenuHardcopyStatus;                                  /* 19 */
  MenuActionProc MenuHide;                                            /* 20 */
  void (*ShowHelp)(const char *key);                                  /* 21 */
  void (*SearchHelp)(const char *key);                                /* 22 */
  int16_t (*GetClassGlobId)(int16_t position);                        /* 23 */
  uint8_t (*GetClassInfo)(int16_t position, const char **name,
                          int16_t *globId);                           /* 24 */
  const int16_t *(*GetClassSize)(const ClassRef *ref);                /* 25 */
  void (*GetElementName)(int16_t position, int16_t element,
                         const char **name, int16_t *dimension);      /* 26 */
  int16_t (*GetClassSizeByGlobId)(int16_t globId);                    /* 27 */
  void (*ForEachClass)(void *unused, ClassInfoCallback callback);     /* 28 */
  void (*ForEachElement)(void *unused, int16_t position,
                         ElementCallback callback);                   /* 29 */
  uint8_t (*GetInitPointSlot)(int16_t globId);                        /* 30 */
  void *(*GetInitPointData)(uint8_t slot);                            /* 31 */
  void (*CommitInitPoint)(void);                                      /* 32 */
  int16_t (*GetPaletteSize)(void);                                    /* 33 */
  void (*SelectColor)(uint16_t index);                                /* 34 */
  uint16_t *DefaultForeground;                                        /* 35 */
  uint16_t *DefaultBackground;                                        /* 36 */
  uint16_t (*ColorFromValue)(uint32_t value);                         /* 37 */
  uint32_t (*ColorToValue)(uint16_t index);                           /* 38 */
  uint16_t (*ChooseColor)(uint16_t index);                            /* 39 */
  void (*SetPen)(const DrawAttr *attr);                               /* 40 */
  ReservedUtilSlot reserved_41;                                       /* 41 */
  ReservedUtilSlot reserved_42;                                       /* 42 */
  ReservedUtilSlot reserved_43;                                       /* 43 */
  ReservedUtilSlot reserved_44;                                       /* 44 */
  ReservedUtilSlot reserved_45;                                       /* 45 */
  void (*SaveAttrState)(int16_t *setNumber, int32_t *word);           /* 46 */
  void (*RestoreAttrState)(int16_t setNumber, int32_t word);          /* 47 */
  ReservedUtilSlot reserved_48;                                       /* 48 */
  ReservedUtilSlot reserved_49;                                       /* 49 */
  void (*RebuildWindow)(ClassW w);                                    /* 50 */
  void (*SetDialogContext)(const char *helpKey, int32_t unused,
                           const char *prompt);                       /* 51 */
  void (*ResetDialogContext)(void);                                   /* 52 */
  uint8_t (*IsSimpleName)(const char *name);                          /* 53 */
  ReservedUtilSlot reserved_54;                                       /* 54 */
  void (*LockInterface)(void);                                        /* 55 */
  void (*UnlockInterface)(void);                                      /* 56 */
  ReservedUtilSlot reserved_57;                                       /* 57 */
  void (*UpdateMenu)(ClassMenuItem **menuItemsField);                 /* 58 */
  HObj (*CreateTitledGroup)(HObj parent, int16_t columns, int16_t rows,
                            const char *title);                       /* 59 */
  HObj (*CreatePlainGroup)(HObj parent, int16_t columns, int16_t rows,
                           int32_t flag);                             /* 60 */
  int16_t (*GetLayoutMetric)(const char *key);                        /* 61 */
  void (*CreateDialogButtons)(HObj parent, HObj alignWith, ActionProc ok,
                              ActionProc cancel, ActionProc help);    /* 62 */
  HObj (*CreateNamesList)(HObj parent, int16_t width, int16_t height,
                          NameSelectProc select, int32_t unused);     /* 63 */
  HObj (*CreateSelectionList)(HObj parent, RangeList *lists);         /* 64 */
  void (*GetControlString)(HObj control, char **text);                /* 65 */
  ReservedUtilSlot reserved_66;                                       /* 66 */
  ReservedUtilSlot reserved_67;                                       /* 67 */
  HostStateRecord *HostState;                                         /* 68 */
  PointValueTable *PointValues;                                       /* 69 */
  int16_t *CurvePointNumber;                                          /* 70 */
  ReservedUtilSlot reserved_71;                                       /* 71 */
  int16_t (*EvaluateExpression)(const char *text, double *value);     /* 72 */
  int16_t (*ResolveFunction)(const char *name, int16_t *position,
                             int16_t *byteOffset);                    /* 73 */
  void (*RefreshInitPoint)(void);                                     /* 74 */
  void (*BeginHardcopy)(ClassW w, FILE *file);                        /* 75 */
  const char *const **PSFontNames;                                    /* 76 */
  int16_t *PSFontCount;                                               /* 77 */
  void (*GetAttrStream)(int16_t setPlusOne, ByteStore ***storeVar);   /* 78 */
  void (*PutAttrStream)(int16_t setPlusOne, ByteStore ***storeVar);   /* 79 */
  void (*DropAttrStream)(int16_t setNumber, ByteStore ***storeVar);   /* 80 */
  void (*SetAttrEditMode)(int32_t mode);                              /* 81 */
  void (*ResetAttrEditMode)(void);                                    /* 82 */
  void (*SaveCurveAttr)(CurveRecord *curve, int32_t unused1,
                        ByteStore *store, int32_t unused2);           /* 83 */
  void (*RestoreCurveAttr)(CurveRecord *curve, ByteStore *store,
                           int32_t unused);                           /* 84 */
  uint8_t (*DuplicateWindow)(ClassW w, void *description);            /* 85 */
  SystemRhsProc *SystemRhs;                                           /* 86 */
  void (*SetMathTrap)(sigjmp_buf buffer, MathTrapExitProc onExit);    /* 87 */
  void (*ClearMathTrap)(void);                                        /* 88 */
  void (*PushCurrentWindow)(ClassW w);                                /* 89 */
  void (*PopCurrentWindow)(void);                                     /* 90 */
} UtilityFuncTable;

#define UTILITY_TABLE_SLOTS 91

/* The export of a class: s1d_GetClassTable, num_GetClassTable. */
typedef const ClassMemberTable *(*GetClassTableProc)(const UtilityFuncTable *table);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
