!!ARBfp1.0
OPTION ZEV_random_access_target;
TEMP i, f;
FTOI i, fragment.texcoord[0];
ITOF f, i;
MOV result.color, f;
END
