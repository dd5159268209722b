!!ARBfp1.0
# A textured, tinted fragment.
ATTRIB tc = fragment.texcoord[0];
PARAM tint = program.env[0];
TEMP t;
TEX t, tc, texture[0], 2D;
TXP t, tc, texture[1], CUBE;
TXB t, tc, texture[2], 3D;
MUL t, t, tint;
LRP t, tint.w, t, fragment.color;
CMP t, t, t, tint;
KIL t;
MOV_SAT result.color, t;
END
