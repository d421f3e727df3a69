# command: integrate pdetrapez
# status: 1
# output: after 2000 steps, the limit set by maxsteps
#
# Steps held at 1e-300 never get anywhere: the step limit stops the run.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1 20
start u = x*(1-x)
step 1e-300
minstep 1e-300
maxstep 1e-300
maxsteps 2000
