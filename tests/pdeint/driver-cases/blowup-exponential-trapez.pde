# command: integrate pdetrapez
# status: 1
# output: Blow-up at t = 230.2
# output: the solution grows past 1e+100 or is no longer finite
#
# u_t = u from 1 is e^t and passes 1e100 at t = ln 1e100 = 230.2585: the
# local error is measured relative to the size of the solution, so the
# steps keep their size as it grows, and the blow-up is named at the last
# point within the bound.
state u
rhs u = u
bc0 u = u_x
bc1 u = u_x
mesh uniform 0 1 4
start u = 1
interval 300
step 0.01
tolerance 1e-6
