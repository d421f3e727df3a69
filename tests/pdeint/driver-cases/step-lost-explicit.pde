# command: integrate pdeexplicit
# status: 1
# output: The step size 1e-300 is too small to advance the time t = 1
#
# From t = 1 a step of 1e-300 does not move the time at all.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1 20
start u = x*(1-x)
time 1
step 1e-300
