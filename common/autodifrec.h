/* The host's records of a user's system, as derivgen's autodif export reads
 * them: one element per function named in the function list of element 0.
 *
 * Every field points to a text of the host.  autodif edits two of them in
 * place: the local-functions text (comments blanked, trimmed) and each body
 * (every "'" replaced by "_"). */
#ifndef MORV_AUTODIFREC_H
#define MORV_AUTODIFREC_H

#ifdef __cplusplus
extern "C" {
#endif

/* The four texts of one derivative order: lines written before the variable
 * declarations (T1, then T2) and after the body (T3, then T4). */
enum { AUTODIF_T1, AUTODIF_T2, AUTODIF_T3, AUTODIF_T4, AUTODIF_TEXTS };

typedef struct AutodifRecord {
  char *derivFile;   /* element 0: the derivative file the generated program writes */
  char *sourceFile;  /* element 0: the generated program's source, written by autodif */
  char *unused8;     /* element 0: not used */
  char *funcList;    /* element 0: the function list */
  char *unused16;    /* not read */
  char *gradVars;    /* the function's gradient (dependent) variables */
  char *indepVars;   /* the function's independent variables */
  char *localFuncs;  /* element 0: text of the local functions, may be empty */
  char *body;        /* the function's body */
  char *texts[3][AUTODIF_TEXTS]; /* T1..T4 of orders 1 to 3 */
  /* T1..T4 of order 4, then of order 5 (eight texts), or null when the host
   * builds no fourth and fifth derivatives of this function. */
  char **higherTexts;
  char *reserved88;
  char *reserved92;
} AutodifRecord;

/* autodif(records, orders): orders holds five bytes, byte h-1 equal to 2
 * when order h is wanted.  Returns 1 when the output cannot be opened. */
typedef int (*AutodifProc)(AutodifRecord *records, const unsigned char *orders);

#ifdef __cplusplus
}
#endif

#endif
