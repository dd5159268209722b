!!ARBfp1.0
PARAM p = state.depth.near;
END
# expect: line 2: invalid depth property
