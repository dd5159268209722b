// A long else-if chain: deeper than a 200-entry parser stack allows.
uniform int mode;
void main()
{
    vec3 c;
    if (mode == 0) c = vec3(0.0);
    else if (mode == 1) c = vec3(0.1);
    else if (mode == 2) c = vec3(0.2);
    else if (mode == 3) c = vec3(0.3);
    else if (mode == 4) c = vec3(0.4);
    else if (mode == 5) c = vec3(0.5);
    else if (mode == 6) c = vec3(0.6);
    else if (mode == 7) c = vec3(0.7);
    else if (mode == 8) c = vec3(0.8);
    else if (mode == 9) c = vec3(0.9);
    else if (mode == 10) c = vec3(1.0, 0.0, 0.0);
    else if (mode == 11) c = vec3(0.0, 1.0, 0.0);
    else if (mode == 12) c = vec3(0.0, 0.0, 1.0);
    else if (mode == 13) c = vec3(1.0, 1.0, 0.0);
    else if (mode == 14) c = vec3(1.0, 0.0, 1.0);
    else if (mode == 15) c = vec3(0.0, 1.0, 1.0);
    else if (mode == 16) c = vec3(0.5, 0.0, 0.0);
    else if (mode == 17) c = vec3(0.0, 0.5, 0.0);
    else if (mode == 18) c = vec3(0.0, 0.0, 0.5);
    else if (mode == 19) c = vec3(0.5, 0.5, 0.0);
    else if (mode == 20) c = vec3(0.5, 0.0, 0.5);
    else if (mode == 21) c = vec3(0.0, 0.5, 0.5);
    else if (mode == 22) c = vec3(0.25);
    else if (mode == 23) c = vec3(0.75);
    else if (mode == 24) c = vec3(0.125);
    else if (mode == 25) c = vec3(0.375);
    else if (mode == 26) c = vec3(0.625);
    else if (mode == 27) c = vec3(0.875);
    else c = vec3(1.0);
    gl_FragColor = vec4(c, 1.0);
}
