#version 130
#if !defined __VERSION__
#error __VERSION__ not defined
#endif
#ifndef __LINE__
#error __LINE__ not defined
#endif
#ifndef __FILE__
#error __FILE__ not defined
#endif
#ifndef GL_FRAGMENT_PRECISION_HIGH
#error GL_FRAGMENT_PRECISION_HIGH not defined
#endif
#if defined(GL_core_profile) || defined(GL_compatibility_profile)
#error profile defined before 1.50
#endif
void main() { }
