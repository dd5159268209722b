!!ARBfp1.0
PARAM p = state.tuln.position.size;
END
# arbc: --switch internal-bindings
# expect: line 2: invalid tuln position property
