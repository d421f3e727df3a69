# command: integrate pdetrapez
# status: 1
# output: the limit set by maxsteps
#
# u_t = u^2 from 1 blows up at t = 1: the error control shrinks the steps as
# the solution grows, and the step limit stops the run.
state u
rhs u = u^2
bc0 u = u_x
bc1 u = u_x
mesh uniform 0 1 4
start u = 1
interval 2
step 0.01
tolerance 1e-6
maxsteps 2000
