!!ARBfp1.0
TEMP R0;
TEX R0, fragment.texcoord, buffer[0], 2D;
END
# expect: line 3: invalid texture image unit
