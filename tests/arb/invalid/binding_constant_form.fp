!!ARBfp1.0
PARAM p = { 1, x };
END
# expect: line 2: invalid constant
