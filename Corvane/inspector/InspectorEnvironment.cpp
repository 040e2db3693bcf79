/*
 * Wires the panel to the real system: destinations, the catalog's AVIF check and the library
 * metadata source.
 */
#include "Corvane/inspector/InspectorEnvironment.h"

#include "CorvaneKit/image/FormatCatalog.h"

namespace corvane {

InspectorEnvironment InspectorEnvironment::system() {
    return {DestinationEnvironment::system(), &FormatCatalog::supportsAVIFOutput,
            VideoMetadataSource::library()};
}

} // namespace corvane
