// Traps for table slots that no module may call.
//
// Each trap has the exact type of its slot, so filling a table never needs a
// cast; calling one reports the table and slot and aborts, which fails the
// test that made the call.
#ifndef HOST_SERVICES_TRAPS_H
#define HOST_SERVICES_TRAPS_H

namespace host {

[[noreturn]] void TrapHit(const char *table, int slot);

template <typename Fn> struct TrapFor;

template <typename R, typename... A> struct TrapFor<R (*)(A...)> {
  template <const char *Table, int Slot> static R Call(A...) { TrapHit(Table, Slot); }
};

template <typename R, typename... A> struct TrapFor<R (*)(A..., ...)> {
  template <const char *Table, int Slot> static R Call(A..., ...) { TrapHit(Table, Slot); }
};

}  // namespace host

// Fills member `m` (slot n) of table `t`, whose name is the constant `tname`,
// with its trap.  A slot's printf-format attribute does not change its type.
#define HOST_SET_TRAP(t, tname, m, n)                                  \
  _Pragma("GCC diagnostic push")                                        \
  _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"")            \
  (t).m = &::host::TrapFor<decltype((t).m)>::template Call<tname, n>;   \
  _Pragma("GCC diagnostic pop")

#endif
