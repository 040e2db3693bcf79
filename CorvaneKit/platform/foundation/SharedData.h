#pragma once

#include "CorvaneKit/platform/foundation/Data.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace corvane::platform {

// An immutable byte buffer that its copies share. Library items carry their
// thumbnail with every copy (snapshots for a batch, plans, results), and
// copying the bytes each time held the GUI thread for tens of milliseconds
// on a large library. Compared by content, like the buffer it wraps.
class SharedData {
public:
    SharedData() : bytes_(std::make_shared<const Data>()) {}
    // Implicit, so that a freshly made buffer can be stored where a shared
    // one is kept.
    SharedData(Data bytes) // NOLINT(google-explicit-constructor)
        : bytes_(std::make_shared<const Data>(std::move(bytes))) {}

    const Data& bytes() const noexcept { return *bytes_; }
    const std::uint8_t* data() const noexcept { return bytes_->data(); }
    std::size_t size() const noexcept { return bytes_->size(); }
    bool empty() const noexcept { return bytes_->empty(); }
    Data::const_iterator begin() const noexcept { return bytes_->begin(); }
    Data::const_iterator end() const noexcept { return bytes_->end(); }

    friend bool operator==(const SharedData& a, const SharedData& b) noexcept {
        return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_;
    }

private:
    std::shared_ptr<const Data> bytes_;
};

} // namespace corvane::platform
