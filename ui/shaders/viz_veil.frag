#version 440
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

// The block every scene shares, member for member: one set of properties drives any scene.
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float level;
    float pulse;
    float time;
    float ease;
    vec4 b0;
    vec4 b1;
    vec4 b2;
    vec4 b3;
    vec4 base;
    vec4 a1;
    vec4 a2;
    vec4 a3;
    float aspect;
};

// A smoothstep that also falls when e0 > e1 (the built-in leaves that case undefined).
float sstep(float e0, float e1, float x)
{
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The shorter side spans -1..1, so circles stay circles.
vec2 centred()
{
    vec2 p = 2.0 * qt_TexCoord0 - vec2(1.0);
    if (aspect >= 1.0)
        p.x *= aspect;
    else
        p.y *= 1.0 / max(aspect, 0.01);
    return p;
}

vec2 turn(vec2 p, float w)
{
    float c = cos(w);
    float s = sin(w);
    return vec2(p.x * c + p.y * s, -p.x * s + p.y * c);
}

float pick4(vec4 v, int k)
{
    if (k == 0) return v.x;
    if (k == 1) return v.y;
    if (k == 2) return v.z;
    return v.w;
}

float bandAt(int i)
{
    int k = i - 4 * (i / 4);
    if (i < 4) return pick4(b0, k);
    if (i < 8) return pick4(b1, k);
    if (i < 12) return pick4(b2, k);
    return pick4(b3, k);
}

// The spectrum read as a smooth curve over 0..15.
float bandSmooth(float t)
{
    float fi = floor(t);
    int i = int(fi);
    int n = int(min(fi + 1.0, 15.0));
    return mix(bandAt(i), bandAt(n), t - fi);
}

float lowE() { return (b0.x + b0.y + b0.z + b0.w) / 4.0; }
float midE() { return (b1.x + b1.y + b1.z + b1.w + b2.x + b2.y + b2.z + b2.w) / 8.0; }
float highE() { return (b3.x + b3.y + b3.z + b3.w) / 4.0; }

// 0 to the right, 1 to the left, the same above and below the axis.
float angleMeasure(vec2 p)
{
    float t01 = (atan(p.y, p.x) + 3.1415927) / 6.2831853;
    return abs(2.0 * t01 - 1.0);
}

vec3 ramp(float m)
{
    vec3 c = mix(a1.rgb, a2.rgb, sstep(0.0, 0.55, m));
    return mix(c, a3.rgb, sstep(0.45, 1.0, m));
}

float lamp(vec2 p, vec2 at, float radius)
{
    return sstep(radius, 0.0, length(p - at));
}

// Three soft lamps drifting over the ground, one each for the low, middle and high bands.
void main()
{
    vec2 p = centred();
    float lo = lowE();
    float mid = midE();
    float hi = highE();
    float t = time * 0.13 * ease;
    vec2 p1 = 0.34 * vec2(sin(0.9 * t), cos(0.61 * t));
    vec2 p2 = 0.4 * vec2(sin(0.53 * t + 2.1), cos(0.87 * t + 1.3));
    vec2 p3 = 0.3 * vec2(sin(1.13 * t + 4.2), cos(0.47 * t + 3.7));
    float g = 1.0 + 0.28 * pulse;
    float l1 = lamp(p, p1, (0.44 + 0.34 * lo) * g);
    float l2 = lamp(p, p2, (0.38 + 0.3 * mid) * g);
    float l3 = lamp(p, p3, (0.32 + 0.26 * hi) * g);
    vec3 col = base.rgb + a1.rgb * l1 * l1 * (0.2 + 0.8 * lo) + a2.rgb * l2 * l2 * (0.18 + 0.72 * mid)
             + a3.rgb * l3 * l3 * (0.16 + 0.64 * hi);
    col = col * (0.72 + 0.38 * level);
    fragColor = vec4(col, 1.0) * qt_Opacity;
}
