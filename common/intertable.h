/* The host's interface service table: screen and font variables, windows,
 * groups, controls, drawing, pens, colours, fonts, document panels and a few
 * host services.  The window classes and the help viewer receive its address
 * through _MorvIInit.
 *
 * Slots 0 to 10 hold addresses of host variables, read at the moment of use;
 * slots 11 to 160 hold operations.  One member per slot, in slot order. */
#ifndef MORV_INTERTABLE_H
#define MORV_INTERTABLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Windows, groups, controls, panels and documents: opaque host handles. */
typedef struct HostObject HostObject;
/* Every window, group, control, panel and document is this one pointer type, so the compiler
   cannot tell a list from a button; which operations fit which object is up to the caller. The
   struct is only declared, so nothing here can look inside it. */
typedef HostObject *HObj;
/* Fonts made by FontParse or held in ProgramFont. */
typedef struct HostFont HostFont;
/* A font handle, opaque like HObj. FontParse hands one out, ProgramFont reaches the program's own,
   and FontSelect, PromptCreate and the document text calls take one in. */
typedef HostFont *HFont;

/* A rectangle in pixels; always passed by address. */
typedef struct MorvRect {
  /* These are edges, not a size: the width is right minus left. The sixteen-bit fields bound every
     coordinate to -32768..32767. Every operation in the table that takes a rectangle takes it as a
     pointer. */
  int16_t left, top, right, bottom;
} MorvRect;

/* A point; passed by value it travels packed in one word (see PackPoint). */
typedef struct MorvPoint {
  /* Kept unpacked where LayoutGetNextPos and PointLoad fill it through a pointer; operations that
     take a point by value use PackedPoint instead. */
  int16_t x, y;
} MorvPoint;

/* One point in a 32-bit word: x in the low 16 bits and y in the high 16, each as its two's
   complement bit pattern. */
typedef uint32_t PackedPoint;

/* Each coordinate goes through uint16_t before it is widened, so a negative x fills only the low
   half. Example: PackPoint(-1, 2) gives 0xffff | 0x20000 = 0x0002ffff. Widening -1 straight to 32
   bits would give 0xffffffff, and the OR would bury y. */
static inline PackedPoint PackPoint(int16_t x, int16_t y) {
  return (PackedPoint)(uint16_t)x | ((PackedPoint)(uint16_t)y << 16);
}
/* Masks off the low half and reads it as signed, undoing PackPoint: 0x0002ffff gives 0xffff, which
   becomes -1. */
static inline int16_t PackedPointX(PackedPoint p) { return (int16_t)(uint16_t)(p & 0xffffu); }
/* The word is unsigned, so the shift drops x's bits and brings in zeros, and only the int16_t cast
   restores y's sign. Example: 0x0002ffff >> 16 is 2. */
static inline int16_t PackedPointY(PackedPoint p) { return (int16_t)(uint16_t)(p >> 16); }

/* Formatting records of the document panel; defined with the numeric window. */
typedef struct DocParaFormat DocParaFormat;
/* Both format records stay incomplete here, so this header passes them only by pointer, to
   DocAppendText and DocReplaceText. */
typedef struct DocColFormat DocColFormat;

typedef void (*ActionProc)(HObj control);
typedef void (*WindowProc)(HObj window);
typedef void (*DrawProc)(HObj panel);
/* The pointer position arrives packed; PackedPointX and PackedPointY split it. This one type
   serves all four mouse events that PanelSetClick registers. */
typedef void (*MouseProc)(HObj panel, PackedPoint where);
/* Registered through WindowSetExtra next to the data it attaches. It receives an object and a data
   pointer. */
typedef void (*CleanupProc)(HObj object, void *data);
/* The callback given to LibraryUnlockRequest; the host defines what its int result means. */
typedef int (*UnlockCallback)(void);
/* The type of each reserved operation slot: a function pointer like its neighbours, so that a
   reserved member takes up an operation's place and the members after it keep their slot numbers. */
typedef void (*ReservedInterSlot)(void);

/* Justification codes. */
enum { JUST_LEFT = 'l', JUST_CENTER = 'c' };

/* The host and its modules agree on this struct by position alone, so adding, removing or
   reordering a member moves every later slot. The reserved members fill slot numbers that have no
   operation, so the numbered comments stay true. Each variable is reached through its pointer at
   every use, so a host change to, say, the screen rectangle shows at the next read. */
