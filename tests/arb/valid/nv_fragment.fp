!!ARBfp1.0
OPTION NV_fragment_program2;
OPTION ARB_fog_exp2;
TEMP r0;
DP2 r0.x, fragment.texcoord[0], fragment.texcoord[1];
NRM r0.xyz, fragment.texcoord[2];
DIV r0, r0, fragment.color.x;
MOVH_SAT result.color, r0;
END
