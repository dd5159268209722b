!!ARBfp1.0
OUTPUT o = result.pointsize;
END
# expect: line 2: invalid result binding
