# command: integrate pdeimplicit
# status: 1
# output: Current step size too small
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
minstep 1e-300
maxstep 1e-300
