// D3DX maths: vectors, matrices, quaternions, planes and colours. Row vectors (v' = v * M),
// left-handed, translation in row 4. Everything is computed in single precision with the
// documented formulas, so results match the platform's to the last few bits.
#pragma once

#include <cmath>

#include <d3d9.h>

// These constants and the two conversion macros stay in single precision for FLOAT and integer
// arguments, so an angle of 180 becomes about 3.1415927 radians. A double argument makes the
// result double. The angle functions further down take radians, so degrees must pass through
// D3DXToRadian first.
#define D3DX_PI ((FLOAT)3.141592654f)
#define D3DX_1BYPI ((FLOAT)0.318309886f)
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
#define D3DXToDegree(radian) ((radian) * (180.0f / D3DX_PI))

struct D3DXMATRIX;
struct D3DXQUATERNION;

// The two floats lie side by side with nothing before them, and the pointer conversions below
// depend on that. Adding, reordering or inserting members would change what array-style access and
// raw copies see.
struct D3DXVECTOR2 {
  FLOAT x, y;

  // Being defaulted, this leaves a plain local "D3DXVECTOR2 v;" with indeterminate contents, while
  // "D3DXVECTOR2()" gives zeros. The same holds for the other types here with a defaulted
  // constructor.
  D3DXVECTOR2() = default;
  // Reads two consecutive floats without a null check. It is not explicit, so a float pointer can
  // be passed directly where a vector is expected.
  D3DXVECTOR2(const FLOAT* f) : x(f[0]), y(f[1]) {}
  D3DXVECTOR2(FLOAT fx, FLOAT fy) : x(fx), y(fy) {}

  // Points at the vector's own storage, so v[1] reads or writes y, and the pointer is good only
  // while the vector lives. There is no range check.
  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR2& operator+=(const D3DXVECTOR2& v) {
    x += v.x;
    y += v.y;
    return *this;
  }
  D3DXVECTOR2& operator-=(const D3DXVECTOR2& v) {
    x -= v.x;
    y -= v.y;
    return *this;
  }
  D3DXVECTOR2& operator*=(FLOAT f) {
    x *= f;
    y *= f;
    return *this;
  }
  // One division and two multiplications stand in for two divisions, so the last bit can differ
  // from dividing each component. Nothing stops f being 0: (0, 3) / 0 becomes (NaN, infinity),
  // because 0 times infinity is NaN.
  D3DXVECTOR2& operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    return *this;
  }

  D3DXVECTOR2 operator+() const { return *this; }
  D3DXVECTOR2 operator-() const { return D3DXVECTOR2(-x, -y); }
  D3DXVECTOR2 operator+(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x + v.x, y + v.y); }
  D3DXVECTOR2 operator-(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x - v.x, y - v.y); }
  D3DXVECTOR2 operator*(FLOAT f) const { return D3DXVECTOR2(x * f, y * f); }
  D3DXVECTOR2 operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR2(x * inv, y * inv);
  }
  friend D3DXVECTOR2 operator*(FLOAT f, const D3DXVECTOR2& v) { return D3DXVECTOR2(f * v.x, f * v.y); }

  // An exact comparison with no tolerance, so values reached by different arithmetic can differ in
  // the last bit. 0.0f equals -0.0f, and a vector holding NaN is unequal even to itself.
  bool operator==(const D3DXVECTOR2& v) const { return x == v.x && y == v.y; }
  bool operator!=(const D3DXVECTOR2& v) const { return !(*this == v); }
};

// Adds behaviour but no data to D3DVECTOR, so it can be passed wherever the plain Direct3D
// structure is wanted and keeps the same size in vertex data. The members belong to the base,
// which is why the constructors assign them in the body instead of an initialiser list.
struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() = default;
  D3DXVECTOR3(const FLOAT* f) {
    x = f[0];
    y = f[1];
    z = f[2];
  }
  // Lets a plain D3DVECTOR, such as a member of a Direct3D structure, enter the arithmetic below
  // without a cast.
  D3DXVECTOR3(const D3DVECTOR& v) {
    x = v.x;
    y = v.y;
    z = v.z;
  }
  D3DXVECTOR3(FLOAT fx, FLOAT fy, FLOAT fz) {
    x = fx;
    y = fy;
    z = fz;
  }

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR3& operator+=(const D3DXVECTOR3& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  D3DXVECTOR3& operator-=(const D3DXVECTOR3& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }
  D3DXVECTOR3& operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    return *this;
  }
  // Uses the reciprocal in the same way as the 2D vector, with the same results for a zero
  // divisor.
  D3DXVECTOR3& operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    return *this;
  }

  D3DXVECTOR3 operator+() const { return *this; }
  D3DXVECTOR3 operator-() const { return D3DXVECTOR3(-x, -y, -z); }
  D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x + v.x, y + v.y, z + v.z); }
  D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x - v.x, y - v.y, z - v.z); }
  D3DXVECTOR3 operator*(FLOAT f) const { return D3DXVECTOR3(x * f, y * f, z * f); }
  D3DXVECTOR3 operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR3(x * inv, y * inv, z * inv);
  }
  friend D3DXVECTOR3 operator*(FLOAT f, const D3DXVECTOR3& v) {
    return D3DXVECTOR3(f * v.x, f * v.y, f * v.z);
  }

  bool operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const D3DXVECTOR3& v) const { return !(*this == v); }
};

