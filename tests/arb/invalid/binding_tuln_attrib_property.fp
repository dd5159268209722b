!!ARBfp1.0
PARAM p = state.tuln.attrib.normal;
END
# arbc: --switch internal-bindings
# expect: line 2: invalid tuln attrib property
