 #version 400
double d = 1.5lf; dmat3 m; float f = .5e-3f;
v.xyz; a..b; @ $