// Under the row-vector convention w decides how much of a matrix's fourth row is added: 1 makes
// the vector a point that translation moves, 0 a direction that it leaves alone.
struct D3DXVECTOR4 {
  FLOAT x, y, z, w;

  D3DXVECTOR4() = default;
  D3DXVECTOR4(const FLOAT* f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
  // The caller chooses w here because a D3DVECTOR does not say whether it is a point or a
  // direction.
  D3DXVECTOR4(const D3DVECTOR& v, FLOAT fw) : x(v.x), y(v.y), z(v.z), w(fw) {}
  D3DXVECTOR4(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR4& operator+=(const D3DXVECTOR4& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    w += v.w;
    return *this;
  }
  D3DXVECTOR4& operator-=(const D3DXVECTOR4& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    w -= v.w;
    return *this;
  }
  D3DXVECTOR4& operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
  }
  // Divides w along with the rest. Dividing a transformed point by its own w is the perspective
  // divide, but the argument is taken by value, so passing v.w stays correct even though w itself
  // is overwritten.
  D3DXVECTOR4& operator/=(FLOAT f) {
    FLOAT inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    return *this;
  }

  D3DXVECTOR4 operator+() const { return *this; }
  D3DXVECTOR4 operator-() const { return D3DXVECTOR4(-x, -y, -z, -w); }
  D3DXVECTOR4 operator+(const D3DXVECTOR4& v) const {
    return D3DXVECTOR4(x + v.x, y + v.y, z + v.z, w + v.w);
  }
  D3DXVECTOR4 operator-(const D3DXVECTOR4& v) const {
    return D3DXVECTOR4(x - v.x, y - v.y, z - v.z, w - v.w);
  }
  D3DXVECTOR4 operator*(FLOAT f) const { return D3DXVECTOR4(x * f, y * f, z * f, w * f); }
  D3DXVECTOR4 operator/(FLOAT f) const {
    FLOAT inv = 1.0f / f;
    return D3DXVECTOR4(x * inv, y * inv, z * inv, w * inv);
  }
  friend D3DXVECTOR4 operator*(FLOAT f, const D3DXVECTOR4& v) {
    return D3DXVECTOR4(f * v.x, f * v.y, f * v.z, f * v.w);
  }

  bool operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
  bool operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }
};

// Sixteen floats stored row by row from _11, reachable by name, as m[row][col] or as a flat array.
// With row vectors, the translation sits in _41, _42 and _43, which are flat indices 12 to 14.
struct D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() = default;
  // Needs sixteen readable floats in row order. A column-order matrix copied this way comes out
  // transposed.
  D3DXMATRIX(const FLOAT* f) { std::memcpy(&_11, f, sizeof(D3DMATRIX)); }
  D3DXMATRIX(const D3DMATRIX& mat) { std::memcpy(&_11, &mat, sizeof(D3DMATRIX)); }
  // The arguments run along the rows, so a translation goes in the thirteenth to fifteenth
  // positions, not in every fourth one.
  D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
             FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44) {
    _11 = f11;
    _12 = f12;
    _13 = f13;
    _14 = f14;
    _21 = f21;
    _22 = f22;
    _23 = f23;
    _24 = f24;
    _31 = f31;
    _32 = f32;
    _33 = f33;
    _34 = f34;
    _41 = f41;
    _42 = f42;
    _43 = f43;
    _44 = f44;
  }

  // Indices count from 0 while the member names count from 1: (3, 0) is _41. Neither index is
  // checked.
  FLOAT& operator()(UINT row, UINT col) { return m[row][col]; }
  FLOAT operator()(UINT row, UINT col) const { return m[row][col]; }

  operator FLOAT*() { return &_11; }
  operator const FLOAT*() const { return &_11; }

  // Only declared here, because the body calls D3DXMatrixMultiply, which is declared further down.
  // The definition follows that declaration.
  D3DXMATRIX& operator*=(const D3DXMATRIX& mat);
  // Each element is read and written at the same index, so adding a matrix to itself simply
  // doubles it.
  D3DXMATRIX& operator+=(const D3DXMATRIX& mat) {
    for (int i = 0; i < 16; ++i) (&_11)[i] += (&mat._11)[i];
    return *this;
  }
  D3DXMATRIX& operator-=(const D3DXMATRIX& mat) {
    for (int i = 0; i < 16; ++i) (&_11)[i] -= (&mat._11)[i];
    return *this;
  }
  D3DXMATRIX& operator*=(FLOAT f) {
    for (int i = 0; i < 16; ++i) (&_11)[i] *= f;
    return *this;
  }
  // The FLOAT argument selects the scalar overload, not the matrix product. Dividing the identity
  // by 0 gives infinity on the diagonal and NaN elsewhere.
  D3DXMATRIX& operator/=(FLOAT f) { return *this *= 1.0f / f; }

  D3DXMATRIX operator+() const { return *this; }
  D3DXMATRIX operator-() const { return *this * -1.0f; }
  // Applies this matrix first and mat second, so world * view * projection reads from left to
  // right. The order matters, since matrix products do not commute.
  D3DXMATRIX operator*(const D3DXMATRIX& mat) const;
  D3DXMATRIX operator+(const D3DXMATRIX& mat) const {
    D3DXMATRIX r(*this);
    return r += mat;
  }
  D3DXMATRIX operator-(const D3DXMATRIX& mat) const {
    D3DXMATRIX r(*this);
    return r -= mat;
  }
  D3DXMATRIX operator*(FLOAT f) const {
    D3DXMATRIX r(*this);
    return r *= f;
  }
  D3DXMATRIX operator/(FLOAT f) const {
    D3DXMATRIX r(*this);
    return r /= f;
  }
  friend D3DXMATRIX operator*(FLOAT f, const D3DXMATRIX& mat) { return mat * f; }

  // Compares bytes, unlike the vector types: 0.0f and -0.0f count as different, and NaNs with the
  // same bits count as equal. Negating the identity turns its zeros into -0.0f, so the result
  // differs from a matrix written out with -1 and plain zeros.
  bool operator==(const D3DXMATRIX& mat) const { return std::memcmp(&_11, &mat._11, sizeof(D3DMATRIX)) == 0; }
  bool operator!=(const D3DXMATRIX& mat) const { return !(*this == mat); }
};
typedef D3DXMATRIX* LPD3DXMATRIX;

