#version 130
void main() { float a[all(equal(ivec2(1), ivec2(1))) ? 1 : -1]; gl_FragColor = vec4(1.0); }
