#version 400
// Double-precision world positions, rebased before the float transform.
in dvec3 position;
uniform dvec3 origin;
uniform mat4 viewProjection;
out float distanceToOrigin;

void main()
{
    dvec3 local = position - origin;
    double d = length(local);
    distanceToOrigin = float(d);
    gl_Position = viewProjection * vec4(vec3(local), 1.0);
}
