!!ARBfp1.0
# expect: line 8: multiple targets on texture context
# Texture units 3 and 19 would share one sampler id.
TEMP R0, R1;
TEX R0, fragment.texcoord[0], texture[3], 2D;
TEX R1, fragment.texcoord[1], texture[19], 2D;
ADD result.color, R0, R1;
END
