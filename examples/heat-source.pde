# u_t = u_xx + 2 with u = 0 at both ends, from u = 0, on a mesh refined
# towards both ends: the profile settles on x(1-x), which is also the exact
# steady state of the discretisation on any mesh.
state u
rhs u = u_xx + 2
bc0 u = u
bc1 u = u
mesh points 0 0.02 0.05 0.1 0.2 0.35 0.5 0.65 0.8 0.9 0.95 0.98 1
interval 6
step 0.001
tolerance 1e-5
maxstep 0.5
test t - 1
sample 0.1 0.5 0.9
rows 12