// The vector part is x, y, z and the scalar part is w, stored last, so no rotation is (0, 0, 0,
// 1), not (1, 0, 0, 0). Code that keeps the scalar first has to reorder it.
struct D3DXQUATERNION {
  FLOAT x, y, z, w;

  D3DXQUATERNION() = default;
  D3DXQUATERNION(const FLOAT* f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
  D3DXQUATERNION(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXQUATERNION& operator+=(const D3DXQUATERNION& q) {
    x += q.x;
    y += q.y;
    z += q.z;
    w += q.w;
    return *this;
  }
  D3DXQUATERNION& operator-=(const D3DXQUATERNION& q) {
    x -= q.x;
    y -= q.y;
    z -= q.z;
    w -= q.w;
    return *this;
  }
  // Declared ahead of its body for the same reason as the matrix product: it needs
  // D3DXQuaternionMultiply.
  D3DXQUATERNION& operator*=(const D3DXQUATERNION& q);
  D3DXQUATERNION& operator*=(FLOAT f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
  }
  D3DXQUATERNION& operator/=(FLOAT f) { return *this *= 1.0f / f; }

  D3DXQUATERNION operator+() const { return *this; }
  // Flips all four components, which describes the same rotation again. To turn the other way, use
  // D3DXQuaternionConjugate or D3DXQuaternionInverse.
  D3DXQUATERNION operator-() const { return D3DXQUATERNION(-x, -y, -z, -w); }
  D3DXQUATERNION operator+(const D3DXQUATERNION& q) const {
    return D3DXQUATERNION(x + q.x, y + q.y, z + q.z, w + q.w);
  }
  D3DXQUATERNION operator-(const D3DXQUATERNION& q) const {
    return D3DXQUATERNION(x - q.x, y - q.y, z - q.z, w - q.w);
  }
  // The left operand's rotation happens first, as with matrices, so a chain of quaternions is
  // written in the same order as the matching chain of matrices.
  D3DXQUATERNION operator*(const D3DXQUATERNION& q) const;
  D3DXQUATERNION operator*(FLOAT f) const { return D3DXQUATERNION(x * f, y * f, z * f, w * f); }
  D3DXQUATERNION operator/(FLOAT f) const { return *this * (1.0f / f); }
  friend D3DXQUATERNION operator*(FLOAT f, const D3DXQUATERNION& q) { return q * f; }

  // Compares components, not rotations: q and -q turn a vector identically but are unequal here.
  bool operator==(const D3DXQUATERNION& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
  bool operator!=(const D3DXQUATERNION& q) const { return !(*this == q); }
};

// a*x + b*y + c*z + d = 0.
struct D3DXPLANE {
  // The normal is (a, b, c) and d places the plane along it. The plane y = 5 is (0, 1, 0, -5): the
  // point (0, 8, 0) gives 8 - 5 = 3, on the side the normal faces.
  FLOAT a, b, c, d;

  D3DXPLANE() = default;
  D3DXPLANE(const FLOAT* f) : a(f[0]), b(f[1]), c(f[2]), d(f[3]) {}
  D3DXPLANE(FLOAT fa, FLOAT fb, FLOAT fc, FLOAT fd) : a(fa), b(fb), c(fc), d(fd) {}

  operator FLOAT*() { return &a; }
  operator const FLOAT*() const { return &a; }

  // Scales d with the normal, so for a nonzero f the plane stays where it is. Dot results scale by
  // f too, and a negative f swaps the front and back sides.
  D3DXPLANE& operator*=(FLOAT f) {
    a *= f;
    b *= f;
    c *= f;
    d *= f;
    return *this;
  }
  D3DXPLANE& operator/=(FLOAT f) { return *this *= 1.0f / f; }

  D3DXPLANE operator+() const { return *this; }
  D3DXPLANE operator-() const { return D3DXPLANE(-a, -b, -c, -d); }
  D3DXPLANE operator*(FLOAT f) const { return D3DXPLANE(a * f, b * f, c * f, d * f); }
  D3DXPLANE operator/(FLOAT f) const { return *this * (1.0f / f); }
  friend D3DXPLANE operator*(FLOAT f, const D3DXPLANE& p) { return p * f; }

  // Compares coefficients, so (0, 1, 0, -5) and (0, 2, 0, -10) are unequal although they describe
  // the same plane.
  bool operator==(const D3DXPLANE& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
  bool operator!=(const D3DXPLANE& p) const { return !(*this == p); }
};

// Colour channels as floats, nominally 0..1. Converting to a DWORD clamps and packs as ARGB.
struct D3DXCOLOR {
  // The order in memory is r, g, b, a, while the packed DWORD has alpha in its top byte. The casts
  // to D3DCOLORVALUE further down rely on this order matching that structure.
  FLOAT r, g, b, a;

  D3DXCOLOR() = default;
  // Each byte is divided by 255, so 0xFF804000 gives r = 128/255 (about 0.502), g = 64/255 (about
  // 0.251), b = 0 and a = 1. A value written without its top byte, such as 0x804000, has alpha 0
  // and is fully transparent.
  D3DXCOLOR(DWORD argb)
      : r(((argb >> 16) & 0xFF) * (1.0f / 255.0f)),
        g(((argb >> 8) & 0xFF) * (1.0f / 255.0f)),
        b((argb & 0xFF) * (1.0f / 255.0f)),
        a(((argb >> 24) & 0xFF) * (1.0f / 255.0f)) {}
  D3DXCOLOR(const FLOAT* f) : r(f[0]), g(f[1]), b(f[2]), a(f[3]) {}
  D3DXCOLOR(const D3DCOLORVALUE& c) : r(c.r), g(c.g), b(c.b), a(c.a) {}
  D3DXCOLOR(FLOAT fr, FLOAT fg, FLOAT fb, FLOAT fa) : r(fr), g(fg), b(fb), a(fa) {}

  // Channel returns at most 255, so the shifted bytes cannot run into each other. (1, 0.5, 0, 1)
  // packs to 0xFFFF8000.
  operator DWORD() const { return (Channel(a) << 24) | (Channel(r) << 16) | (Channel(g) << 8) | Channel(b); }
  operator FLOAT*() { return &r; }
  operator const FLOAT*() const { return &r; }
  // These four conversions reinterpret the colour's own storage instead of copying it, so writing
  // through a non-const result changes this colour.
  operator D3DCOLORVALUE*() { return reinterpret_cast<D3DCOLORVALUE*>(&r); }
  operator const D3DCOLORVALUE*() const { return reinterpret_cast<const D3DCOLORVALUE*>(&r); }
  operator D3DCOLORVALUE&() { return *reinterpret_cast<D3DCOLORVALUE*>(&r); }
  operator const D3DCOLORVALUE&() const { return *reinterpret_cast<const D3DCOLORVALUE*>(&r); }

  // Colour arithmetic does not clamp and treats alpha like any other channel. Sums above 1 or
  // below 0 survive intermediate steps and are limited only on conversion to a DWORD; adding two
  // opaque colours gives alpha 2.
  D3DXCOLOR& operator+=(const D3DXCOLOR& c) {
    r += c.r;
    g += c.g;
    b += c.b;
    a += c.a;
    return *this;
  }
  D3DXCOLOR& operator-=(const D3DXCOLOR& c) {
    r -= c.r;
    g -= c.g;
    b -= c.b;
    a -= c.a;
    return *this;
  }
  D3DXCOLOR& operator*=(FLOAT f) {
    r *= f;
    g *= f;
    b *= f;
    a *= f;
    return *this;
  }
  D3DXCOLOR& operator/=(FLOAT f) { return *this *= 1.0f / f; }

  D3DXCOLOR operator+() const { return *this; }
  // Gives negative channels, which pack to 0. The inverted colour comes from D3DXColorNegative.
  D3DXCOLOR operator-() const { return D3DXCOLOR(-r, -g, -b, -a); }
  D3DXCOLOR operator+(const D3DXCOLOR& c) const { return D3DXCOLOR(r + c.r, g + c.g, b + c.b, a + c.a); }
  D3DXCOLOR operator-(const D3DXCOLOR& c) const { return D3DXCOLOR(r - c.r, g - c.g, b - c.b, a - c.a); }
  D3DXCOLOR operator*(FLOAT f) const { return D3DXCOLOR(r * f, g * f, b * f, a * f); }
  D3DXCOLOR operator/(FLOAT f) const { return *this * (1.0f / f); }
  friend D3DXCOLOR operator*(FLOAT f, const D3DXCOLOR& c) { return c * f; }

  bool operator==(const D3DXCOLOR& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const D3DXCOLOR& c) const { return !(*this == c); }

 private:
  // The limits are tested before the cast because converting a float outside the DWORD range is
  // undefined. Adding 0.5 rounds to nearest where a bare cast would truncate: 0.5 becomes 127.5 +
  // 0.5 = 128. A byte unpacked by the DWORD constructor therefore packs back to itself.
  static DWORD Channel(FLOAT f) {
    return f >= 1.0f ? 0xFFu : f <= 0.0f ? 0u : static_cast<DWORD>(f * 255.0f + 0.5f);
  }
};

// ---- 2D vectors ----
inline FLOAT D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }
// Skips the square root, which is enough for comparing lengths as long as the limit is squared
// too: a radius of 5 is tested against 25.
inline FLOAT D3DXVec2LengthSq(const D3DXVECTOR2* v) { return v->x * v->x + v->y * v->y; }
// Zero for perpendicular vectors, positive when they point broadly the same way. For unit vectors
// it is the cosine of the angle between them.
inline FLOAT D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->x + a->y * b->y; }
// z of the 3D cross product.
inline FLOAT D3DXVec2CCW(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->y - a->y * b->x; }
// The sum is complete in a temporary before out is written, so out may be either input. Returning
// out lets calls be nested as arguments; the other inline functions with an out parameter follow
// both rules.
inline D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *out = D3DXVECTOR2(a->x + b->x, a->y + b->y);
  return out;
}
inline D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *out = D3DXVECTOR2(a->x - b->x, a->y - b->y);
  return out;
}
// Works on each component separately, so the result need not be either input: (1, 5) and (3, 2)
// give (1, 2).
inline D3DXVECTOR2* D3DXVec2Minimize(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *out = D3DXVECTOR2(a->x < b->x ? a->x : b->x, a->y < b->y ? a->y : b->y);
  return out;
}
inline D3DXVECTOR2* D3DXVec2Maximize(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *out = D3DXVECTOR2(a->x > b->x ? a->x : b->x, a->y > b->y ? a->y : b->y);
  return out;
}
inline D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* out, const D3DXVECTOR2* v, FLOAT s) {
  *out = D3DXVECTOR2(v->x * s, v->y * s);
  return out;
}
// s is not clamped: 0 gives a, 1 gives b up to rounding, and values outside 0 to 1 run past the
// ends. From 2 to 10 with s = 0.25 gives 2 + 0.25 * 8 = 4.
inline D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b, FLOAT s) {
  *out = D3DXVECTOR2(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y));
  return out;
}
// A zero vector stays zero.
D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v);
// A cubic curve from v1 at s = 0 to v2 at s = 1; t1 and t2 are the tangents at those ends, not
// further points on the curve.
D3DXVECTOR2* D3DXVec2Hermite(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* t1,
                             const D3DXVECTOR2* v2, const D3DXVECTOR2* t2, FLOAT s);
