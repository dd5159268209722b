!!ARBfp1.0
PARAM p = state.lightmodel.front.ambient;
END
# expect: line 2: invalid light model property
