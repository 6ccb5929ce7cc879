#include "core/gpu/gpu_combine.h"

// No GPU module is built yet.
bool combineExposuresGpu(const QList<QImage*>&, QImage&)
{
    return false;
}
