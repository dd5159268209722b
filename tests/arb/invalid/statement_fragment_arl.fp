!!ARBfp1.0
TEMP R0, R1;
PARAM c[4] = { program.local[0..3] };
ARL R0.x, R1.x;
END
# expect: line 4: invalid statement
