// The window-utility table handed to window classes: each job of the class
// host fills the slots of its own (the Install...Slots functions), and the
// slots no class may call hold traps.
// Uses the class host's files (classstate.h) and the traps (services/traps.h).
#include "services/traps.h"
#include "window/classstate.h"

namespace host::win {
namespace {

constexpr char kUtilName[] = "UtilityFuncTable";

void InstallReservedSlots(UtilityFuncTable &t) {
  HOST_SET_TRAP(t, kUtilName, reserved_8, 8)
  HOST_SET_TRAP(t, kUtilName, reserved_18, 18)
  HOST_SET_TRAP(t, kUtilName, reserved_41, 41)
  HOST_SET_TRAP(t, kUtilName, reserved_42, 42)
  HOST_SET_TRAP(t, kUtilName, reserved_43, 43)
  HOST_SET_TRAP(t, kUtilName, reserved_44, 44)
  HOST_SET_TRAP(t, kUtilName, reserved_45, 45)
  HOST_SET_TRAP(t, kUtilName, reserved_48, 48)
  HOST_SET_TRAP(t, kUtilName, reserved_49, 49)
  HOST_SET_TRAP(t, kUtilName, reserved_54, 54)
  HOST_SET_TRAP(t, kUtilName, reserved_57, 57)
  HOST_SET_TRAP(t, kUtilName, reserved_66, 66)
  HOST_SET_TRAP(t, kUtilName, reserved_67, 67)
  HOST_SET_TRAP(t, kUtilName, reserved_71, 71)
}

UtilityFuncTable MakeTable() {
  UtilityFuncTable t{};
  InstallStreamSlots(t);
  InstallCurveSlots(t);
  InstallMenuSlots(t);
  InstallDialogSlots(t);
  InstallModelSlots(t);
  InstallExpressionSlots(t);
  InstallColorSlots(t);
  InstallAttributeSlots(t);
  InstallMathTrapSlots(t);
  InstallWindowSlots(t);
  InstallReservedSlots(t);
  return t;
}

}  // namespace

UtilityFuncTable &Table() {
  static UtilityFuncTable t = MakeTable();
  return t;
}

const UtilityFuncTable *UtilityTable() { return &Table(); }

}  // namespace host::win
