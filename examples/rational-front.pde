# A travelling front with a rational reaction term, built as a compiled
# system:  u_t = u_xx + f(u),  f(u) = g(u) (c - g'(u)),  g(u) = u (1-u)/(1+u).
# U' = -g(U) gives a front U(x - c t) from 1 (left) to 0 (right): with
# U'' = g'(U) g(U) the equation reads -c U' = U'' + f(U), which holds.  For
# c = 1/2 here, g'(u) = (1 - 2u - u^2)/(1+u)^2, and the front moves right at
# speed 1/2: the test functions u - 1/2 at x = 15 and x = 20 vanish 10 time
# units apart (up to the mesh's O(dx^2)).  The start is a smooth front.
state u
param c
value c = 0.5
rhs u = u_xx + u*(1-u)/(1+u)*(c - (1 - 2*u - u^2)/(1+u)^2)
bc0 u = u_x                 # no flux at both ends
bc1 u = u_x
mesh uniform 0 40 400
start u = 1/(1+exp(x-10)) # a smooth front at x = 10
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
