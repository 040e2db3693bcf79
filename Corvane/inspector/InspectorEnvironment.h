#pragma once

#include "Corvane/inspector/DestinationPathText.h"
#include "Corvane/inspector/VideoMetadataLoader.h"

#include <functional>

namespace corvane {

// What the panel asks of the system beyond the model, replaceable in tests.
struct InspectorEnvironment {
    DestinationEnvironment destination;
    // Whether the image libraries can write AVIF. Asked once, when the form
    // is built: the answer holds for the life of the process.
    std::function<bool()> supportsAVIFOutput;
    // Where the selected video's tags and tracks are read from.
    VideoMetadataSource metadataSource;

    static InspectorEnvironment system();
};

} // namespace corvane
