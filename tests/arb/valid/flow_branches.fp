!!ARBfp1.0
# Forward and backward branches, out of IF blocks and loops, two branches to
# one label; L1 and L10 are different labels.
OPTION NV_fragment_program2;
TEMP R0, R1;
PARAM bounds[2] = { {3, 10, 2, 0}, {0, 4, 1, 0} };
MOVC R0, fragment.texcoord[0];
L1:
ADD R1, R1, R0;
IF GT.x;
  MOVC R1, R0.y;
  BRA L10 (EQ.y);
  BRA L1 (LT.w);
ENDIF;
LOOP bounds[0];
  ADDC R0, R0, -R1;
  BRA done (LE.x);
ENDLOOP;
REP 4;
  BRA done;
ENDREP;
L10:
MUL R1, R1, R0;
done:
MOV result.color, R1;
END
