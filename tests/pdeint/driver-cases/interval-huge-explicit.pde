# command: integrate pdeexplicit
# status: 1
# output: it stopped at t = 1 after 1000 steps, the limit set by maxsteps
#
# An interval of 1e300 is never reached: the step limit stops the run.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1 20
start u = x*(1-x)
interval 1e300
step 0.001
maxsteps 1000
