!!ARBfp1.0
PARAM p = state.texenv[32].color;
END
# expect: line 2: invalid legacy texture unit
