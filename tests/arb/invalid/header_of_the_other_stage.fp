!!ARBvp1.0
END
# expect: line 1: invalid header