// Runs from v1 at s = 0 to v2 at s = 1. The outer points v0 and v3 only shape the tangents, so a
// longer path is walked by sliding this four-point window along by one.
D3DXVECTOR2* D3DXVec2CatmullRom(D3DXVECTOR2* out, const D3DXVECTOR2* v0, const D3DXVECTOR2* v1,
                                const D3DXVECTOR2* v2, const D3DXVECTOR2* v3, FLOAT s);
// Computes v1 + f * (v2 - v1) + g * (v3 - v1). The point is inside the triangle when f and g are
// not negative and f + g is at most 1; f = g = 0 gives v1.
D3DXVECTOR2* D3DXVec2BaryCentric(D3DXVECTOR2* out, const D3DXVECTOR2* v1, const D3DXVECTOR2* v2,
                                 const D3DXVECTOR2* v3, FLOAT f, FLOAT g);
// (x, y, 0, 1) * M.
D3DXVECTOR4* D3DXVec2Transform(D3DXVECTOR4* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);
// (x, y, 0, 1) * M, divided by w.
D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);
// (x, y, 0, 0) * M.
D3DXVECTOR2* D3DXVec2TransformNormal(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);

// ---- 3D vectors ----
inline FLOAT D3DXVec3Length(const D3DXVECTOR3* v) {
  return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
}
inline FLOAT D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
// With a unit b this is the length of a's projection onto b, negative when a points away from it.
inline FLOAT D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z;
}
// The named temporary matters because each component needs inputs that an earlier write would have
// replaced if out were a or b. Swapping a and b flips the sign; x cross y gives z, and parallel
// vectors give zero.
inline D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  D3DXVECTOR3 r(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  *out = r;
  return out;
}
inline D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->x + b->x, a->y + b->y, a->z + b->z);
  return out;
}
inline D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->x - b->x, a->y - b->y, a->z - b->z);
  return out;
}
// Folding this and D3DXVec3Maximize over a set of points gives the two corners of its axis-aligned
// bounding box. Seed both with the first point, not with zero, or the box will always include the
// origin.
inline D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->x < b->x ? a->x : b->x, a->y < b->y ? a->y : b->y, a->z < b->z ? a->z : b->z);
  return out;
}
inline D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = D3DXVECTOR3(a->x > b->x ? a->x : b->x, a->y > b->y ? a->y : b->y, a->z > b->z ? a->z : b->z);
  return out;
}
inline D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, FLOAT s) {
  *out = D3DXVECTOR3(v->x * s, v->y * s, v->z * s);
  return out;
}
// Moves in a straight line, so blending two unit directions gives a shorter vector in between.
// Normalise the result when a direction is wanted.
inline D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b, FLOAT s) {
  *out = D3DXVECTOR3(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z));
  return out;
}
// A zero vector stays zero.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
D3DXVECTOR3* D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1,
                             const D3DXVECTOR3* v2, const D3DXVECTOR3* t2, FLOAT s);
