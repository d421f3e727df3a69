# command: integrate pdeexplicit
# status: 1
# output: The explicit scheme is unstable at every step size here
# output: Blow-up at t = -
#
# The heat equation backward in time: no explicit step is stable, and the
# solution blows up.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1 20
start u = x*(1-x)
direction backward
