il_cs_2_0
kill r0
dcl_function_table = {1, 2}
bfi r0, r1, r2, r3
dcl_vprim
semaphore_signal_id(2)
end
