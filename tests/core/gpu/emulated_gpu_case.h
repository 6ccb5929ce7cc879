#ifndef KORVOHDR_TESTS_EMULATED_GPU_CASE_H
#define KORVOHDR_TESTS_EMULATED_GPU_CASE_H

// What every test of the GPU paths does around each case: start from fresh
// counters, and end with nothing left on the device.

#include "core/gpu/gpu_emulated.h"

#include <QtTest/QTest>

inline EmulatedGpuRuntime& emulated()
{
    EmulatedGpuRuntime* runtime = emulatedGpuRuntime();
    if (runtime == nullptr)
        qFatal("this test runs with KORVOHDR_GPU_BACKEND=emulated");
    return *runtime;
}

inline void startEmulatedGpuCase()
{
    emulated().resetCounters();
}

inline void checkNothingLeftOnDevice()
{
    QCOMPARE(emulated().liveDeviceAllocations(), 0);
    QCOMPARE(emulated().liveHostAllocations(), 0);
    QCOMPARE(emulated().liveTextures(), 0);
}

#endif // KORVOHDR_TESTS_EMULATED_GPU_CASE_H
