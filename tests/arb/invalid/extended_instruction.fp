!!ARBfp1.0
TEMP r0;
SEQ r0, fragment.color, fragment.texcoord[0];
END
# expect: line 3: invalid statement
