!!ARBfp1.0
TEMP R0;
TEX R0, fragment.texcoord, texture[4294967295], 2D;
END
# expect: line 3: invalid texture image unit number
