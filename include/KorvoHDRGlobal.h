#ifndef KORVOHDRGLOBAL_H
#define KORVOHDRGLOBAL_H

#include <QtCore/qglobal.h>

// Every exported class and function of KorvoHDRCore carries this macro.
#if defined(KORVOHDRCORE_BUILDING)
#  define KORVOHDRCORE_EXPORT Q_DECL_EXPORT
#else
#  define KORVOHDRCORE_EXPORT Q_DECL_IMPORT
#endif

#endif // KORVOHDRGLOBAL_H
