# command: integrate pdeexplicit
# status: 1
# output: Blow-up at t = 1.13: the solution grows past 1e+100 or is no longer finite
#
# u_t = u^2 from 1 blows up at t = 1; explicit Euler passes 1e100 at t = 1.13.
state u
rhs u = u^2
bc0 u = u_x
bc1 u = u_x
mesh uniform 0 1 4
start u = 1
interval 2
step 0.01
tolerance 1e-6
