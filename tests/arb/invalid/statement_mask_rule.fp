!!ARBfp1.0
OPTION NV_fragment_program2;
OPTION ZEV_random_access_target;
TEMP R0, R1;
SHORT TEMP H;
MOV R0 (R1.x), R1;
END
# expect: line 6: invalid mask rule
