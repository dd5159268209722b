il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
dcl_raw_uav_id(1)
dcl_uav_id(2)_type(2d)_fmtx(uint)
dcl_uav_id(3)_type(1darray)_fmtx(uint)
dcl_literal l0, 2, 7, 0, 0
iand r0, v0, l0.y
ishl r1.x, r0.x, l0.x
uav_read_add_id(1) r2.x, r1.x, r0.y
uav_read_cmp_xchg_id(1) r2.y, r1.x, r0.y, r0.z
uav_read_cmp_xchg_id(2) r2.z, r0.xy, r0.w, r0.z
uav_read_cmp_xchg_id(2) r2.w, r0.xy, r0.z, r0.x
uav_cmp_id(3) r0.xy, r2.w, r0.y
uav_load_id(2) r3.x, r0.xy
uav_load_id(3) r4.x, r0.xy
iadd r2.w, r3.x, r2.w
iadd r2.x, r4.x, r2.x
mov o0, r2
end
