!!ARBfp1.0
PARAM p = state.matrix.palette[0].row[0];
END
# expect: line 2: invalid palette matrix number
