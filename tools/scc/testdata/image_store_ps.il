il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_output_generic o0
dcl_uav_id(3)_type(2darray)_fmtx(float)
dcl_uav_id(4)_type(3d)_fmtx(uint)
dcl_literal l0, 15, 0, 0, 0
ftoi r0, v0
iand r0, r0, l0.x
uav_store_id(3) r0.xyz, v0
uav_load_id(4) r1, r0.xyz
uav_load_id(3) r2.xy, r0.xyz
mov r1.zw, r2.yyxy
mov o0, r1
end
