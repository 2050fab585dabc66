vs.1.1
dcl_position v0
dcl_texcoord0 v7
m4x4 oPos, v0, c4
mov oT0.xy, v7
mov r0, c[a0.x + 8]
