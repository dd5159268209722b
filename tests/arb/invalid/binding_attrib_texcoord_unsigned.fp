!!ARBfp1.0
ATTRIB a = fragment.texcoord[4294967295];
END
# expect: line 2: invalid texture coordinate
