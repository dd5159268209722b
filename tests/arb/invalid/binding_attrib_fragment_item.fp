!!ARBfp1.0
ATTRIB a = fragment.normal;
END
# expect: line 2: invalid fragment attribute binding item
