#ifndef KORVOHDR_INPUT_CHECKS_H
#define KORVOHDR_INPUT_CHECKS_H

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Refusals of a bracket's files that need no decoding, so that a bad bracket
// is turned away at once instead of after every exposure has been decoded.

// The most exposures one merge takes: a camera's longest automatic bracket.
constexpr int kMostExposures = 9;

// The largest picture korvohdr decodes: 256 megapixels, a gigabyte of 32-bit pixels.
constexpr qint64 kMaxPicturePixels = qint64(256) << 20;

// Checks the number of exposures, that each is a readable, non-empty regular
// file, and that the sizes their headers give (orientation applied) are
// within kMaxPicturePixels and all alike. `sizes` receives one entry per
// input: the size the picture will have once decoded, or an invalid size
// where its format does not tell without decoding. On refusal `error` names
// the file and what is wrong with it.
bool checkInputs(const QStringList& paths, QList<QSize>& sizes, QString& error);

// "Pictures shall be in same size." with the first file whose size differs
// from the first exposure's, both sizes given; true when all sizes that are
// known agree.
bool checkSameSize(const QStringList& paths, const QList<QSize>& sizes, QString& error);

#endif // KORVOHDR_INPUT_CHECKS_H
