#pragma once

#include "Corvane/inspector/DestinationPathText.h"

#include <functional>

namespace corvane {

// What the panel asks of the system beyond the model, replaceable in tests.
struct InspectorEnvironment {
    DestinationEnvironment destination;
    // Whether the image libraries can write AVIF. Asked once, when the form
    // is built: the answer holds for the life of the process.
    std::function<bool()> supportsAVIFOutput;

    static InspectorEnvironment system();
};

} // namespace corvane
