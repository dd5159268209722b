!!ARBfp1.0
PARAM p = state.tuln.light[0].spot.direction;
END
# arbc: --switch internal-bindings
# expect: line 2: invalid tuln light property
