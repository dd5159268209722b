#version 130
const bool b = all(equal(vec2(1.0), vec2(1.0)));
void main() { float a[b ? 1 : 2]; gl_FragColor = vec4(1.0); }
