#ifndef KORVOHDR_GPU_RUN_RECORD_H
#define KORVOHDR_GPU_RUN_RECORD_H

#include "KorvoHDRGlobal.h"

#include <QtCore/QString>

// What the GPU paths did on the calling thread since the last reset: the
// backend that ran a GPU step, and whether a step fell back to the CPU. A merge
// resets it at its start and reads it at its end. After a fallback the
// remaining GPU steps of the same merge go straight to the CPU, so that one
// failure is reported once.
struct GpuRunRecord
{
    QString backend;       // "cuda" or "emulated" once a GPU step ran; empty before
    bool fellBack = false; // a GPU step failed and the CPU did its work
    QString failedCall;    // the runtime call that failed first, when one did
};

KORVOHDRCORE_EXPORT void resetGpuRunRecord();
KORVOHDRCORE_EXPORT GpuRunRecord gpuRunRecord();
void noteGpuStepRan(const char* backend);
void noteGpuFallback(const char* failedCall = nullptr);

#endif // KORVOHDR_GPU_RUN_RECORD_H
