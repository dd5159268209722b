#version 120
#extension GL_EXT_bindable_uniform : enable
bindable uniform vec4 colours[4];
void main() { gl_FragColor = colours[1]; }
