# command: integrate pdeexplicit
# status: 1
# output: Blow-up at t = 0: the solution grows past 1e+100 or is no longer finite
#
# u_t = u^4 from 1e80: u_t is not finite at the start point.
state u
rhs u = u^4
bc0 u = u_x
bc1 u = u_x
mesh uniform 0 1 4
start u = 1e80
