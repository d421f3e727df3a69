# command: integrate pdeexplicit
# status: 1
# output: maxsteps-huge.pde:12: expected a whole number from 1 to 100000000
#
# A step limit above 10^8.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1 20
start u = x*(1-x)
maxsteps 1000000000
