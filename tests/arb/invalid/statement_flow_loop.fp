!!ARBfp1.0
OPTION NV_fragment_program2;
OPTION ZEV_random_access_target;
TEMP R0, R1;
SHORT TEMP H;
LOOP {1, x, 2};
END
# expect: line 6: invalid loop parameter
