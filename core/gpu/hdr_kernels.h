#ifndef KORVOHDR_HDR_KERNELS_H
#define KORVOHDR_HDR_KERNELS_H

// Per-thread bodies of the kernels of the GPU module `hdr`, written once and
// read by both compilers: nvcc wraps each in a __global__ kernel (hdr.cu), the
// emulated runtime calls it for every thread of the same grid and block shape.
// (x, y) is blockIdx * blockDim + threadIdx of the calling thread.
//
// The pixel type, the texture read and the atomic add are the caller's
// template arguments, so that each backend brings its own and the bodies stay
// identical.

#include "core/common/hdr_weight.h"

#include <stddef.h>

#if defined(__CUDACC__)
#  define KHDR_BODY __host__ __device__ inline
#else
#  define KHDR_BODY inline
#endif

namespace hdrkernels {
// Each translation unit keeps its own copy: the two compilers build different
// code from the same text.
namespace {

// Rows that one thread of countDifferencesKernel adds up, down its column.
constexpr int kCountRowsPerThread = 64;

// The weighted mean of the 8-bit merge. The weight of a pixel is read from
// the merge's weight table (core/common/hdr_weight.h, copied to the device) by
// the sum of its largest and smallest channel, and the sums are made in the
// CPU's order with the CPU's operations, so the device gives the CPU's bits.
template <typename Pixel4>
KHDR_BODY void simpleHDRUchar(unsigned x, unsigned y, Pixel4* dResult, const Pixel4* dSrc,
                              const float* weights, int width, int height, int pitch, int picNum)
{
    if (x >= unsigned(width) || y >= unsigned(height))
        return;
    const size_t idx = x + (size_t(unsigned(pitch)) * y) / 4u;
    const size_t distance = size_t(unsigned(height)) * (unsigned(pitch) / 4u);

    HdrPixelSums sums;
    for (int k = 0; k < picNum; ++k) {
        const Pixel4 p = dSrc[idx + size_t(k) * distance];
        addWeightedPixel(p.x, p.y, p.z, weights, sums);
    }
    const unsigned char out[3] = {(unsigned char)hdrChannel(sums.c0, sums.weight),
                                  (unsigned char)hdrChannel(sums.c1, sums.weight),
                                  (unsigned char)hdrChannel(sums.c2, sums.weight)};
    Pixel4 result;
    result.x = out[0];
    result.y = out[1];
    result.z = out[2];
    result.w = 255;
    dResult[idx] = result;
}

// 16-bit channels, every exposure of weight 1: the plain mean.
template <typename Pixel4>
KHDR_BODY void simpleHDRUshort(unsigned x, unsigned y, Pixel4* dResult, const Pixel4* dSrc,
                               int width, int height, int pitch, int picNum)
{
    if (x >= unsigned(width) || y >= unsigned(height))
        return;
    const size_t idx = x + (size_t(unsigned(pitch)) * y) / 8u;
    const size_t distance = size_t(unsigned(height)) * (unsigned(pitch) / 8u);

    float sum0 = 0.0f, sum1 = 0.0f, sum2 = 0.0f, sumWeight = 0.0f;
    for (int k = 0; k < picNum; ++k) {
        const Pixel4 p = dSrc[idx + size_t(k) * distance];
        sum0 += float(p.x);
        sum1 += float(p.y);
        sum2 += float(p.z);
        sumWeight += 1.0f;
    }

    float v[3] = {sum0 / sumWeight, sum1 / sumWeight, sum2 / sumWeight};
    unsigned short out[3];
    for (int j = 0; j < 3; ++j) {
        if (v[j] >= 65535.0f)
            v[j] = 65535.0f;
        else if (v[j] <= 0.5f)
            v[j] = 0.0f;
        out[j] = (unsigned short)(int(v[j]));
    }
    Pixel4 result;
    result.x = out[0];
    result.y = out[1];
    result.z = out[2];
    result.w = 65535;
    dResult[idx] = result;
}

// Threshold bitmap (grey >= threshold) and exclusion bitmap (1 = the pixel
// lies outside the noise band around the threshold and counts).
KHDR_BODY void setTreshold(unsigned x, unsigned y, const unsigned char* img,
                           unsigned char* imgTreshold, unsigned char* imgMask, int treshold,
                           int noise, int width, int height, int pitch)
{
    if (x >= unsigned(width) || y >= unsigned(height))
        return;
    const size_t i = size_t(y) * size_t(unsigned(pitch)) + x;
    const int p = img[i];
    imgTreshold[i] = p >= treshold ? 1 : 0;
    imgMask[i] = (p >= treshold + noise || p <= treshold - noise) ? 1 : 0;
}

// Difference bitmap of one candidate shift: the moving bitmaps are read through
// the textures at (x - dx, y - dy); outside the level both read 0, so those
// pixels are excluded.
template <typename Texture>
KHDR_BODY void scanXOR(unsigned x, unsigned y, unsigned char* imgXor,
                       const unsigned char* trImg1, const unsigned char* mskImg1,
                       const Texture& texMask2, const Texture& texTreshold2, int dx, int dy,
                       int width, int height, int pitch)
{
    if (x >= unsigned(width) || y >= unsigned(height))
        return;
    const size_t i = size_t(y) * size_t(unsigned(pitch)) + x;
    const int sx = int(x) - dx;
    const int sy = int(y) - dy;
    unsigned char m2 = 0;
    unsigned char t2 = 0;
    if (sx >= 0 && sx < width && sy >= 0 && sy < height) {
        m2 = texMask2.fetch(float(sx), float(sy));
        t2 = texTreshold2.fetch(float(sx), float(sy));
    }
    imgXor[i] = (unsigned char)(mskImg1[i] & m2 & (trImg1[i] ^ t2));
}

// Adds a difference bitmap into *count: thread (x, band) sums column x over
// kCountRowsPerThread rows, so that a warp reads neighbouring bytes, and adds
// its share with one atomic add.
template <typename Atomic>
KHDR_BODY void countDifferences(unsigned x, unsigned band, const unsigned char* imgXor,
                                unsigned long long* count, int width, int height, int pitch)
{
    if (x >= unsigned(width))
        return;
    const size_t firstRow = size_t(band) * size_t(kCountRowsPerThread);
    if (firstRow >= size_t(unsigned(height)))
        return;
    size_t endRow = firstRow + size_t(kCountRowsPerThread);
    if (endRow > size_t(unsigned(height)))
        endRow = size_t(unsigned(height));
    unsigned sum = 0;
    for (size_t row = firstRow; row < endRow; ++row)
        sum += imgXor[row * size_t(unsigned(pitch)) + x];
    if (sum != 0)
        Atomic::add(count, (unsigned long long)sum);
}

} // namespace
} // namespace hdrkernels

#endif // KORVOHDR_HDR_KERNELS_H
