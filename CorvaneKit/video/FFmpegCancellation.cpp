#include "CorvaneKit/video/FFmpegCancellation.h"

#include <new>

namespace corvane {

FFmpegCancellation::FFmpegCancellation() : pointer_(ffshim_cancel_flag_create()) {
    if (pointer_ == nullptr) {
        throw std::bad_alloc();
    }
}

FFmpegCancellation::~FFmpegCancellation() {
    ffshim_free(pointer_);
}

void FFmpegCancellation::cancel() const {
    ffshim_cancel_flag_set(pointer_);
}

} // namespace corvane
