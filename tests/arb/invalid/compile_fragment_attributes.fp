!!ARBfp1.0
# expect: line 24: too many fragment attributes
# 18 fragment attributes, one less with fog.
OPTION ARB_fog_exp;
ATTRIB a0 = fragment.texcoord[0];
ATTRIB a1 = fragment.texcoord[1];
ATTRIB a2 = fragment.texcoord[2];
ATTRIB a3 = fragment.texcoord[3];
ATTRIB a4 = fragment.texcoord[4];
ATTRIB a5 = fragment.texcoord[5];
ATTRIB a6 = fragment.texcoord[6];
ATTRIB a7 = fragment.texcoord[7];
ATTRIB a8 = fragment.texcoord[8];
ATTRIB a9 = fragment.texcoord[9];
ATTRIB a10 = fragment.texcoord[10];
ATTRIB a11 = fragment.texcoord[11];
ATTRIB a12 = fragment.texcoord[12];
ATTRIB a13 = fragment.texcoord[13];
ATTRIB a14 = fragment.texcoord[14];
ATTRIB a15 = fragment.texcoord[15];
ATTRIB c0 = fragment.color.primary;
ATTRIB c1 = fragment.color.secondary;
MOV result.color, c0;
END
