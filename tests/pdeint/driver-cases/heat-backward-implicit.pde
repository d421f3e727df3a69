# command: integrate pdeimplicit
# status: 1
# output: the limit set by maxsteps
#
# The heat equation backward in time: its fastest modes grow, the error
# control shrinks the steps, and the step limit stops the run.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1 20
start u = x*(1-x)
direction backward
maxsteps 1000
