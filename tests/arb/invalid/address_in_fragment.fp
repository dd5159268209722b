!!ARBfp1.0
ADDRESS a0;
END
# expect: line 2: internal error
