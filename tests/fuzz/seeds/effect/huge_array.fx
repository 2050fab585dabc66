struct S { float4 m[65536]; };
S a[65536];
technique t { pass p { } }
