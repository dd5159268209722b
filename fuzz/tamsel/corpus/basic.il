il_ps_2_0
mov r0.xy, r1.yx_neg(r)
mad_ieee r0, r1, r2, r3
end
