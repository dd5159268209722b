!!ARBfp1.0
# Missing components default to 0, 0, 1 with a warning, not an error.
PARAM c = { 1, 2 };
END
