il_ps_2_0
dcl_input_generic_interp(linear) v0
dcl_resource_id(0)_type(cubemap)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)
dcl_output_generic o0
sample_l_resource(0)_sampler(0) r0, v0, v0.w
mov o0, r0
end
