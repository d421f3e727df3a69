// How much memory this process can still get, for the runs that refuse
// what would not fit before they allocate it.
#ifndef HOST_RUN_AVAILABLEMEMORY_H
#define HOST_RUN_AVAILABLEMEMORY_H

namespace host {

// Bytes this process can still get: the least of the memory the kernel
// counts as available (with free swap), the address-space and data-size
// limits and the limits of its control group and the groups above it.
// Infinite when none is known.
double AvailableMemory();

}  // namespace host

#endif
