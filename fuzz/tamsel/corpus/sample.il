il_ps_2_0
sample_resource(0)_sampler(0)_aoffimmi(-1, 2, 0.5) r0, r1
def c0, 1, 2.5, .01, -3
mov r1, c[a0.x+2]
mov x0[r2.y+1], r1
;comment
end
