!!ARBfp1.0
PARAM p = state.tuln.texenv[1].color;
END
# arbc: --switch internal-bindings
# expect: line 2: invalid tuln texenv property
