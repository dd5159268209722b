#version 120
// ?: of two void calls runs one of them.
uniform bool b;
void f() { gl_FragColor = vec4(1.0); }
void g() { gl_FragColor = vec4(0.0); }
void main() { b ? f() : g(); }
