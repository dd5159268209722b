il_ps_2_0
dcl_input_generic_interp(linear) v1
dcl_input_generic_interp(linear) v2
dcl_output_generic o0
dcl_literal l0, 0x00000000, 0x3F800000, 0x3F000000, 0x41000000
dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)
dp3_ieee r0.x___, v1, v1
rsq_zeroop(infinity) r0.x___, r0.x
mul_ieee r0.xyz_, v1, r0.x
dp3_ieee r1.x___, r0, cb0[0]
max_ieee r1.x___, r1.x, l0.x
sample_resource(0)_sampler(0) r2, v2
mad_ieee r3.xyz_, r2, r1.x, cb0[1]
if_logicalnz r1.x
    mul_ieee r3.xyz_, r3, l0.z
endif
mov r3.___w, l0.y
mov o0, r3
end
