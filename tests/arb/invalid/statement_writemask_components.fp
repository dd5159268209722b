!!ARBfp1.0
TEMP R0, R1;
PARAM c[4] = { program.local[0..3] };
MOV R0.xb, R1;
END
# expect: line 4: invalid writemask components