// The curve covers only the span from v1 to v2; v0 and v3 are its neighbours on the path.
D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, FLOAT s);
D3DXVECTOR3* D3DXVec3BaryCentric(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                                 const D3DXVECTOR3* v3, FLOAT f, FLOAT g);
// (x, y, z, 1) * M.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// (x, y, z, 1) * M, divided by w.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// (x, y, z, 0) * M: no translation.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// n vectors; strides in bytes.
D3DXVECTOR4* D3DXVec3TransformArray(D3DXVECTOR4* out, UINT outStride, const D3DXVECTOR3* v, UINT vStride,
                                    const D3DXMATRIX* m, UINT n);
// The strides let positions be read from inside larger vertices: a position, normal and one
// texture coordinate pair take 12 + 12 + 8 = 32 bytes, so vStride would be 32. Each vector gets
// its own divide by w.
D3DXVECTOR3* D3DXVec3TransformCoordArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v, UINT vStride,
                                         const D3DXMATRIX* m, UINT n);
// Uses w = 0, so translation has no effect. For surface normals under non-uniform scaling, pass
// the inverse transpose of the point matrix to keep them perpendicular to the surface.
D3DXVECTOR3* D3DXVec3TransformNormalArray(D3DXVECTOR3* out, UINT outStride, const D3DXVECTOR3* v,
                                          UINT vStride, const D3DXMATRIX* m, UINT n);
