!!ARBfp1.0
OPTION NV_fragment_program2;
OPTION ARB_fragment_program_shadow;
TEMP R0, R1;
TXD R0, R1, R1, R1, texture[0], SHADOW2D;
END
# expect: line 5: invalid texture target
