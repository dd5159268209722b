!!ARBfp1.0
OPTION NV_fragment_program2;
LOOP {1, 0, 1};
IF NE;
ENDIF;
END
# expect: line 6: missing ENDLOOP
