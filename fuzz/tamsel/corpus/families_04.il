il_cs_2_0
dcl_raw_uav_id(1)
dcl_typeless_uav_id(1)_stride(16)_length(64)_access(read_only)
dcl_typed_uav_id(1)_type(2d)_fmtx(float)
dcl_struct_uav_id(1) 16
dcl_lds_id(1) 256
fence_threads_lds
dcl_max_thread_per_group 256
hs_cp_phase
endphase
dcl_ts_domain_tri
dcl_ts_partition_integer
dcl_ts_output_primitive_triangle_cw
dcl_num_icp 3
dcl_indexed_temp_array x0[4]
loop_rep r0
breakc_relop(ne) r0, r1
continue
ret_dyn
discard_logicalz r0
emit
cut
dcl_stream 0
cut_stream 0
mdef(1)_out(1)_in(1)
mcall(1) (r0), (r1)
mov_prec(x) r0, r1
dcl_global_flags refactoringallowed|enabledoubleops
dcl_semaphore_id(1)_signed
dcl_function_body 1
fcall 1, 2
end