// Object space to screen space through world * view * projection and the viewport; any matrix
// may be NULL (identity).
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);
// The inverse of D3DXVec3Project; NULL when the combined matrix is singular.
D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                               const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);

// ---- 4D vectors ----
inline FLOAT D3DXVec4Length(const D3DXVECTOR4* v) {
  return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w);
}
inline FLOAT D3DXVec4LengthSq(const D3DXVECTOR4* v) {
  return v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w;
}
// Includes w, so for two points with w = 1 the result is 1 more than their 3D dot product.
inline FLOAT D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
inline D3DXVECTOR4* D3DXVec4Add(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *out = D3DXVECTOR4(a->x + b->x, a->y + b->y, a->z + b->z, a->w + b->w);
  return out;
}
inline D3DXVECTOR4* D3DXVec4Subtract(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *out = D3DXVECTOR4(a->x - b->x, a->y - b->y, a->z - b->z, a->w - b->w);
  return out;
}
inline D3DXVECTOR4* D3DXVec4Minimize(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *out = D3DXVECTOR4(a->x < b->x ? a->x : b->x, a->y < b->y ? a->y : b->y, a->z < b->z ? a->z : b->z,
                     a->w < b->w ? a->w : b->w);
  return out;
}
inline D3DXVECTOR4* D3DXVec4Maximize(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *out = D3DXVECTOR4(a->x > b->x ? a->x : b->x, a->y > b->y ? a->y : b->y, a->z > b->z ? a->z : b->z,
                     a->w > b->w ? a->w : b->w);
  return out;
}
inline D3DXVECTOR4* D3DXVec4Scale(D3DXVECTOR4* out, const D3DXVECTOR4* v, FLOAT s) {
  *out = D3DXVECTOR4(v->x * s, v->y * s, v->z * s, v->w * s);
  return out;
}
// Interpolates w like the others. Dividing by w before or after the blend gives different points
// when the two w values differ.
inline D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b, FLOAT s) {
  *out = D3DXVECTOR4(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z),
                     a->w + s * (b->w - a->w));
  return out;
}
// Scales all four components to a 4D length of 1. This is not the perspective divide, which would
// make w equal to 1.
D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v);
// The 4D cross product of three vectors.
D3DXVECTOR4* D3DXVec4Cross(D3DXVECTOR4* out, const D3DXVECTOR4* a, const D3DXVECTOR4* b,
                           const D3DXVECTOR4* c);
D3DXVECTOR4* D3DXVec4Hermite(D3DXVECTOR4* out, const D3DXVECTOR4* v1, const D3DXVECTOR4* t1,
                             const D3DXVECTOR4* v2, const D3DXVECTOR4* t2, FLOAT s);
D3DXVECTOR4* D3DXVec4CatmullRom(D3DXVECTOR4* out, const D3DXVECTOR4* v0, const D3DXVECTOR4* v1,
                                const D3DXVECTOR4* v2, const D3DXVECTOR4* v3, FLOAT s);
// Uses the vector's own w where the 2D and 3D versions supply 1 or 0, and leaves the result
// undivided.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m);

// ---- Matrices ----
inline D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}
// Exact, with no tolerance: a matrix multiplied by its inverse often fails through rounding. It
// compares values, so -0.0f passes as zero here although the matrix == operator would see a
// difference.
inline BOOL D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m->m[r][c] != (r == c ? 1.0f : 0.0f)) return FALSE;
  return TRUE;
}
// Zero means the matrix has no inverse. A negative value for an affine matrix means it mirrors,
// which reverses triangle winding.
FLOAT D3DXMatrixDeterminant(const D3DXMATRIX* m);
// out = a * b: a's transformation first. out may alias either input.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
// Transpose(a * b).
D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
// Swaps rows and columns, as needed when handing a row-vector matrix to code that multiplies by
// columns. For a pure rotation the transpose is also the inverse.
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
// NULL (and out untouched) when m is singular; *determinant is written either way when asked.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, FLOAT* determinant, const D3DXMATRIX* m);
// Scale, rotation and translation of an affine matrix; D3DERR_INVALIDCALL when a scale is zero.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRotation, D3DXVECTOR3* outTranslation,
                            const D3DXMATRIX* m);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, FLOAT sx, FLOAT sy, FLOAT sz);
