/* Export names and method of the module being built: pdeexplicit (explicit
 * Euler, eu_), pdeimplicit (implicit Euler, ie_) or pdetrapez
 * (Crank-Nicolson, cn_ and ss_).  The build defines one of PDE_METHOD_EXPLICIT,
 * PDE_METHOD_IMPLICIT, PDE_METHOD_TRAPEZ. */
#ifndef PDEINT_PDENAMES_H
#define PDEINT_PDENAMES_H

#if defined(PDE_METHOD_EXPLICIT)
#define PDE_IMPLICIT 0
#define PDE_THETA 1.0
#define PDE_RUN eu_OrbitCont
#elif defined(PDE_METHOD_IMPLICIT)
#define PDE_IMPLICIT 1
#define PDE_THETA 1.0
#define PDE_RUN ie_OrbitCont
#define PDE_BC0U ie_BC0u
#define PDE_BC0UX ie_BC0u_x
#define PDE_RHSU ie_RHSu
#define PDE_RHSUX ie_RHSu_x
#define PDE_RHSUXX ie_RHSu_xx
#define PDE_BC1U ie_BC1u
#define PDE_BC1UX ie_BC1u_x
#elif defined(PDE_METHOD_TRAPEZ)
#define PDE_IMPLICIT 1
#define PDE_THETA 0.5
#define PDE_RUN cn_OrbitCont
#define PDE_BC0U cn_BC0u
#define PDE_BC0UX ss_BC0u_x
#define PDE_RHSU ss_RHSu
#define PDE_RHSUX ss_RHSu_x
#define PDE_RHSUXX ss_RHSu_xx
#define PDE_BC1U ss_BC1u
#define PDE_BC1UX ss_BC1u_x
#else
#error "the build must define the module's method"
#endif

#endif
