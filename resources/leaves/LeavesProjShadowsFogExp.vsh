vs.1.1
; Swaying leaves: four travelling sine waves move each vertex; projected shadow coordinates, exponential fog.
; c0 (0, 0.5, 1, 2)          c1.x wave time            c4-c7 world x view x projection
; c8 sine series coefficients c10.x range fix-up         c11-c13 distortion along x, y, z
; c14, c15 direction x, y     c16 wave speed            c17 (4, pi/2, pi, 2pi)
; c20 fog (start, end, 1 / (end - start), density)  c21-c24 world x view
; c25.x wave frequency        c26-c29 shadow projection
dcl_position v0
dcl_texcoord0 v7
dcl_texcoord1 v8

; phase of each wave (one per lane): direction x * x + direction y * y + time * speed
mul r0.xy, v0.xy, c25.x
mul r1, c14, r0.x
mad r1, c15, r0.y, r1
mov r2.x, c1.x
mad r1, c16, r2.x, r1
; its fractional part, two lanes at a time
frc r2.xy, r1.zwzw
frc r1.xy, r1
mov r1.zw, r2.xxxy
; angle = (phase * 1.07 - 0.5) * 2pi
mul r1, r1, c10.x
add r1, r1, -c0.y
mul r1, r1, c17.w
; sine by its series: a + k1 a^3 + k2 a^5 + k3 a^7 + k4 a^9
mul r2, r1, r1
mul r3, r2, r1
mul r4, r3, r2
mul r5, r4, r2
mul r6, r5, r2
mad r1, r3, c8.x, r1
mad r1, r4, c8.y, r1
mad r1, r5, c8.z, r1
mad r1, r6, c8.w, r1
; displacement: each axis a weighted sum of the four waves, times (1 - v)^2, so the vertices at
; v = 1 (the fixed end of a leaf) stay in place
dp4 r3.x, r1, c11
dp4 r3.y, r1, c12
dp4 r3.z, r1, c13
add r4.x, c0.z, -v7.y
mul r4.x, r4.x, r4.x
mad r5.xyz, r3.xyz, r4.x, v0.xyz
mov r5.w, v0.w
m4x4 oPos, r5, c4

; projected shadow coordinates of the displaced vertex: camera space, then the projection matrix
m4x4 r8, r5, c21
m4x4 r9, r8, c26
rcp r9.w, r9.w
mul oT1.xy, r9.xy, r9.w
mov oT0, v8
mov oT2, v8
mov oT3, v7

; fog by the camera distance of the vertex before it sways
m4x4 r10, v0, c21
dp3 r10.w, r10, r10
rsq r10.w, r10.w
rcp r10.w, r10.w
mul r11.x, r10.w, c20.w
exp r11.x, r11.x
rcp oFog.x, r11.x
