// Curve attributes: the protocol a class follows to edit the attributes a
// curve has in every class window (edit brackets, attribute states and
// modes, the attribute streams handed out and back, saving and restoring a
// curve's attribute pairs), with the counters that show it is balanced.
// Uses the class host's state (classstate.h) and the core table.
#include <algorithm>
#include <cstdio>

#include "window/classstate.h"

namespace host::win {
namespace {

Curve *CurveOf(CurveRecord *record, const char *slot) {
  for (auto &c : S().curves)
    if (&c->record == record) return c.get();
  Say(std::string(slot) + ": not a curve of the host");
  return nullptr;
}

void BeginCurveAttrEdit(CurveRecord *curve) {
  Called("BeginCurveAttrEdit");
  if (CurveOf(curve, "BeginCurveAttrEdit")) ++S().attrEdits;
}
void EndCurveAttrEdit(CurveRecord *curve) {
  Called("EndCurveAttrEdit");
  if (!CurveOf(curve, "EndCurveAttrEdit")) return;
  if (S().attrEdits == 0) Say("EndCurveAttrEdit without BeginCurveAttrEdit");
  else --S().attrEdits;
}

// The attribute state is every class window's current attribute pair: an
// edit of a curve's attributes shows them in the windows meanwhile, and
// restoring the state gives the windows their own attributes back.
void SaveAttrState(int16_t *setNumber, int32_t *word) {
  Called("SaveAttrState");
  int16_t set = static_cast<int16_t>(std::max(S().current, 0));
  if (setNumber) *setNumber = set;
  if (word) *word = 0;
  S().attrStates.push_back(set);
  ByteStore *snapshot = Core()->ByteStoreNew(0);
  for (HostClassWindow *h : S().windows) h->members->SaveAttr(&h->rec, nullptr, nullptr, snapshot);
  S().attrSnapshots.push_back(snapshot);
}

void RestoreAttrState(int16_t setNumber, int32_t) {
  Called("RestoreAttrState");
  if (S().attrStates.empty() || S().attrStates.back() != setNumber) {
    Say("RestoreAttrState: no matching SaveAttrState");
    return;
  }
  S().attrStates.pop_back();
  ByteStore *snapshot = S().attrSnapshots.back();
  S().attrSnapshots.pop_back();
  for (HostClassWindow *h : S().windows)
    if (Core()->ByteStoreSeek(snapshot, static_cast<int32_t>(8 * WindowIndex(h)), SEEK_SET) == 0)
      h->members->RestoreAttr(&h->rec, nullptr, snapshot, nullptr, 0);
  Core()->ByteStoreFree(snapshot);
}

ByteStore **AttrVariable(int16_t set, const char *slot) {
  if (set < 0 || static_cast<size_t>(set) >= S().curves.size()) {
    Say(std::string(slot) + ": no attribute set " + std::to_string(set));
    return nullptr;
  }
  return &S().curves[static_cast<size_t>(set)]->attrs;
}

void GetAttrStream(int16_t setPlusOne, ByteStore ***var) {
  Called("GetAttrStream");
  if (!var) return;
  *var = AttrVariable(static_cast<int16_t>(setPlusOne - 1), "GetAttrStream");
  if (*var) ++S().attrStreams;
}

void PutAttrStream(int16_t setPlusOne, ByteStore ***var) {
  Called("PutAttrStream");
  if (!var || *var != AttrVariable(static_cast<int16_t>(setPlusOne - 1), "PutAttrStream"))
    Say("PutAttrStream: not the stream handed out");
}

void DropAttrStream(int16_t setNumber, ByteStore ***var) {
  Called("DropAttrStream");
  if (!var || !*var || *var != AttrVariable(setNumber, "DropAttrStream")) {
    Say("DropAttrStream: not the stream handed out");
    return;
  }
  if (S().attrStreams == 0) Say("DropAttrStream without GetAttrStream");
  else --S().attrStreams;
}

void SetAttrEditMode(int32_t) {
  Called("SetAttrEditMode");
  ++S().attrEditMode;
}
void ResetAttrEditMode() {
  Called("ResetAttrEditMode");
  if (S().attrEditMode == 0) Say("ResetAttrEditMode without SetAttrEditMode");
  else --S().attrEditMode;
}

void SaveCurveAttr(CurveRecord *curve, int32_t, ByteStore *store, int32_t) {
  Called("SaveCurveAttr");
  if (!CurveOf(curve, "SaveCurveAttr") || !store) return;
  Core()->ByteStoreSeek(store, 0, SEEK_SET);
  for (HostClassWindow *h : S().windows) h->members->SaveAttr(&h->rec, nullptr, nullptr, store);
}

void RestoreCurveAttr(CurveRecord *curve, ByteStore *store, int32_t) {
  Called("RestoreCurveAttr");
  if (!CurveOf(curve, "RestoreCurveAttr") || !store) return;
  for (HostClassWindow *h : S().windows)
    if (Core()->ByteStoreSeek(store, static_cast<int32_t>(8 * WindowIndex(h)), SEEK_SET) == 0)
      h->members->RestoreAttr(&h->rec, nullptr, store, nullptr, 0);
}

}  // namespace

void InstallAttributeSlots(UtilityFuncTable &t) {
  t.BeginCurveAttrEdit = BeginCurveAttrEdit;
  t.EndCurveAttrEdit = EndCurveAttrEdit;
  t.SaveAttrState = SaveAttrState;
  t.RestoreAttrState = RestoreAttrState;
  t.GetAttrStream = GetAttrStream;
  t.PutAttrStream = PutAttrStream;
  t.DropAttrStream = DropAttrStream;
  t.SetAttrEditMode = SetAttrEditMode;
  t.ResetAttrEditMode = ResetAttrEditMode;
  t.SaveCurveAttr = SaveCurveAttr;
  t.RestoreCurveAttr = RestoreCurveAttr;
}

}  // namespace host::win
