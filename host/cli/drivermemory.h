// What a computation of the driver will hold in memory, estimated from its
// sizes before anything is allocated, against what this process can still
// get.  A run that cannot fit is refused with a message that names its
// largest part and what the user can change.
#ifndef HOST_CLI_DRIVERMEMORY_H
#define HOST_CLI_DRIVERMEMORY_H

#include <string>
#include <vector>

#include "formats/orbitfile.h"
#include "formats/systemfile.h"
#include "run/availablememory.h"
#include "run/generator.h"

namespace host {

class MemoryPlan {
 public:
  // A part of the computation: bytes (as a double: the products of large
  // sizes overflow 64 bits), what it is, and how the user makes it smaller.
  void Add(double bytes, std::string what, std::string remedy);
  double Total() const;
  // Empty when the plan fits into `available` bytes; otherwise the reason
  // for refusing it, naming the largest part.
  std::string Refusal(double available) const;

 private:
  struct Part {
    double bytes;
    std::string what, remedy;
  };
  std::vector<Part> parts_;
};

// Bytes of nphase blocks of packed derivatives of the order over nvars
// variables.
double PackedDerivativeBytes(int nphase, int nvars, int order);

// Plans of the driver's commands (an integration's is PdeRunFits in
// run/pderecord.h).
MemoryPlan CurveRunPlan(const CurveType &type, const SystemFile &file);
MemoryPlan OrbitPlan(const OrbitFile &file);
MemoryPlan WindowPlan(const SystemFile &file);

// "about 1.5 GB", "about 12 MB": a size for a message.
std::string SizeText(double bytes);

}  // namespace host

#endif
