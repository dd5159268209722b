!!ARBfp1.0
# expect: line 9: multiple targets on texture context
# Texture unit 16 and buffer 0 would share one resource id.
OPTION ZEV_random_access_target;
TEMP R0, R1;
TEX R0, fragment.texcoord[0], texture[16], 2D;
BUF R1, R0, buffer[0];
MOV result.color, R1;
END
