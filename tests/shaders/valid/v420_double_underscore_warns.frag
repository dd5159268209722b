#version 420
// From 4.20 a name with two underscores is reserved, not an error.
float my__value = 1.0;
out vec4 color;
void main() { color = vec4(my__value); }
