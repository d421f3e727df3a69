# command: integrate pdeexplicit
# status: 1
# output: The step size 0.001 exceeds 1.25e-343, the explicit scheme's stability limit
#
# A mesh of span 1e-170 on 20 intervals: the stability limit d^2/2 =
# (5e-172)^2 / 2 lies below the range of double and is still printed with
# its value, not as 0.
state u
rhs u = u_xx
bc0 u = u
bc1 u = u
mesh uniform 0 1e-170 20
start u = 0
interval 0.002
step 0.001
