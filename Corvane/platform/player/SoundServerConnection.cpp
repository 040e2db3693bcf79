#include "Corvane/platform/player/SoundServerConnection.h"

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace corvane::platform {
namespace {

bool isFinal(pa_context_state_t state) {
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

// Set by the connection's thread when the wait for the server is over.
struct Deadline {
    const SoundServerConnection* connection = nullptr;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    deadline->passed = true;
    deadline->connection->signal();
}

} // namespace

void SoundServerConnection::MainloopFree::operator()(pa_threaded_mainloop* mainloop) const {
    pa_threaded_mainloop_free(mainloop);
}

void SoundServerConnection::ContextUnref::operator()(pa_context* context) const {
    pa_context_unref(context);
}

SoundServerConnection::Lock::Lock(const SoundServerConnection& connection)
    : mainloop_(connection.mainloop_.get()) {
    pa_threaded_mainloop_lock(mainloop_);
}

SoundServerConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(mainloop_);
}

std::unique_ptr<SoundServerConnection>
SoundServerConnection::connect(std::chrono::milliseconds bound) {
    auto connection = std::make_unique<SoundServerConnection>(Made{});
    if (!connection->start(bound)) {
        return nullptr;
    }
    return connection;
}

bool SoundServerConnection::start(std::chrono::milliseconds bound) {
    mainloop_.reset(pa_threaded_mainloop_new());
    if (!mainloop_) {
        return false;
    }
    std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> properties(pa_proplist_new(),
                                                                         &pa_proplist_free);
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "PlumoxEdit");
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "video");
    context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_.get()),
                                                "PlumoxEdit", properties.get()));
    if (!context_) {
        return false;
    }
    pa_context_set_state_callback(context_.get(), &SoundServerConnection::stateChanged, this);
    // The session starts its sound server; a player never does.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    if (pa_threaded_mainloop_start(mainloop_.get()) < 0) {
        return false;
    }
    running_ = true;
    const Lock lock(*this);
    Deadline deadline{this};
    pa_time_event* timer = pa_context_rttime_new(
        context_.get(), pa_rtclock_now() + static_cast<pa_usec_t>(bound.count()) * PA_USEC_PER_MSEC,
        &deadlinePassed, &deadline);
    while (!isFinal(pa_context_get_state(context_.get())) && !deadline.passed) {
        wait();
    }
    pa_threaded_mainloop_get_api(mainloop_.get())->time_free(timer);
    return pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

SoundServerConnection::~SoundServerConnection() {
    if (running_) {
        pa_threaded_mainloop_stop(mainloop_.get());
    }
    if (context_) {
        pa_context_set_state_callback(context_.get(), nullptr, nullptr);
        pa_context_disconnect(context_.get());
    }
}

bool SoundServerConnection::isReady() const {
    const Lock lock(*this);
    return pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

void SoundServerConnection::signal() const {
    pa_threaded_mainloop_signal(mainloop_.get(), 0);
}

void SoundServerConnection::wait() const {
    pa_threaded_mainloop_wait(mainloop_.get());
}

void SoundServerConnection::stateChanged(pa_context*, void* self) {
    static_cast<SoundServerConnection*>(self)->signal();
}

} // namespace corvane::platform
