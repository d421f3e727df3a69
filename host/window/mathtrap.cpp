// The maths trap a window class arms around a sampling loop: SIGFPE with
// the floating-point traps on, answered by a jump back into the class's
// own frame (sigsetjmp/siglongjmp, so the signal is not left blocked), and
// its release, which gives back the previous handler and trap mask.
// Uses the class host's state (classstate.h) only.
#include <fenv.h>
#include <signal.h>

#include "window/classstate.h"

namespace host::win {
namespace {

constexpr int kTrapExcepts = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;
sigjmp_buf *gTrapBuffer = nullptr;
MathTrapExitProc gTrapExit = nullptr;
struct sigaction gOldAction;
int gOldExcepts = 0;
int gTrapsTaken = 0;

void OnFloatingPointError(int) {
  if (!gTrapBuffer) {
    // Not armed: the handler it stands in for (the program's way out,
    // common/lifecycle.h) gets the signal when this one returns.
    sigaction(SIGFPE, &gOldAction, nullptr);
    raise(SIGFPE);
    return;
  }
  ++gTrapsTaken;
  // The handler runs with a fresh floating-point environment; what it leaves
  // is what the code after the jump runs with, traps enabled again.
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTrapExcepts);
  if (gTrapExit) gTrapExit();
  siglongjmp(*gTrapBuffer, 1);
}

void SetMathTrap(sigjmp_buf buffer, MathTrapExitProc onExit) {
  if (!buffer) {
    Say("SetMathTrap: no jump buffer");
    return;
  }
  if (!gTrapBuffer) {
    struct sigaction action {};
    action.sa_handler = OnFloatingPointError;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &gOldAction);
    gOldExcepts = fegetexcept();
  }
  gTrapBuffer = reinterpret_cast<sigjmp_buf *>(buffer);
  gTrapExit = onExit;
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTrapExcepts);
}

}  // namespace

void ClearMathTrap() {
  if (!gTrapBuffer) return;
  gTrapBuffer = nullptr;
  gTrapExit = nullptr;
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(gOldExcepts);
  sigaction(SIGFPE, &gOldAction, nullptr);
}

bool MathTrapArmed() { return gTrapBuffer != nullptr; }

void ForgetMathTrapsTaken() { gTrapsTaken = 0; }

void InstallMathTrapSlots(UtilityFuncTable &t) {
  t.SetMathTrap = SetMathTrap;
  t.ClearMathTrap = ClearMathTrap;
}

int MathTrapsTaken() { return gTrapsTaken; }

}  // namespace host::win
