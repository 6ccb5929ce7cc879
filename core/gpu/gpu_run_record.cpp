/*
 * Keeps one GpuRunRecord per thread, so merges running on different threads each see only their
 * own backend and fallback.
 */
#include "core/gpu/gpu_run_record.h"

namespace {

GpuRunRecord& threadRecord()
{
    thread_local GpuRunRecord record;
    return record;
}

} // namespace

void resetGpuRunRecord()
{
    threadRecord() = GpuRunRecord();
}

GpuRunRecord gpuRunRecord()
{
    return threadRecord();
}

void noteGpuStepRan(const char* backend)
{
    threadRecord().backend = QString::fromLatin1(backend);
}

void noteGpuFallback(const char* failedCall)
{
    GpuRunRecord& record = threadRecord();
    // Only the first failed call is kept; later fallbacks just leave fellBack set.
    if (!record.fellBack && failedCall != nullptr)
        record.failedCall = QString::fromLatin1(failedCall);
    record.fellBack = true;
}
