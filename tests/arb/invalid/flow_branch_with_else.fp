!!ARBfp1.0
OPTION NV_fragment_program2;
TEMP R0;
MOVC R0, fragment.color;
IF NE.y;
  BRA out (GT.x);
ELSE;
  MOV R0, R0.x;
ENDIF;
out:
MOV result.color, R0;
END
# expect: line 13: branch out of an IF block with ELSE is not supported
