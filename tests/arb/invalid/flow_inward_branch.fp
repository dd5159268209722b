!!ARBfp1.0
OPTION NV_fragment_program2;
TEMP R0;
MOVC R0, fragment.color;
BRA inside (GT.x);
IF NE.y;
  inside: MOV R0, R0.x;
ENDIF;
MOV result.color, R0;
END
# expect: line 11: inward branch is not supported
