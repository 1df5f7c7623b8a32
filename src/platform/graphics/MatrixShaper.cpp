#include "platform/graphics/MatrixShaper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using Matrix = double[3][3];

// The columns are the red, green and blue colorants in the connection space.
bool Colorants(cmsHPROFILE p, Matrix m) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
        if (!xyz) return false;
        m[0][c] = xyz->X, m[1][c] = xyz->Y, m[2][c] = xyz->Z;
    }
    return true;
}

bool Invert(const Matrix m, Matrix inverse) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::abs(det) < 1e-9) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The cofactor of (c, r), over the determinant.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// Lookup tables (a perceptual A2B0 or B2A0) take precedence over the matrix in LittleCMS.
bool PlainMatrixShaper(cmsHPROFILE p, bool input) {
    if (!cmsIsMatrixShaper(p) || cmsGetColorSpace(p) != cmsSigRgbData) return false;
    const cmsTagSignature tables[] = {input ? cmsSigAToB0Tag : cmsSigBToA0Tag, input ? cmsSigDToB0Tag : cmsSigBToD0Tag};
    for (cmsTagSignature t : tables)
        if (cmsIsTag(p, t)) return false;
    return true;
}

}  // namespace

std::unique_ptr<TMatrixShaper> TMatrixShaper::For(cmsHPROFILE in, cmsHPROFILE out, cmsHTRANSFORM reference,
                                                  int stride) {
    if (!PlainMatrixShaper(in, true) || !PlainMatrixShaper(out, false)) return nullptr;
    Matrix from, to, toInverse;
    if (!Colorants(in, from) || !Colorants(out, to) || !Invert(to, toInverse)) return nullptr;
    auto shaper = std::unique_ptr<TMatrixShaper>(new TMatrixShaper);
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(in, curves[c]));
        const auto* outCurve = static_cast<const cmsToneCurve*>(cmsReadTag(out, curves[c]));
        if (!curve || !outCurve) return nullptr;
        for (int v = 0; v < 256; ++v) shaper->linear_[c][v] = cmsEvalToneCurveFloat(curve, float(v) / 255.0f);
        // Code k is nearest for the light between the curve's values half a code either side
        // of it: 255 evaluations instead of one a step.
        float above[255];
        for (int k = 0; k < 255; ++k) above[k] = cmsEvalToneCurveFloat(outCurve, (float(k) + 0.5f) / 255.0f);
        int code = 0;
        for (int i = 0; i <= kOutSteps; ++i) {
            const float light = float(i) / float(kOutSteps);
            while (code < 255 && light >= above[code]) ++code;
            shaper->encode_[c][i] = std::uint8_t(code);
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += toInverse[r][k] * from[k][c];
            shaper->matrix_[r][c] = float(sum);
        }

    // Held against LittleCMS's own conversion of the pair on a grid of colours: whatever
    // its path does that this one does not (black point compensation that moves, curves
    // it reads otherwise), the pair then stays with it.
    std::vector<std::uint8_t> grid;
    for (int b = 0; b < 256; b += 17)
        for (int g = 0; g < 256; g += 17)
            for (int r = 0; r < 256; r += 17) {
                grid.insert(grid.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
                if (stride == 4) grid.push_back(std::uint8_t(r ^ g));
            }
    const std::size_t pixels = grid.size() / std::size_t(stride);
    std::vector<std::uint8_t> theirs(grid.size()), ours(grid.size());
    cmsDoTransform(reference, grid.data(), theirs.data(), cmsUInt32Number(pixels));
    shaper->Convert(grid.data(), ours.data(), pixels, stride);
    for (std::size_t i = 0; i < grid.size(); ++i)
        if (std::abs(int(ours[i]) - int(theirs[i])) > 1) return nullptr;
    return shaper;
}

void TMatrixShaper::Convert(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels, int stride) const {
    const float scale = float(kOutSteps);
    const auto index = [scale](float v) { return int(std::clamp(v, 0.0f, 1.0f) * scale + 0.5f); };
    for (std::size_t i = 0; i < pixels; ++i, in += stride, out += stride) {
        const float r = linear_[0][in[2]], g = linear_[1][in[1]], b = linear_[2][in[0]];
        const std::uint8_t alpha = stride == 4 ? in[3] : 0;
        const float R = matrix_[0][0] * r + matrix_[0][1] * g + matrix_[0][2] * b;
        const float G = matrix_[1][0] * r + matrix_[1][1] * g + matrix_[1][2] * b;
        const float B = matrix_[2][0] * r + matrix_[2][1] * g + matrix_[2][2] * b;
        out[0] = encode_[2][index(B)];
        out[1] = encode_[1][index(G)];
        out[2] = encode_[0][index(R)];
        if (stride == 4) out[3] = alpha;
    }
}
