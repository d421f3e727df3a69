# command: integrate pdeexplicit
# status: 1
# output: it stopped at t = 1e-295 after 100000 steps, the limit set by maxsteps
#
# A step of 1e-300 from t = 0 never gets anywhere: the default step limit
# stops it.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1 4
start u = x*(1-x)
step 1e-300