typedef struct InterFuncTable {
  /* Host variables */
  MorvRect *ScreenRect;                                            /*  0 */
  uint8_t *DblClick;                                               /*  1 */
  int16_t *StdCharWidth;                                           /*  2 */
  int16_t *StdLineHeight;                                          /*  3 */
  int16_t *StdDescent;                                             /*  4 */
  int16_t *StdAscent;                                              /*  5 */
  int16_t *ScrollBarWidth;                                         /*  6 */
  uint8_t *HasColor;                                               /*  7 */
  /* A placeholder of pointer type in the variables range. It keeps ProgramFont at slot 9 and is
     not a variable to read. */
  void *reserved_8;                                                /*  8 */
  /* Two levels of pointer: *ProgramFont is the program font handle as it stands at the moment of
     the read. */
  HFont *ProgramFont;                                              /*  9 */
  int16_t *DialogTextHeight;                                       /* 10 */

  /* Windows and controls */
  int16_t (*TextStringWidth)(const char *text);                    /* 11 */
  /* Measures only the first n bytes of text, where TextStringWidth measures up to the terminating
     zero. */
  int16_t (*TextPartWidth)(const char *text, int32_t n);           /* 12 */
  /* Of the two window makers, only this one takes a resize procedure. Both take a close procedure,
     which is called with the window. */
  HObj (*WindowCreateDocument)(int16_t left, int16_t top, int16_t width,
                               int16_t height, const char *title,
                               WindowProc close, WindowProc resize); /* 13 */
  HObj (*WindowCreateFixed)(int16_t left, int16_t top, int16_t width,
                            int16_t height, const char *title,
                            WindowProc close);                     /* 14 */
  /* Attaches one data pointer to a window, together with the procedure that later receives it;
     WindowGetExtra returns the pointer stored here. */
  void (*WindowSetExtra)(HObj window, void *data, CleanupProc cleanup); /* 15 */
  void *(*WindowGetExtra)(HObj window);                            /* 16 */
  HObj (*WindowOfObject)(HObj object);                             /* 17 */
  HObj (*WindowCurrent)(void);                                     /* 18 */
  void (*WindowUse)(HObj window);                                  /* 19 */
  ReservedInterSlot reserved_20;                                   /* 20 */
  HObj (*GroupCreateHidden)(HObj parent, int16_t columns, int16_t rows,
                            ActionProc action);                    /* 21 */
  void (*GroupSetMargins)(HObj group, int16_t x, int16_t y);       /* 22 */
  void (*GroupSetSpacing)(HObj group, int16_t x, int16_t y);       /* 23 */
  void (*ObjectShow)(HObj object);                                 /* 24 */
  void (*ObjectHide)(HObj object);                                 /* 25 */
  void (*ObjectEnable)(HObj object);                               /* 26 */
  void (*ObjectDisable)(HObj object);                              /* 27 */
  ReservedInterSlot reserved_28;                                   /* 28 */
  void (*ObjectSelect)(HObj object);                               /* 29 */
  /* Control values are 32-bit here, while a switch's value (SwitchSetValue, SwitchGetValue) is
     16-bit. */
  void (*ObjectSetValue)(HObj control, int32_t value);             /* 30 */
  int32_t (*ObjectGetValue)(HObj control);                         /* 31 */
  void (*ObjectSetTitle)(HObj object, const char *text);           /* 32 */
  /* Writes the title into buffer; size gives the buffer's capacity. */
  void (*ObjectGetTitle)(HObj object, char *buffer, size_t size);  /* 33 */
  /* A check box's state travels as a uint8_t flag, both when it is set and when it is read. */
  void (*ObjectSetStatus)(HObj checkBox, uint8_t on);              /* 34 */
  uint8_t (*ObjectGetStatus)(HObj checkBox);                       /* 35 */
  void (*ObjectSetPosition)(HObj object, const MorvRect *r);       /* 36 */
  void (*ObjectGetRect)(HObj object, MorvRect *r);                 /* 37 */
  void (*ObjectSetOffset)(HObj list, int16_t horizontal,
                          int16_t vertical);                       /* 38 */
  ReservedInterSlot reserved_39;                                   /* 39 */
  void (*ObjectReset)(HObj listOrDocument);                        /* 40 */
  HObj (*ObjectRemove)(HObj object);                               /* 41 */
  /* Takes the next layout position as a packed point by value, while LayoutGetNextPos writes it
     back into a MorvPoint through a pointer. */
  void (*LayoutSetNextPos)(HObj parent, PackedPoint pos);          /* 42 */
  void (*LayoutGetNextPos)(HObj parent, MorvPoint *pos);           /* 43 */
  ReservedInterSlot reserved_44;                                   /* 44 */
  void (*LayoutBreak)(HObj parent);                                /* 45 */
  HObj (*TextCreateDialog)(HObj parent, const char *text,
                           int16_t widthChars, ActionProc action); /* 46 */
  HObj (*TextCreateSpecial)(HObj parent, const char *text,
                            int16_t widthChars, ActionProc action,
                            ActionProc extra1, ActionProc extra2); /* 47 */
  int32_t (*TextLength)(HObj field);                               /* 48 */
  void (*TextSetSelection)(HObj field, int32_t begin, int32_t end);/* 49 */
  ReservedInterSlot reserved_50;                                   /* 50 */
  void (*TextSetSelectProcs)(HObj field, ActionProc onSelect,
                             ActionProc onDeselect);               /* 51 */
  HObj (*ListCreateSingle)(HObj parent, int16_t widthChars,
                           int16_t heightLines, ActionProc action);/* 52 */
  void (*ListAddItem)(HObj list, const char *text);                /* 53 */
  HObj (*PopupCreate)(HObj parent, int32_t unused,
                      ActionProc action);                          /* 54 */
  void (*PopupAddItem)(HObj popup, const char *text);              /* 55 */
  HObj (*ButtonCreatePush)(HObj parent, const char *title,
                           ActionProc action);                     /* 56 */
  HObj (*ButtonCreateDefault)(HObj parent, const char *title,
                              ActionProc action);                  /* 57 */
  HObj (*CheckBoxCreate)(HObj parent, const char *title,
                         ActionProc action);                       /* 58 */
  /* A radio button is made inside a group and takes no action procedure of its own, unlike the
     other buttons; GroupCreateHidden carries the action. */
  HObj (*RadioButtonCreate)(HObj group, const char *title);        /* 59 */
  HObj (*PromptCreate)(HObj parent, const char *text, int16_t pixWidth,
                       int16_t pixHeight, HFont font,
                       char justification);                        /* 60 */
  /* Variadic: mode comes first, and the types and number of the arguments after it are not checked
     by the compiler. */
  void (*LayoutAlign)(int mode, ...);                              /* 61 */
  HObj (*PanelCreateSimple)(HObj parent, int16_t pixWidth,
                            int16_t pixHeight, DrawProc draw);     /* 62 */
  HObj (*DocGetScrollBar)(HObj document);                          /* 63 */
  /* Sets four mouse procedures on one panel. Each of them gets the panel and a packed point. */
  void (*PanelSetClick)(HObj panel, MouseProc click, MouseProc drag,
                        MouseProc hold, MouseProc release);        /* 64 */
  ReservedInterSlot reserved_65;                                   /* 65 */
  ReservedInterSlot reserved_66;                                   /* 66 */
  ReservedInterSlot reserved_67;                                   /* 67 */
  ReservedInterSlot reserved_68;                                   /* 68 */
  ReservedInterSlot reserved_69;                                   /* 69 */
  void *(*ObjectGetExtra)(HObj object);                            /* 70 */
  HObj (*ObjectParent)(HObj object);                               /* 71 */
  void (*ObjectSetAction)(HObj object, ActionProc action);         /* 72 */

  /* Drawing, rectangles and points */
  void (*DrawUpdate)(void);                                        /* 73 */
  void (*DrawInvalRect)(const MorvRect *r);                        /* 74 */
  void (*DrawPaintRect)(const MorvRect *r);                        /* 75 */
  void (*DrawClipRect)(const MorvRect *r);                         /* 76 */
  void (*DrawResetClip)(void);                                     /* 77 */
  void (*RectOffset)(MorvRect *r, int16_t dx, int16_t dy);         /* 78 */
  void (*RectLoad)(MorvRect *r, int16_t left, int16_t top,
                   int16_t right, int16_t bottom);                 /* 79 */
  void (*RectInset)(MorvRect *r, int16_t dx, int16_t dy);          /* 80 */
  void (*RectAdjust)(MorvRect *r, int16_t left, int16_t top,
                     int16_t right, int16_t bottom);               /* 81 */
  ReservedInterSlot reserved_82;                                   /* 82 */
  int (*RectIntersect)(const MorvRect *a, const MorvRect *b,
                       MorvRect *out);                             /* 83 */
  /* Uses both conventions in one call: the point by value, packed, and the rectangle by address. */
  uint8_t (*PointInRect)(PackedPoint p, const MorvRect *r);        /* 84 */
  void (*PointLoad)(MorvPoint *p, int16_t x, int16_t y);           /* 85 */
  ReservedInterSlot reserved_86;                                   /* 86 */
  ReservedInterSlot reserved_87;                                   /* 87 */
  uint8_t (*PointEqual)(PackedPoint a, PackedPoint b);             /* 88 */
  void (*DrawFrameOval)(const MorvRect *r);                        /* 89 */
  void (*DrawPaintOval)(const MorvRect *r);                        /* 90 */
  /* Takes the arc's box by address and its two end points packed. */
  void (*DrawFrameArc)(const MorvRect *r, PackedPoint start,
                       PackedPoint end);                           /* 91 */
  void (*DrawMoveTo)(int16_t x, int16_t y);                        /* 92 */
  void (*DrawLineTo)(int16_t x, int16_t y);                        /* 93 */
  ReservedInterSlot reserved_94;                                   /* 94 */
  ReservedInterSlot reserved_95;                                   /* 95 */

  /* Colours and pens */
  void (*ColorSelect)(uint8_t red, uint8_t green, uint8_t blue);   /* 96 */
  /* Gives the current colour as one uint32_t. ColorDecode splits such a value into red, green and
     blue bytes, the form that ColorSelect takes, so a caller can save a colour and select it
     again. */
  uint32_t (*ColorGet)(void);                                      /* 97 */
  void (*ColorInvert)(void);                                       /* 98 */
  void (*ColorDecode)(uint32_t colour, uint8_t *red, uint8_t *green,
                      uint8_t *blue);                              /* 99 */
  void (*ColorBlack)(void);                                        /* 100 */
  void (*ColorRed)(void);                                          /* 101 */
  void (*ColorGreen)(void);                                        /* 102 */
  void (*ColorBlue)(void);                                         /* 103 */
  void (*ColorCyan)(void);                                         /* 104 */
  void (*ColorMagenta)(void);                                      /* 105 */
  void (*ColorYellow)(void);                                       /* 106 */
  void (*ColorWhite)(void);                                        /* 107 */
  void (*PenSetWidth)(int16_t width);                              /* 108 */
  void (*PenSetDash)(uint8_t offset, uint8_t dash, uint8_t gap);   /* 109 */
  void (*PenSolid)(void);                                          /* 110 */
  void (*PenDotted)(void);                                         /* 111 */
  void (*PenDashed)(void);                                         /* 112 */

  /* Fonts and text */
  HFont (*FontParse)(const char *fontSpec);                           /* 113 */
  void (*FontSelect)(HFont font);                                  /* 114 */
  void (*FontDelete)(HFont font);                                  /* 115 */
  int16_t (*FontAscent)(void);                                     /* 116 */
  int16_t (*FontDescent)(void);                                    /* 117 */
  int16_t (*FontLeading)(void);                                    /* 118 */
  int16_t (*FontHeight)(void);                                     /* 119 */
  int16_t (*FontLineHeight)(void);                                 /* 120 */
  void (*DrawPaintString)(const char *text);                       /* 121 */
  /* justification takes the JUST_ codes above, as PromptCreate's does. */
  void (*DrawStringInRect)(const MorvRect *r, const char *text,
                           char justification, uint8_t gray);      /* 122 */
  /* The format attribute makes GCC and Clang check each call's arguments against its printf-style
     format, even though the call goes through a pointer. */
  void (*DrawPaintText)(const char *format, ...)
      __attribute__((format(printf, 1, 2)));                       /* 123 */
  void (*WindowRealize)(HObj window);                              /* 124 */
  void (*DrawInvertMode)(void);                                    /* 125 */
  ReservedInterSlot reserved_126;                                  /* 126 */
  void (*DrawFrameRect)(const MorvRect *r);                        /* 127 */
  ReservedInterSlot reserved_128;                                  /* 128 */

  /* Value switch and document panel */
  HObj (*SwitchCreate)(HObj parent, int16_t maxValue,
                       ActionProc action);                         /* 129 */
  /* A switch's value is an int16_t, set and read directly; SwitchCreate fixes its upper bound. */
  void (*SwitchSetValue)(HObj sw, int16_t value);                  /* 130 */
  int16_t (*SwitchGetValue)(HObj sw);                              /* 131 */
  ReservedInterSlot reserved_132;                                  /* 132 */
  ReservedInterSlot reserved_133;                                  /* 133 */
  int16_t (*SwitchHeight)(void);                                   /* 134 */
  HObj (*DocCreate)(HObj parent, int16_t pixWidth,
                    int16_t pixHeight);                            /* 135 */
  void (*DocUpdate)(HObj document, int16_t from, int16_t to);      /* 136 */
  void (*DocAppendText)(HObj document, const char *text,
                        const DocParaFormat *para,
                        const DocColFormat *cols, HFont font);     /* 137 */
  void (*DocReplaceText)(HObj document, int16_t item, const char *text,
                         const DocParaFormat *para,
                         const DocColFormat *cols, HFont font);    /* 138 */
  ReservedInterSlot reserved_139;                                  /* 139 */
  void (*DocAdjustScroll)(HObj document);                          /* 140 */
  ReservedInterSlot reserved_141;                                  /* 141 */
  void (*DocGetParams)(HObj document, int16_t *items,
                       int32_t *lines);                            /* 142 */
  void (*DocGetColParams)(HObj document, int16_t item, int16_t column,
                          int16_t *pixPos, int16_t *pixWidth,
                          int16_t *unusedIndent, char *unusedJust);/* 143 */
  /* Returns a flag and writes the item's top, bottom and first line through pointers. */
  uint8_t (*DocItemIsVisible)(HObj document, int16_t item, int16_t *top,
                              int16_t *bottom,
                              int16_t *firstLine);                 /* 144 */
  /* The scroll offset is 32-bit, like the line count from DocGetParams. */
  void (*DocGetScrollParams)(HObj document, int32_t *offset,
                             int16_t *unusedFirstShown,
                             int16_t *unusedFirstLine);            /* 145 */
  void (*DrawBeginEnd)(uint8_t after);                             /* 146 */
  ReservedInterSlot reserved_147;                                  /* 147 */

  /* Host services */
  uint8_t (*myGetOutputFileName)(char *buffer, size_t size,
                                 const char *defaultName);         /* 148 */
  ReservedInterSlot reserved_149;                                  /* 149 */
  /* Passes a library handle and a callback; the host defines the untyped pointer it returns. */
  void *(*LibraryUnlockRequest)(void *libraryHandle,
                                UnlockCallback callback);          /* 150 */
  /* Window positions are kept under a string key. WindowPosSave stores a window's position under
     that key, and WindowPosGet fills left and top from it. */
  void (*WindowPosGet)(const char *key, int16_t *left, int16_t *top); /* 151 */
  void (*WindowPosSave)(const char *key, HObj window);             /* 152 */
  HObj (*DialogGroupCreate)(HObj window);                          /* 153 */
  void (*DialogShow)(HObj group);                                  /* 154 */
  void (*ObjectRedraw)(HObj object);                               /* 155 */
  /* Variadic like DrawPaintText, but without a format attribute, so nothing checks its arguments
     against key. */
  int (*Warning)(const char *key, ...);                            /* 156 */
  ReservedInterSlot reserved_157;                                  /* 157 */
  void (*DrawPoint)(int16_t x, int16_t y);                         /* 158 */
  void (*DrawLine)(int16_t x1, int16_t y1, int16_t x2, int16_t y2);/* 159 */
  /* The y value is the text's baseline, not its top. */
  void (*DrawStringAt)(int16_t x, int16_t baseline,
                       const char *text);                          /* 160 */
} InterFuncTable;

/* The number of slots, one past the last numbered slot, 160; it must change with any change to the
   struct's length. */
#define INTER_TABLE_SLOTS 161

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
