!!ARBfp1.0
OPTION NV_fragment_program2;
OPTION ZEV_random_access_target;
TEMP R0, R1;
SHORT TEMP H;
UAV_STORE R0, R1, accessor[0], R1;
END
# expect: line 6: invalid accessor target
