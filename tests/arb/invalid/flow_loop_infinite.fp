!!ARBfp1.0
OPTION NV_fragment_program2;
PARAM p[1] = { {1e39, 0, 1, 0} };
LOOP p[0];
ENDLOOP;
END
# expect: line 4: invalid loop parameter
