!!ARBfp1.0
PARAM p = state.light[4294967295].ambient;
END
# expect: line 2: invalid light number
