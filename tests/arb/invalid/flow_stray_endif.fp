!!ARBfp1.0
OPTION NV_fragment_program2;
REP 2;
ENDIF;
ENDREP;
END
# expect: line 4: unexpected ENDIF
