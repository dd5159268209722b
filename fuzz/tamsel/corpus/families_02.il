il_cs_2_0
mov r0, r1_x2
mov r0, r1_divcomp(y)
mov r0, cb0[al+1]
mov r0, x0[r2.y+1]
mov x0[3], r1
mov r[a0.x+1], r1
mov r0, r[r1.y+2]
mov r0, c[4][2]
mov r0, vface
mov r0, v0
mov oDepth, r0
def c0, 1.0, 2.0, 3.0, 4.0
defb b0, 1
dadd r0, r1, r2
dmad r0, r1, r2, r3
dmov r0, r1
ftoi r0, r1
itof r0, r1
imad r0, r1, r2, r3
ishl r0, r1, r2
udiv r0, r1, r2
i64add r0, r1, r2
dp3_ieee r0, r1, r2
sincos r0, r1
nrm_nrm4 r0, r1
nrm_nrm3 r0, r1
log_zeroop(fltmax) r0, r1
lds_read_add_id(1) r0, r1, r2
lds_read_cmp_xchg_id(1) r0, r1, r2, r3
gds_add_id(0) r0, r1
end
