!!ARBfp1.0
OPTION NV_fragment_program;
TEMP r;
UAV_LOAD r, fragment.texcoord[0];
END
# expect: line 4: invalid statement
