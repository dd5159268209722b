!!ARBfp1.0
OPTION ZEV_random_access_target;
# Every buffer-access form; the accessor takes 0 to 15.
TEMP r0, r1, r2;
MOV r1, fragment.texcoord[0];
MOV r2, fragment.texcoord[1];
UAV_LOAD r0, r1, accessor[0], 2D;
UAV_STORE r1, r2, accessor[1], 1D;
UAV_ADD r1, r2, accessor[2], 2D;
UAV_SUB r1, r2, accessor[3], 2D;
UAV_RSUB r1, r2, accessor[4], 2D;
UAV_AND r1, r2, accessor[5], 2D;
UAV_OR r1, r2, accessor[6], 2D;
UAV_XOR r1, r2, accessor[7], 2D;
UAV_MAX r1, r2, accessor[8], 2D;
UAV_MIN r1, r2, accessor[9], 2D;
UAV_UMAX r1, r2, accessor[10], 2D;
UAV_UMIN r1, r2, accessor[11], 2D;
UAV_CMP r1, r2, r0, accessor[12], 2D;
UAV_READ_ADD r0, r1, r2, accessor[13], 2D;
UAV_READ_SUB r0, r1, r2, accessor[14], 2D;
UAV_READ_RSUB r0, r1, r2, accessor[15], 2D;
UAV_READ_AND r0, r1, r2, accessor[0], 2D;
UAV_READ_OR r0, r1, r2, accessor[0], 2D;
UAV_READ_XOR r0, r1, r2, accessor[0], 2D;
UAV_READ_MAX r0, r1, r2, accessor[0], 2D;
UAV_READ_MIN r0, r1, r2, accessor[0], 2D;
UAV_READ_UMAX r0, r1, r2, accessor[0], 2D;
UAV_READ_UMIN r0, r1, r2, accessor[0], 2D;
UAV_READ_XCHG r0, r1, r2, accessor[0], 2D;
UAV_READ_CMP_XCHG r0, r1, r2, r0, accessor[0], 2D;
ITOF r0, r0;
FTOI r0, r0;
TMS r0, r1, texture[0], r2.x;
BUF r0, r1, buffer[15];
MOV result.color, r0;
END
