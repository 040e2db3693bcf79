/*
 * Connects to a PulseAudio server on a threaded main loop, reports each state change through
 * changed_, and asks the server whether its default sink is suspended. open() builds the object
 * and calls start(), which creates the loop and the context, connects without spawning a server,
 * and starts the loop thread. Lock wraps the loop's lock, so calls from the GUI thread never
 * overlap callbacks on the loop thread. The destructor stops the loop before it clears the
 * callbacks and disconnects.
 */
#include "Corvane/platform/player/SoundServerConnection.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/thread-mainloop.h>

#include <utility>

namespace corvane::platform {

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
SoundServerConnection::open(std::function<void()> changed) {
    // Made is private, so the constructor can be reached only through open().
    auto connection = std::make_unique<SoundServerConnection>(Made{});
    connection->changed_ = std::move(changed);
    // After a failed start() the object is destroyed; running_ is still false, so no loop is
    // stopped.
    if (!connection->start()) {
        return nullptr;
    }
    return connection;
}

bool SoundServerConnection::start() {
    // Each step that fails returns false, and the unique_ptr deleters free whatever was already
    // made.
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
    // The callback is set before connecting, so it sees the first state change; once the loop
    // starts it runs on the loop thread.
    pa_context_set_state_callback(context_.get(), &SoundServerConnection::stateChanged, this);
    // The session starts its sound server; a player never does.
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    if (pa_threaded_mainloop_start(mainloop_.get()) < 0) {
        return false;
    }
    // Tells the destructor that there is a loop thread to stop.
    running_ = true;
    return true;
}

SoundServerConnection::~SoundServerConnection() {
    // With the thread stopped, no callback can run, so what follows needs no lock.
    if (running_) {
        pa_threaded_mainloop_stop(mainloop_.get());
    }
    // The thread is gone: nothing said from here on reaches the owner.
    changed_ = nullptr;
    answered_ = nullptr;
    if (context_) {
        // The callback is removed before disconnecting, so the disconnect's own state change does
        // not reach this object while it is being destroyed.
        pa_context_set_state_callback(context_.get(), nullptr, nullptr);
        pa_context_disconnect(context_.get());
    }
}

SoundServerConnection::State SoundServerConnection::state() const {
    const Lock lock(*this);
    // Every good state other than READY is mapped to connecting; failed or terminated states are
    // mapped to failed.
    const pa_context_state_t state = pa_context_get_state(context_.get());
    if (state == PA_CONTEXT_READY) {
        return State::ready;
    }
    return PA_CONTEXT_IS_GOOD(state) ? State::connecting : State::failed;
}

bool SoundServerConnection::askWhetherOutputPlays(std::function<void(bool plays)> answered) {
    const Lock lock(*this);
    // A non-empty answered_ means that a question is still open.
    if (answered_ || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
        return false;
    }
    // The server resolves "@DEFAULT_SINK@" to its current default sink.
    pa_operation* question = pa_context_get_sink_info_by_name(
        context_.get(), "@DEFAULT_SINK@", &SoundServerConnection::outputAnswered, this);
    if (question == nullptr) {
        return false;
    }
    // Dropping this reference does not cancel the query; the answer comes through
    // outputAnswered().
    pa_operation_unref(question);
    // This is set while the lock is held, so the answer cannot arrive before answered_ exists.
    answered_ = std::move(answered);
    // Resets the result so that no earlier answer carries over.
    outputPlays_ = false;
    return true;
}

void SoundServerConnection::stateChanged(pa_context*, void* self) {
    auto* const me = static_cast<SoundServerConnection*>(self);
    if (me->changed_) {
        me->changed_();
    }
}

void SoundServerConnection::outputAnswered(pa_context*, const pa_sink_info* output, int last,
                                           void* self) {
    auto* const me = static_cast<SoundServerConnection*>(self);
    // A last of zero brings one sink entry, a positive value marks the end, and a negative value
    // an error.
    if (last == 0) {
        me->outputPlays_ = output != nullptr && output->state != PA_SINK_SUSPENDED;
        return;
    }
    // The end of the answer (or an error instead of one).
    std::function<void(bool)> answered = std::exchange(me->answered_, nullptr);
    if (answered) {
        // The output plays only when the answer ended cleanly and the sink was not suspended; an
        // error gives false.
        answered(last > 0 && me->outputPlays_);
    }
}

} // namespace corvane::platform
