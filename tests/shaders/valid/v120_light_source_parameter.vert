#version 120
// A parameter of a built-in structure type: one element, not the array.
vec4 shade(gl_LightSourceParameters l) { return l.diffuse * l.spotCosCutoff; }
void main() { gl_FrontColor = shade(gl_LightSource[0]); gl_Position = ftransform(); }