// The offsets go in the fourth row, so they move points with w = 1 and leave directions with w = 0
// unchanged.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z);
// Rotations by an angle in radians, clockwise looking along the axis towards the origin.
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, FLOAT angle);
// A positive quarter turn takes +z to +x; about x it takes +y to +z, and about z it takes +x to
// +y.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, FLOAT angle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, FLOAT angle);
// Reversing the axis and negating the angle cancel out, so the two together describe the same
// rotation.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, FLOAT angle);
// Expects a unit quaternion. Products of many rotations drift away from unit length, so normalise
// them before converting.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
// Roll about z, then pitch about x, then yaw about y.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, FLOAT yaw, FLOAT pitch, FLOAT roll);
// Msc^-1 * Msr^-1 * Ms * Msr * Msc * Mrc^-1 * Mr * Mrc * Mt; any NULL argument stands for identity.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation);
// The plane version of the same chain: rotations are angles in radians about z instead of
// quaternions, and the centres and the translation have only x and y.
D3DXMATRIX* D3DXMatrixTransformation2D(D3DXMATRIX* out, const D3DXVECTOR2* scalingCenter,
                                       FLOAT scalingRotation, const D3DXVECTOR2* scaling,
                                       const D3DXVECTOR2* rotationCenter, FLOAT rotation,
                                       const D3DXVECTOR2* translation);
// Scaling is one uniform factor, so it needs neither a scaling centre nor a scaling rotation.
// Scaling comes first, then the rotation about its centre, then the translation.
D3DXMATRIX* D3DXMatrixAffineTransformation(D3DXMATRIX* out, FLOAT scaling, const D3DXVECTOR3* rotationCenter,
                                           const D3DXQUATERNION* rotation, const D3DXVECTOR3* translation);
// Builds a view matrix whose camera looks along +z; the RH form looks along -z. eye and at must
// differ and up must not be parallel to the line between them, or the cross products that form the
// camera axes vanish.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up);
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up);
// w and h are the view volume's size at the near plane, so moving zn while keeping them changes
// the field of view.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* D3DXMatrixPerspectiveRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
// fovy is the full vertical angle in radians and aspect is width over height. The y scale is 1 /
// tan(fovy / 2) and the x scale is that over aspect: 90 degrees with aspect 2 gives 1 and 0.5.
// Depth maps zn to 0 and zf to 1, so zn must be above 0 and differ from zf.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* out, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
// The four edges are measured at the near plane and need not surround the view axis. With l =
// -w/2, r = w/2, b = -h/2 and t = h/2 it matches the centred form.
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                             FLOAT zf);
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterRH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                             FLOAT zf);
// Size does not depend on distance: w and h hold at every depth, and a point's w stays 1, so no
// perspective divide is needed.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* out, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                       FLOAT zf);
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, FLOAT l, FLOAT r, FLOAT b, FLOAT t, FLOAT zn,
                                       FLOAT zf);
// Reflection about the plane (normalised first).
D3DXMATRIX* D3DXMatrixReflect(D3DXMATRIX* out, const D3DXPLANE* plane);
// Flattens geometry onto the plane as seen from the light (w = 0: directional).
D3DXMATRIX* D3DXMatrixShadow(D3DXMATRIX* out, const D3DXVECTOR4* light, const D3DXPLANE* plane);

// Passes this matrix as both output and left input, which works only because D3DXMatrixMultiply
// allows out to alias an input. The transformation in mat is applied after the one already held.
inline D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat) {
  D3DXMatrixMultiply(this, this, &mat);
  return *this;
}
// r needs no initial value because the product fills it before it is returned.
inline D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mat) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &mat);
  return r;
}

// ---- Quaternions ----
inline FLOAT D3DXQuaternionLength(const D3DXQUATERNION* q) {
  return std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
}
inline FLOAT D3DXQuaternionLengthSq(const D3DXQUATERNION* q) {
  return q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w;
}
// For unit quaternions a value near 1 or -1 means nearly the same rotation. A negative value means
// the two lie on opposite halves of the sphere, so negating one gives the shorter arc between
// them.
inline FLOAT D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
inline D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
  *out = D3DXQUATERNION(0, 0, 0, 1);
  return out;
}
// Exact, and it accepts only w = 1: (0, 0, 0, -1) also rotates nothing but returns FALSE.
inline BOOL D3DXQuaternionIsIdentity(const D3DXQUATERNION* q) {
  return q->x == 0.0f && q->y == 0.0f && q->z == 0.0f && q->w == 1.0f;
}
// Reverses the rotation of a unit quaternion without a division. For other lengths,
// D3DXQuaternionInverse also divides out the squared length.
inline D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
  *out = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
  return out;
}
// The rotation a followed by the rotation b (the product b * a).
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b);
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q);
// Conjugate divided by the squared length.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q);
// Stores half the angle: the vector part is the unit axis times sin(angle / 2) and w is cos(angle
// / 2). A quarter turn about y gives about (0, 0.7071, 0, 0.7071).
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, FLOAT angle);
// Expects a pure rotation. Scale in the upper 3x3 part distorts the result, so split a scaled
// matrix with D3DXMatrixDecompose instead.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* out, const D3DXMATRIX* m);
// Applies roll, pitch and yaw in the same order as D3DXMatrixRotationYawPitchRoll, so both
// describe the same orientation.
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, FLOAT yaw, FLOAT pitch, FLOAT roll);
// Spherical interpolation along the shorter arc.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                    FLOAT t);
// The axis is the quaternion's vector part (not normalised); angle = 2 acos(w).
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, FLOAT* angle);
// Blends three rotations by spherical steps, not by a weighted sum, so f and g act like the
// weights in the vector versions only in choosing how far to go towards q2 and q3.
D3DXQUATERNION* D3DXQuaternionBaryCentric(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                          const D3DXQUATERNION* q2, const D3DXQUATERNION* q3, FLOAT f,
                                          FLOAT g);

