!!ARBfp1.0
# Blocks nested inside each other, BRK inside an IF inside a loop, and a
# backward branch that ends the block holding its label.
OPTION NV_fragment_program;
TEMP R0;
MOVC R0, fragment.color;
REP 2;
  IF NE.x;
    LOOP {4, 0, 1};
      IF GT.y;
        BRK (EQ.z);
      ELSE;
        top:
        ADDC R0, R0, -R0.w;
        BRA top (GT.w);
      ENDIF;
    ENDLOOP;
  ENDIF;
ENDREP;
MOV result.color, R0;
END
