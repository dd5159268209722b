!!ARBfp1.0
PARAM p = state.tuln.viewport;
END
# expect: line 2: invalid state binding
