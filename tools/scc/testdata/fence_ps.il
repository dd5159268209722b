il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
dcl_raw_uav_id(1)
dcl_uav_id(2)_type(2d)_fmtx(uint)
dcl_literal l0, 2, 255, 0, 0
iand r0, v0, l0.y
ishl r1.x, r0.x, l0.x
uav_raw_store_id(1) mem.x, r1.x, r0.y
fence_memory
uav_raw_load_id(1) r2.x, r1.x
uav_read_add_id(1) r2.y, r1.x, r0.z
fence_memory
uav_read_umax_id(2) r3.x, r0.xy, r0.w
fence_threads_memory
uav_load_id(2) r2.z, r0.xy
uav_raw_load_id(1) r2.w, r1.x
iadd r2.w, r2.w, r3.x
mov o0, r2
end
