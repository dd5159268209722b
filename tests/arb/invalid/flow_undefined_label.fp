!!ARBfp1.0
OPTION NV_fragment_program2;
BRA nowhere;
END
# expect: line 5: expected a label
