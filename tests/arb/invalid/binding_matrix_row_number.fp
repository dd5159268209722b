!!ARBfp1.0
PARAM p = state.matrix.projection.row[4];
END
# expect: line 2: invalid matrix row number
