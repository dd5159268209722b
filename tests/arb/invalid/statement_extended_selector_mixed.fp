!!ARBfp1.0
TEMP R0, R1;
PARAM c[4] = { program.local[0..3] };
SWZ R0, R1, x, g, 0, 1;
END
# expect: line 4: invalid extended swizzle selector
