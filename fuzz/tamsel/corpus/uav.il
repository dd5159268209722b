il_cs_2_0
dcl_arena_uav_id(3)
uav_add_b64_id(1) r0, r1
whileloop_unroll(0)
endloop
end
