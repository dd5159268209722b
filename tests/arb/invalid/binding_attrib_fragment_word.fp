!!ARBfp1.0
ATTRIB a = vertex.color;
END
# expect: line 2: invalid fragment attribute binding