// Appends q's rotation after the current one, using this object as both output and first input of
// D3DXQuaternionMultiply.
inline D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
  D3DXQuaternionMultiply(this, this, &q);
  return *this;
}
inline D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
  D3DXQUATERNION r;
  D3DXQuaternionMultiply(&r, this, &q);
  return r;
}

// ---- Planes ----
inline FLOAT D3DXPlaneDot(const D3DXPLANE* p, const D3DXVECTOR4* v) {
  return p->a * v->x + p->b * v->y + p->c * v->z + p->d * v->w;
}
// Treats v as a point, with w = 1. The result is a true signed distance only if (a, b, c) has unit
// length; otherwise its sign still tells the side.
inline FLOAT D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) {
  return p->a * v->x + p->b * v->y + p->c * v->z + p->d;
}
// Treats v as a direction, so d drops out. Zero means v runs parallel to the plane.
inline FLOAT D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) {
  return p->a * v->x + p->b * v->y + p->c * v->z;
}
inline D3DXPLANE* D3DXPlaneScale(D3DXPLANE* out, const D3DXPLANE* p, FLOAT s) {
  *out = D3DXPLANE(p->a * s, p->b * s, p->c * s, p->d * s);
  return out;
}
// d is minus the dot product of point and normal: the point (0, 5, 0) with normal (0, 1, 0) gives
// (0, 1, 0, -5). Pass a unit normal if D3DXPlaneDotCoord is to return distances.
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal);
// Normal = normalised (v2 - v1) x (v3 - v1).
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2,
                               const D3DXVECTOR3* v3);
// Divides by the length of (a, b, c); a zero normal gives the zero plane.
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* out, const D3DXPLANE* p);
// (a, b, c, d) * M; M must be the inverse transpose of the point transformation.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* p, const D3DXMATRIX* m);
// Needs the same inverse transpose matrix as D3DXPlaneTransform; computing it once for the whole
// array saves an inversion per plane. Strides are in bytes.
D3DXPLANE* D3DXPlaneTransformArray(D3DXPLANE* out, UINT outStride, const D3DXPLANE* p, UINT pStride,
                                   const D3DXMATRIX* m, UINT n);
// Where the line through v1 and v2 meets the plane; NULL when they are parallel.
D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* out, const D3DXPLANE* p, const D3DXVECTOR3* v1,
                                    const D3DXVECTOR3* v2);

// ---- Colours ----
inline D3DXCOLOR* D3DXColorNegative(D3DXCOLOR* out, const D3DXCOLOR* c) {
  *out = D3DXCOLOR(1.0f - c->r, 1.0f - c->g, 1.0f - c->b, c->a);
  return out;
}
// Adds alpha too and does not clamp, so out can exceed 1 until it is packed.
inline D3DXCOLOR* D3DXColorAdd(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = *a + *b;
  return out;
}
inline D3DXCOLOR* D3DXColorSubtract(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = *a - *b;
  return out;
}
// Fades alpha together with the colour; to dim only the colour, restore alpha afterwards.
inline D3DXCOLOR* D3DXColorScale(D3DXCOLOR* out, const D3DXCOLOR* c, FLOAT s) {
  *out = *c * s;
  return out;
}
// Multiplies channel by channel, so white leaves the other colour unchanged and black with zero
// alpha clears it. Two channels of 0.5 give 0.25.
inline D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *out = D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a);
  return out;
}
// Alpha is blended independently of the colour channels and s is not clamped, so an s outside 0 to
// 1 can push channels out of range.
inline D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* out, const D3DXCOLOR* a, const D3DXCOLOR* b, FLOAT s) {
  *out = D3DXCOLOR(a->r + s * (b->r - a->r), a->g + s * (b->g - a->g), a->b + s * (b->b - a->b),
                   a->a + s * (b->a - a->a));
  return out;
}
// Moves each channel away from (s > 1) or towards (s < 1) the grey of the same luminance.
D3DXCOLOR* D3DXColorAdjustSaturation(D3DXCOLOR* out, const D3DXCOLOR* c, FLOAT s);
// Moves each channel away from or towards 0.5.
D3DXCOLOR* D3DXColorAdjustContrast(D3DXCOLOR* out, const D3DXCOLOR* c, FLOAT s);

// ---- Scalars ----
// Fresnel reflectance for the cosine of the incidence angle and the refraction index.
FLOAT D3DXFresnelTerm(FLOAT cosTheta, FLOAT refractionIndex);
