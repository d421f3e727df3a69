# A travelling front of the Nagumo equation u_t = u_xx + u(1-u)(u-a).
# The front from 1 (left) to 0 (right) moves right at speed (1-2a)/sqrt(2),
# 0.35355339 for a = 0.25: the test functions u - 1/2 at x = 15 and x = 20
# vanish when it passes, 5/0.35355339 = 14.142136 time units apart.
state u
param a
value a = 0.25
rhs u = u_xx + u*(1-u)*(u-a)
bc0 u = u_x                 # no flux at both ends
bc1 u = u_x
mesh uniform 0 40 400
start u = step 10 1 0
interval 36
step 0.01
tolerance 1e-6
increment 1e-3
maxstep 0.5
test u - 0.5 at 15
test u - 0.5 at 20
zerotol 1e-10
sample 10 15 20 25 30
rows 21
