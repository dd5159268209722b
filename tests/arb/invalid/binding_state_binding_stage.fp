!!ARBfp1.0
PARAM p = state.clip[0].plane;
END
# expect: line 2: invalid state binding
