!!ARBfp1.0
PARAM p = state.texenv[0].colour;
END
# expect: line 2: invalid texenv property
