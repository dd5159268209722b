!!ARBfp1.0
# The sample index's array element is not a texture target.
OPTION ZEV_random_access_target;
TEMP R0, R1;
PARAM c[4] = { program.local[0..3] };
TMS R0, fragment.texcoord[0], texture[0], c[3].x;
TEX R1, fragment.texcoord[0], texture[0], 2D;
ADD result.color, R0, R1;
END
