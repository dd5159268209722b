!!ARBfp1.0
PARAM p = program.local[4294967295];
END
# expect: line 2: invalid program local parameter number
