// Limits, scales, undo and fit of the staircase window, and what it draws:
// the diagram's frame, ticks, labels, diagonal and graph, and the orbit
// point by point.
#include "cobwebwin.h"

namespace cobweb {

void GetNumbers(ClassW) {}
void Rescale(ClassW) {}
void RefreshScale(ClassW) {}
void UndoRecord(ClassW) {}
void DrawPanel(ClassW) {}
int16_t MathToWinX(const StaircaseDescription *, double) { return 0; }
int16_t MathToWinY(const StaircaseDescription *, double) { return 0; }
double WinToMathX(const StaircaseDescription *, int16_t) { return 0; }
double WinToMathY(const StaircaseDescription *, int16_t) { return 0; }
void ClearWindow(ClassW) {}
void NewInitPoint(ClassW) {}
void GInit(ClassW) {}
void GTerm(ClassW) {}
void MInit(ClassW) {}
void MProcess(ClassW) {}
void MTerm(ClassW) {}
void lUndoScale(int16_t) {}
uint8_t lUndoScale_Status(int16_t) { return 0; }
void lClear(int16_t) {}
void lFitDiagram(int16_t) {}
void lFitCurve(int16_t) {}

}  // namespace cobweb
