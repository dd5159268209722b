#version 330
// gl_InstanceID is a value the hardware hands over in a fixed register: it
// must be read there, not from a register the allocator shares with an
// attribute.
layout(location = 0) in vec4 position;
layout(location = 1) in vec4 offset;
flat out int instance;
out vec4 shifted;

void main()
{
    instance = gl_InstanceID * 3 + 1;
    shifted = offset * float(gl_InstanceID);
    gl_Position = position + offset;
}
