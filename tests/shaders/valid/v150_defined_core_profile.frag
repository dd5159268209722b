#version 150
#ifndef GL_core_profile
#error GL_core_profile not defined
#endif
#ifdef GL_compatibility_profile
#error GL_compatibility_profile defined in a core shader
#endif
out vec4 color;
void main() { color = vec4(1.0); }
