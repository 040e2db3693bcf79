#pragma once

#include <functional>
#include <memory>

struct pa_context;
struct pa_sink_info;
struct pa_threaded_mainloop;

namespace corvane::platform {

// One connection to the PulseAudio server (PipeWire's pulse server too),
// with the thread of its own that serves it: the server's callbacks, and so
// the feeding of every stream made on it, run there, never on the GUI
// thread. Connecting never waits for the server: a server that accepted the
// socket but does not answer (stopped, overloaded) leaves the connection
// connecting, and whoever made it hears when it is ready or has failed. A
// connection that is lost stays lost; a new one is made instead. Never
// starts a server. Made, asked and destroyed on one thread (the GUI's);
// destroying it ends its thread.
class SoundServerConnection {
public:
    enum class State { connecting, ready, failed };

    // Holds the connection's lock: its thread runs no callback meanwhile.
    // Every call into a context or stream of it is made under the lock.
    class Lock {
    public:
        explicit Lock(const SoundServerConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // Starts connecting to the default server and returns at once; null
    // when not even that could start. `changed` runs on the connection's
    // thread each time the state changes.
    static std::unique_ptr<SoundServerConnection> open(std::function<void()> changed);

private:
    struct Made {};

public:
    // Through open() only.
    explicit SoundServerConnection(Made) {}
    ~SoundServerConnection();
    SoundServerConnection(const SoundServerConnection&) = delete;
    SoundServerConnection& operator=(const SoundServerConnection&) = delete;

    State state() const;
    bool isReady() const { return state() == State::ready; }
    // Asks the server whether its default output would play a stream now
    // (it answers, and the output is not suspended). `answered` runs once,
    // on the connection's thread, when the server answers; a server that
    // does not answer never calls it. False, and nothing asked, when the
    // connection is not ready or a question is still open.
    bool askWhetherOutputPlays(std::function<void(bool plays)> answered);
    // Under the lock only.
    pa_context* context() const { return context_.get(); }

private:
    struct MainloopFree {
        void operator()(pa_threaded_mainloop* mainloop) const;
    };
    struct ContextUnref {
        void operator()(pa_context* context) const;
    };

    bool start();
    static void stateChanged(pa_context* context, void* self);
    static void outputAnswered(pa_context* context, const pa_sink_info* output, int last,
                               void* self);

    // Freed last: the context belongs to its loop.
    std::unique_ptr<pa_threaded_mainloop, MainloopFree> mainloop_;
    std::unique_ptr<pa_context, ContextUnref> context_;
    bool running_ = false;
    // --- under the lock
    std::function<void()> changed_;
    std::function<void(bool)> answered_;
    bool outputPlays_ = false;
};

} // namespace corvane::platform
