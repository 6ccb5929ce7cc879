/*
 * Streams the document once and counts open elements, returning true as soon as the count passes
 * the limit; with limit 256, the 257th nested start element ends the scan. A read error makes
 * atEnd true and ends the loop with false, which leaves malformed text for the DOM parser to
 * refuse.
 */
#include "framework/actions/nesting_depth.h"

#include <QtCore/QXmlStreamReader>

bool nestsDeeperThan(const QByteArray& document, int limit)
{
    QXmlStreamReader reader(document);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > limit)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}
