# command: integrate pdeimplicit
# status: 1
# output: Blow-up at t = 0.999
# output: the solution grows past 1e+100 or is no longer finite
#
# u_t = u^2 from 1 is 1/(1 - t): the steps that follow it shrink like 1/u
# until they fall below the smallest step, and the blow-up is named there,
# just before t = 1.
state u
rhs u = u^2
bc0 u = u_x
bc1 u = u_x
mesh uniform 0 1 4
start u = 1
interval 2
step 0.01
tolerance 1e-6
