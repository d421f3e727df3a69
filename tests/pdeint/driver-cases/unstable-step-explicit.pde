# command: integrate pdeexplicit
# status: 1
# output: The step size 1 exceeds 0.00125, the explicit scheme's stability limit
# output: the module warned that its results may be wrong
#
# One explicit step of size 1 on 20 intervals, 800 times the stability limit.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1 20
start u = x*(1-x)
interval 1
step 1
